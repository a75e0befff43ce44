// `audcap log` at work: the capture thread fills the block queue from the card, this thread
// writes the blocks into segments; the journal gets what both do. Runs until the stop, then
// writes what the card captured before it and finishes every file. A disk that refuses
// writes is tried again every RETRY_MS while the queue holds the audio; at the stop, audio
// the disk still refuses is journaled as a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audcap/stream.h"
#include "capture_stats.h"
#include "frame_sink.h"
#include "log_options.h"
#include "options.h"

struct LOGGER_SETUP {
    const CAPTURE_OPTIONS* pCard;  // the card part, the file format and the folder
    const LOG_OPTIONS* pOptions;
    const std::vector<CAPTURE_CHANNEL>* pChannels;  // in frame order
    const AUDCAP_STREAM_CONFIG* pConfig;            // over pChannels
    std::function<bool()> fnStopRequested;
    // Called on the writer's thread at every turn, with the frames written so far.
    std::function<void(const CAPTURE_STATS&)> fnOnProgress;
};

class CLogger {
public:
    static constexpr std::uint32_t RETRY_MS = 1000;

    CLogger(LOGGER_SETUP setup, std::ostream& err, bool bQuiet);

    // The tool's exit code: failure only when the logger cannot start.
    int Run();

private:
    LOGGER_SETUP m_Setup;
    std::ostream& m_Err;
    const bool m_bQuiet;
};
