// Where a capture's frames go: interleaved frames of every captured channel, all of one format,
// as the stream hands them out. The files of a capture (CFileSet) and one stream on standard
// output (CStdoutSink) take them alike. A sink that keeps the channels apart may offer room for
// each channel's samples where it keeps them, for the stream to read them into directly.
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

// Room for dwFrames frames with the channels apart: one place per channel, in frame order, for
// its samples packed; none when dwFrames is 0.
struct CHANNEL_ROOM {
    void* const* ppChannels = nullptr;
    std::uint32_t dwFrames = 0;
};

class CFrameSink {
public:
    virtual ~CFrameSink() = default;

    // Room for up to dwFrames frames read straight into place, at least one when there is any;
    // none when the sink takes frames through Write only, or not now (its next frames begin a
    // file, or it failed: then Write says so). Commit then says how many frames were filled.
    virtual CHANNEL_ROOM Room(std::uint32_t /*dwFrames*/) { return {}; }
    virtual bool Commit(std::uint32_t /*dwFrames*/) { return false; }

    // dwFrames frames; llFirstFrameNs is the capture time of the first, in ns since 1970 UTC.
    // False, with Error() set, when writing failed; nothing more is taken after that.
    virtual bool Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs) = 0;
    // Frames written out to every output (not only taken into a pending block): what remains
    // of a capture whose writes failed.
    virtual std::uint64_t FramesWritten() const = 0;
    // Completes every output. Safe to call twice.
    virtual bool Finish() = 0;
    // The first failure, as "<file>: <reason>".
    virtual const std::string& Error() const = 0;
};
