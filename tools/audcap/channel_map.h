// Finds a captured channel's index from the board and channel the library reports, in
// constant time on the capture worker. Filled before capture starts and only read after.
#pragma once

#include <cstdint>

#include "options.h"

class CChannelMap {
public:
    CChannelMap();

    void Add(std::uint32_t dwBoard, std::uint32_t dwChannel, int nIndex);
    // The index given to Add, or -1 for a channel that is not captured.
    int IndexOf(std::uint32_t dwBoard, std::uint32_t dwChannel) const;
    // The same for the channel id of the capture callback: (board << 4) | channel.
    int IndexOfChannelId(std::uint32_t dwChannelId) const;

private:
    int m_anIndex[TOOL_BOARDS_MAX][TOOL_CHANNELS_MAX];
};
