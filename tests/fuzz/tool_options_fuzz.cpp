// Fuzz target: the tool's whole command line (every command's options and their values, with
// any AUDCAP_VIRTUAL_BOARDS), as ParseOptions reads it. It answers with a command to run, help
// or a usage error, never an exception; a command to run holds only values the tool accepts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "fuzz/fuzz_require.h"
#include "name_pattern.h"
#include "options.h"

namespace {

using audcap_fuzz::Require;

// Counts the program name too, so an input supplies at most 23 arguments of its own.
constexpr int ARGS_MAX = 24;

// Aborts unless the selection is "all" or a non-empty list of distinct numbers below dwLimit; with
// bAll set, vecIndices is not looked at.
void CheckSelection(const INDEX_SELECTION& selection, std::uint32_t dwLimit)
{
    if (selection.bAll) {
        return;
    }
    std::vector<bool> vecSeen(dwLimit, false);
    Require(!selection.vecIndices.empty());
    for (const std::uint32_t dwIndex : selection.vecIndices) {
        // The limit is tested first, which keeps the read of vecSeen in bounds: with a limit of
        // 16, index 16 fails before vecSeen[16] is touched.
        Require(dwIndex < dwLimit && !vecSeen[dwIndex]);
        vecSeen[dwIndex] = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    const bool bVariable = input.ConsumeBool();
    // Taken even when bVariable is false, so the arguments start at the same byte either way.
    const std::string strVariable = input.ConsumeRandomLengthString(8);
    std::vector<std::string> vecArgs{"audcap"};
    while (input.remaining_bytes() > 0 && vecArgs.size() < ARGS_MAX) {
        vecArgs.push_back(input.ConsumeRandomLengthString(48));
    }
    // Filled only once vecArgs has stopped growing: a push_back that reallocates would leave
    // earlier c_str() pointers dangling. An argument holding a zero byte ends there for
    // ParseOptions.
    std::vector<const char*> vecArgv;
    for (const std::string& strArg : vecArgs) {
        vecArgv.push_back(strArg.c_str());
    }

    TOOL_OPTIONS options;
    std::ostringstream out;
    std::ostringstream err;
    const int nResult = ParseOptions(static_cast<int>(vecArgv.size()), vecArgv.data(),
                                     bVariable ? strVariable.c_str() : nullptr, options, out, err);
    Require(nResult == -1 || nResult == TOOL_EXIT_OK || nResult == TOOL_EXIT_USAGE);
    if (nResult == TOOL_EXIT_USAGE) {
        Require(!err.str().empty());
        return 0;
    }
    // Help was asked for, so there is no command whose options could be checked.
    if (nResult != -1) {
        return 0;
    }
    Require(options.dwVirtualBoards >= 1 && options.dwVirtualBoards <= AUD_BOARDS_MAX);
    if (options.eCommand == EToolCommand::Capture) {
        const CAPTURE_OPTIONS& capture = options.Capture;
        CheckSelection(capture.Boards, AUD_BOARDS_MAX);
        CheckSelection(capture.Channels, AUD_CHANNELS_PER_BOARD);
        Require(!capture.strOutDir.empty());
        if (!capture.ToStdout()) {
            CNamePattern pattern;
            std::string strError;
            // A name that ParseOptions accepted must parse again in a fresh pattern; capture to
            // stdout skips this.
            Require(pattern.Parse(capture.strName, strError));
        }
    } else if (options.eCommand == EToolCommand::EepromWrite) {
        Require(options.Eeprom.vecData.size() == TOOL_EEPROM_BYTES);
    }
    // Not part of the chain above, so that a write has its board and address checked as well as
    // its data size.
    if (options.eCommand == EToolCommand::EepromRead || options.eCommand == EToolCommand::EepromWrite) {
        Require(options.Eeprom.dwBoard < AUD_BOARDS_MAX && options.Eeprom.dwAddress <= 0xFF);
    }
    return 0;
}
