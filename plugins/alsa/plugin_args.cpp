// The device's arguments: its fields read, its lists of boards and channels resolved into the
// frame's channels.
#include "plugin_args.h"

namespace {

// The flag a field sets, or null.
bool* FlagOf(const std::string& strId, PluginArgs& args)
{
    return strId == "VIRTUAL" ? &args.bForceVirtual
           : strId == "QUIET" ? &args.bQuiet
           : strId == "VERBOSE" ? &args.bVerbose
           : strId == "EXACT"   ? &args.bExact
                                : nullptr;
}

}  // namespace

bool PluginIsFlag(const std::string& strId)
{
    // The throwaway args only give FlagOf something to point into; whether the pointer is null is
    // the answer, so the flag names are listed once for this test and for PluginApplyField.
    PluginArgs args;
    return FlagOf(strId, args) != nullptr;
}

bool PluginApplyField(const PLUGIN_FIELD& field, PluginArgs& args, std::string& strError)
{
    const std::string& strId = field.strId;
    bool* const pbFlag = FlagOf(strId, args);
    if (pbFlag != nullptr) {
        // Negative covers both the default -1 and an error code from snd_config_get_bool; the flag
        // then keeps its value.
        if (field.nBool < 0) {
            strError = strId + " is not a boolean (0 or 1)";
            return false;
        }
        *pbFlag = field.nBool != 0;
        return true;
    }
    // The name is checked before the value's type, so a misspelt field is reported as unknown
    // whatever it holds.
    const bool bKnown = strId == "BOARD" || strId == "CHANNELS" || strId == "VIRTUAL_BOARDS";
    if (!bKnown) {
        strError = "unknown field " + strId;
        return false;
    }
    if (!field.bText) {
        strError = strId + " has a value of the wrong type";
        return false;
    }
    if (strId == "BOARD") {
        return ParseIndexList(field.strText, AUD_BOARDS_MAX, "board", args.Boards, strError);
    }
    if (strId == "CHANNELS") {
        return ParseIndexList(field.strText, AUD_CHANNELS_PER_BOARD, "channel", args.Channels, strError);
    }
    // VIRTUAL_BOARDS; empty or 0: not given here.
    if (field.strText.empty() || field.strText == "0") {
        // Zero also undoes an earlier value and leaves the count to the environment variable, else
        // one board.
        args.dwVirtualBoards = 0;
        return true;
    }
    if (!ParseVirtualBoards(field.strText, args.dwVirtualBoards, strError)) {
        strError = "VIRTUAL_BOARDS: " + strError;
        return false;
    }
    return true;
}

bool PluginResolveChannels(const PluginArgs& args, std::uint32_t dwBoardCount,
                           std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels, std::string& strError)
{
    std::vector<std::uint32_t> vecBoards = args.Boards.vecIndices;
    // "All" can only be expanded here, because the card's board count is not known while the
    // fields are read.
    if (args.Boards.bAll) {
        vecBoards.clear();
        for (std::uint32_t dw = 0; dw < dwBoardCount; ++dw) {
            vecBoards.push_back(dw);
        }
    }
    std::vector<std::uint32_t> vecBoardChannels = args.Channels.vecIndices;
    if (args.Channels.bAll) {
        vecBoardChannels.clear();
        for (std::uint32_t dw = 0; dw < AUD_CHANNELS_PER_BOARD; ++dw) {
            vecBoardChannels.push_back(dw);
        }
    }
    vecChannels.clear();
    for (const std::uint32_t dwBoard : vecBoards) {
        // On this refusal vecChannels keeps the pairs of the boards listed earlier, so it is
        // meaningful only after true.
        if (dwBoard >= dwBoardCount) {
            strError = "board " + std::to_string(dwBoard) + " does not exist: the card has " +
                       std::to_string(dwBoardCount) + (dwBoardCount == 1 ? " board" : " boards");
            return false;
        }
        // Boards 1,0 with channels 0,2 give (1,0), (1,2), (0,0), (0,2); the order matters because
        // a client with fewer channels gets the first ones.
        for (const std::uint32_t dwChannel : vecBoardChannels) {
            vecChannels.push_back(AUDCAP_STREAM_CHANNEL{dwBoard, dwChannel});
        }
    }
    return true;
}
