// The capture's one-line progress display on the terminal: elapsed time, records, bytes and
// a level meter per channel, redrawn in place. Draws nothing when disabled (standard error
// is not a terminal, or quiet).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "capture_writer.h"

class CProgressDisplay {
public:
    CProgressDisplay(std::ostream& err, bool bEnabled, const std::vector<CAPTURE_CHANNEL>& vecChannels);

    void Update(const CAPTURE_STATS& stats);
    // Ends the line, so that what follows starts on a fresh one.
    void Finish();

    // The line's text, without the redraw controls.
    static std::string FormatLine(const CAPTURE_STATS& stats, const std::vector<CAPTURE_CHANNEL>& vecChannels);

private:
    std::ostream& m_Err;
    const bool m_bEnabled;
    const std::vector<CAPTURE_CHANNEL>& m_vecChannels;
    bool m_bDrawn;
};
