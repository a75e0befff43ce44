// The tool as a function: command line, device choice, command, and the check that what went
// to standard output got there.
#include "audcap_tool.h"

#include <exception>

#include "capture_command.h"
#include "device_choice.h"
#include "eeprom_command.h"
#include "info_command.h"
#include "log_command.h"
#include "options.h"

namespace {

int RunCommand(const TOOL_OPTIONS& options, const TOOL_CONTEXT& context)
{
    CDeviceChoice device(*context.pErr);
    if (!device.Open({options.bVirtual, options.dwVirtualBoards, options.bQuiet})) {
        return TOOL_EXIT_FAILED;
    }
    int nExit = TOOL_EXIT_FAILED;
    switch (options.eCommand) {
    case EToolCommand::Info:
        nExit = CInfoCommand(options.Info, *context.pOut, *context.pErr).Run(device);
        break;
    case EToolCommand::Capture:
        nExit = CCaptureCommand(options.Capture, options.bQuiet, context).Run(device);
        break;
    case EToolCommand::Log:
        nExit = CLogCommand(options.Capture, options.Log, options.bQuiet, context).Run(device);
        break;
    case EToolCommand::EepromRead:
    case EToolCommand::EepromWrite:
        nExit = CEepromCommand(options.eCommand, options.Eeprom, options.bQuiet, *context.pOut, *context.pErr)
                    .Run(device);
        break;
    }
    if (!device.Close()) {
        nExit = TOOL_EXIT_FAILED;
    }
    return nExit;
}

// Results that did not reach standard output (a full disk, a closed pipe) are a failure, as
// they are for cat.
int CheckOutput(const TOOL_CONTEXT& context, int nExit)
{
    context.pOut->flush();
    if (context.pOut->good()) {
        return nExit;
    }
    const bool bReason = context.pOutBuffer != nullptr && !context.pOutBuffer->Error().empty();
    *context.pErr << "audcap: standard output: write failed" << (bReason ? ": " + context.pOutBuffer->Error() : "")
                  << "\n";
    return TOOL_EXIT_FAILED;
}

}  // namespace

int RunAudcap(int argc, const char* const* argv, const TOOL_CONTEXT& context)
{
    try {
        TOOL_OPTIONS options;
        const int nParsed = ParseOptions(argc, argv, context.pszVirtualBoards, options, *context.pOut, *context.pErr);
        return CheckOutput(context, nParsed >= 0 ? nParsed : RunCommand(options, context));
    } catch (const std::exception& e) {
        // Out of memory, a thread that cannot start: no half-finished command goes unnoticed.
        *context.pErr << "audcap: " << e.what() << "\n";
        return TOOL_EXIT_FAILED;
    }
}
