// Reads of a stream that say where the frames lie on the stream's frame line and when the
// first was captured, for the logger: the stream's timed reads in one place.
#pragma once

#include <cstdint>

#include "audcap/stream.h"

class CTimedRead {
public:
    explicit CTimedRead(AUDCAP_STREAM* pStream, std::uint32_t dwSampleFreq);

    // ppChannels non-null: the channels apart; else pFrames interleaved. Results and info as
    // AudcapStreamReadTimed (the UTC time only).
    std::int32_t Read(void* const* ppChannels, void* pFrames, std::uint32_t dwFrames, std::uint32_t dwTimeoutMs,
                      std::uint32_t& dwRead, AUDCAP_STREAM_READ_INFO& info);
    // The length of a frame on the stream's clock now.
    double FrameNs() const;

private:
    AUDCAP_STREAM* m_pStream;
    double m_dblNominalNs;
    std::uint64_t m_qwDroppedSeen = 0;
    std::int64_t m_llRefUtcNs = 0;  // the capture time of m_qwRefFrame; 0 before the first frames
    std::uint64_t m_qwRefFrame = 0;
};
