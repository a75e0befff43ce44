// The tool as a function: command line, device choice, command.
#include "audcap_tool.h"

#include <exception>

#include "capture_command.h"
#include "device_choice.h"
#include "eeprom_command.h"
#include "info_command.h"
#include "options.h"

namespace {

int RunCommand(const TOOL_OPTIONS& options, const TOOL_CONTEXT& context)
{
    CDeviceChoice device(*context.pErr);
    if (!device.Open(options.bVirtual)) {
        return TOOL_EXIT_FAILED;
    }
    int nExit = TOOL_EXIT_FAILED;
    switch (options.eCommand) {
    case EToolCommand::Info:
        nExit = CInfoCommand(options.Info, *context.pOut, *context.pErr).Run(device);
        break;
    case EToolCommand::Capture:
        nExit = CCaptureCommand(options.Capture, context).Run(device);
        break;
    case EToolCommand::EepromRead:
    case EToolCommand::EepromWrite:
        nExit = CEepromCommand(options.eCommand, options.Eeprom, *context.pOut, *context.pErr).Run(device);
        break;
    }
    if (!device.Close()) {
        nExit = TOOL_EXIT_FAILED;
    }
    return nExit;
}

}  // namespace

int RunAudcap(int argc, const char* const* argv, const TOOL_CONTEXT& context)
{
    try {
        TOOL_OPTIONS options;
        const int nParsed = ParseOptions(argc, argv, options, *context.pOut, *context.pErr);
        if (nParsed >= 0) {
            return nParsed;
        }
        const int nExit = RunCommand(options, context);
        context.pOut->flush();
        return nExit;
    } catch (const std::exception& e) {
        // Out of memory, a thread that cannot start: no half-finished command goes unnoticed.
        *context.pErr << "audcap: " << e.what() << "\n";
        return TOOL_EXIT_FAILED;
    }
}
