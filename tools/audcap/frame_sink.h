// Where a capture's frames go: interleaved frames of every captured channel, all of one format,
// as the stream hands them out. The files of a capture (CFileSet) and one stream on standard
// output (CStdoutSink) take them alike.
#pragma once

#include <cstdint>
#include <string>

#include "audcap/stream.h"

// A captured channel: its board and its channel on the board, as the stream lists them.
using CAPTURE_CHANNEL = AUDCAP_STREAM_CHANNEL;

struct CAPTURE_FORMAT {
    std::uint32_t dwSampleFreq;
    std::uint32_t dwBitsPerSample;  // 8 (unsigned) or 16 (signed little-endian)
};

class CFrameSink {
public:
    virtual ~CFrameSink() = default;

    // dwFrames frames; llFirstFrameNs is the capture time of the first, in ns since 1970 UTC.
    // False, with Error() set, when writing failed; nothing more is taken after that.
    virtual bool Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs) = 0;
    // Completes every output. Safe to call twice.
    virtual bool Finish() = 0;
    // The first failure, as "<file>: <reason>".
    virtual const std::string& Error() const = 0;
};
