// The capture's progress line on the terminal: elapsed time, bytes, losses and a level meter,
// redrawn in place. The line always fits the terminal (one column to spare, so that it never
// wraps and scrolls) and follows its resizes. The meter shows each channel's peak and peak
// hold in dBFS with a bar for a few channels, the hold's figure for more, and past that one
// mark per channel, explained once by a legend line above. Draws nothing when disabled
// (standard error is not a terminal, or quiet).
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stats.h"
#include "frame_sink.h"
#include "level_meter.h"

class CProgressDisplay {
public:
    // The width assumed when the terminal does not say.
    static constexpr std::size_t DEFAULT_COLUMNS = 80;

    CProgressDisplay(std::ostream& err, bool bEnabled, const std::vector<CAPTURE_CHANNEL>& vecChannels,
                     std::function<std::size_t()> fnColumns);

    bool IsEnabled() const { return m_bEnabled; }
    void Update(const CAPTURE_STATS& stats, const std::vector<CHANNEL_LEVEL>& vecLevels);
    // Ends the line, so that what follows starts on a fresh one.
    void Finish();

    // The line's text for a terminal of nColumns, without the redraw controls; *pbMarks tells
    // whether it shows one mark per channel (and so needs the legend).
    static std::string FormatLine(const CAPTURE_STATS& stats, const std::vector<CHANNEL_LEVEL>& vecLevels,
                                  const std::vector<CAPTURE_CHANNEL>& vecChannels, std::size_t nColumns,
                                  bool* pbMarks);
    // The legend of the one-mark-per-channel meter.
    static std::string Legend(const std::vector<CAPTURE_CHANNEL>& vecChannels);

private:
    std::ostream& m_Err;
    const bool m_bEnabled;
    const std::vector<CAPTURE_CHANNEL>& m_vecChannels;
    const std::function<std::size_t()> m_fnColumns;
    bool m_bDrawn;
    bool m_bLegendShown;
};
