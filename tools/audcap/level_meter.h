// Per-channel peak levels of the captured frames for the level meter: the peak of the frames
// since the last look (kept through looks that find no new frames, so that a display redrawn
// more often than blocks come shows each block's peak until the next) and a peak hold (the highest peak of the last HOLD_SECONDS of audio), as a fraction of
// full scale and in dBFS. 8-bit samples are unsigned around 128, 16-bit ones signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CHANNEL_LEVEL {
    float fPeak;  // 0 (silence) to 1 (full scale), of the frames added up to the Take
    float fHold;  // the highest peak of the hold time
};

class CLevelMeter {
public:
    static constexpr double HOLD_SECONDS = 2.0;
    // Levels at or below this show as silence.
    static constexpr double FLOOR_DBFS = -60.0;

    CLevelMeter(std::size_t nChannels, std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq);

    // Interleaved frames of every channel.
    void Add(const std::uint8_t* pbyFrames, std::uint32_t dwFrames);
    // The same frames with the channels apart: each channel's samples packed, in frame order.
    void AddChannels(const void* const* ppChannels, std::uint32_t dwFrames);
    // Ends the span since the last Take: each channel's peak in it, and its hold; the same as
    // the last Take when no frames came since.
    const std::vector<CHANNEL_LEVEL>& Take();
    const std::vector<CHANNEL_LEVEL>& Levels() const { return m_vecLevels; }

    static double ToDbfs(float fLevel);

private:
    // dwFrames samples of channel nChannel, nStride bytes apart.
    void AddSamples(std::size_t nChannel, const std::uint8_t* pbySamples, std::size_t nStride, std::uint32_t dwFrames);

    std::size_t m_nChannels;
    std::uint32_t m_dwBitsPerSample;
    std::uint64_t m_qwHoldFrames;
    std::vector<std::uint32_t> m_vecPeak;       // per channel, magnitude since the last Take
    std::vector<std::uint64_t> m_vecHeldAt;     // per channel, frame count when the hold was set
    std::uint64_t m_qwFrames;
    std::uint64_t m_qwFramesTaken;  // m_qwFrames at the last Take
    std::vector<CHANNEL_LEVEL> m_vecLevels;
};
