// Captured channel lookup by board and channel.
#include "channel_map.h"

CChannelMap::CChannelMap()
{
    for (auto& anBoard : m_anIndex) {
        for (int& nIndex : anBoard) {
            nIndex = -1;
        }
    }
}

void CChannelMap::Add(std::uint32_t dwBoard, std::uint32_t dwChannel, int nIndex)
{
    if (dwBoard < TOOL_BOARDS_MAX && dwChannel < TOOL_CHANNELS_MAX) {
        m_anIndex[dwBoard][dwChannel] = nIndex;
    }
}

int CChannelMap::IndexOf(std::uint32_t dwBoard, std::uint32_t dwChannel) const
{
    if (dwBoard >= TOOL_BOARDS_MAX || dwChannel >= TOOL_CHANNELS_MAX) {
        return -1;
    }
    return m_anIndex[dwBoard][dwChannel];
}

int CChannelMap::IndexOfChannelId(std::uint32_t dwChannelId) const
{
    // The board is shifted, not masked: an id from board 16 or above is simply not ours.
    return IndexOf(dwChannelId >> 4, dwChannelId & 0xFu);
}
