// The device's lists of boards and channels resolved into the frame's channels.
#include "plugin_args.h"

bool PluginResolveChannels(const PluginArgs& args, std::uint32_t dwBoardCount,
                           std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels, std::string& strError)
{
    std::vector<std::uint32_t> vecBoards = args.Boards.vecIndices;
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
        if (dwBoard >= dwBoardCount) {
            strError = "board " + std::to_string(dwBoard) + " does not exist: the card has " +
                       std::to_string(dwBoardCount) + (dwBoardCount == 1 ? " board" : " boards");
            return false;
        }
        for (const std::uint32_t dwChannel : vecBoardChannels) {
            vecChannels.push_back(AUDCAP_STREAM_CHANNEL{dwBoard, dwChannel});
        }
    }
    return true;
}
