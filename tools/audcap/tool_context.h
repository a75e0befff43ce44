// What a run of the tool talks to: its output streams, whether a progress line may be drawn,
// and an observer of the capture's progress (for tests, which stop a capture from it as
// Ctrl-C would).
#pragma once

#include <functional>
#include <ostream>

#include "capture_writer.h"

struct TOOL_CONTEXT {
    std::ostream* pOut;     // results: information, EEPROM bytes, the paths of written files
    std::ostream* pErr;     // messages, the device announcement and the progress line
    bool bProgress;         // standard error is a terminal
    // Called on the capture loop's thread at every turn, with the counters so far.
    std::function<void(const CAPTURE_STATS&)> fnOnProgress;
};
