// The device's arguments (the fields of a pcm definition of type audcap): which boards and
// channels make a frame, which card is used, and what the device says on standard error.
// Parsed and checked here without alsa-lib, so that every refusal has its own text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audcap/stream.h"

// Numbers as the user listed them ("0-3,8", in that order), or every one there is ("all").
struct PluginIndexList {
    bool bAll = false;
    std::vector<std::uint32_t> vecIndices;
};

struct PluginArgs {
    PluginIndexList Boards{false, {0}};
    PluginIndexList Channels{true, {}};
    bool bForceVirtual = false;
    std::uint32_t dwVirtualBoards = 0;  // 1-4; 0 when not given (AUDCAP_VIRTUAL_BOARDS, else 1)
    bool bQuiet = false;                // no notice that the virtual card stands in
    bool bVerbose = false;              // the stream's set-up, every overrun and the totals
    bool bExact = false;                // a client takes every listed channel, not the first 1 to N
};

// "all", or items separated by commas (or spaces) each a number or a range "a-b", every number
// below dwLimit and none twice. pszWhat names the kind ("board", "channel") in the reason.
bool PluginParseIndexList(const std::string& strText, std::uint32_t dwLimit, const char* pszWhat,
                          PluginIndexList& list, std::string& strError);

// A virtual card's board count: 1 to AUD_BOARDS_MAX. pszWhere names the setting in the reason.
bool PluginParseVirtualBoards(const std::string& strText, const char* pszWhere, std::uint32_t& dwBoards,
                              std::string& strError);

// The frame's (board, channel) pairs on a card of dwBoardCount boards: for each board in the
// order listed, its listed channels in the order listed.
bool PluginResolveChannels(const PluginArgs& args, std::uint32_t dwBoardCount,
                           std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels, std::string& strError);
