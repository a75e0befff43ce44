// The device's arguments (the fields of a pcm definition of type audcap): which boards and
// channels make a frame, which card is used, and what the device says on standard error.
// Read and resolved here without alsa-lib, with the toolkit's list grammar, so that every
// refusal has its own text.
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
    bool bExact = false;                // a client takes every listed channel, not the first 1 to N
};

// One field of a pcm definition as alsa-lib gives it.
struct PLUGIN_FIELD {
    std::string strId;
    bool bText = false;    // it has a text: a string, or an integer written in decimal
    std::string strText;
    int nBool = -1;        // a flag's value (0 or 1, as snd_config_get_bool reads it); -1: none
};

// True for the fields that are flags (VIRTUAL, QUIET, VERBOSE, EXACT): only theirs are read as booleans.
bool PluginIsFlag(const std::string& strId);

// Applies one field (BOARD, CHANNELS, VIRTUAL, VIRTUAL_BOARDS, QUIET, VERBOSE, EXACT) to args; false
// with the reason in strError, args then as they were but for that field.
bool PluginApplyField(const PLUGIN_FIELD& field, PluginArgs& args, std::string& strError);

// The frame's (board, channel) pairs on a card of dwBoardCount boards: for each board in the
// order listed, its listed channels in the order listed.
bool PluginResolveChannels(const PluginArgs& args, std::uint32_t dwBoardCount,
                           std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels, std::string& strError);
