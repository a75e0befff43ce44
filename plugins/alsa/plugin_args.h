// The device's arguments (the fields of a pcm definition of type audcap): which boards and
// channels make a frame, which card is used, and what the device says on standard error.
// Their lists follow the toolkit's grammar; they are resolved here without alsa-lib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audcap/stream.h"
#include "client/index_list.h"

struct PluginArgs {
    INDEX_LIST Boards{false, {0}};
    INDEX_LIST Channels{true, {}};
    bool bForceVirtual = false;
    std::uint32_t dwVirtualBoards = 0;  // 1-4; 0 when not given (AUDCAP_VIRTUAL_BOARDS, else 1)
    bool bQuiet = false;                // no notice that the virtual card stands in
    bool bVerbose = false;              // the stream's set-up, every overrun and the totals
};

// The frame's (board, channel) pairs on a card of dwBoardCount boards: for each board in the
// order listed, its listed channels in the order listed.
bool PluginResolveChannels(const PluginArgs& args, std::uint32_t dwBoardCount,
                           std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels, std::string& strError);
