// What a run of the tool talks to: its output streams and standard output's descriptor, the
// terminal, the environment it reads, and an observer of a capture's progress (for tests,
// which stop a capture from it as Ctrl-C would).
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

#include "capture_stats.h"
#include "descriptor_buffer.h"

struct TOOL_CONTEXT {
    std::ostream* pOut;     // results: information, EEPROM bytes, the paths of written files
    const CDescriptorBuffer* pOutBuffer;  // pOut's buffer, for why a write failed; may be null
    std::ostream* pErr;     // messages, the device announcement and the progress line
    int nAudioOut;          // where `capture -o -` writes its stream: standard output's descriptor
    bool bProgress;         // standard error is a terminal
    std::function<std::size_t()> fnColumns;  // the terminal's width now, 0 when unknown
    const char* pszVirtualBoards;            // the value of AUDCAP_VIRTUAL_BOARDS; null when unset
    // Called on the capture loop's thread at every turn, with the counters so far.
    std::function<void(const CAPTURE_STATS&)> fnOnProgress;
};
