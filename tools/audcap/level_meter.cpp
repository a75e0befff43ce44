// Per-channel peak levels with a peak hold.
#include "level_meter.h"

#include <algorithm>
#include <cmath>

// Samples flow from Add or AddChannels through AddSamples into one running integer peak per
// channel; Take turns these peaks into fractions of full scale, updates the holds and starts the
// peaks again from 0. Time is counted in frames, not on a clock: at 48000 Hz the hold lasts 96000
// frames and stands still while no audio comes. Nothing here locks, so calls from several threads
// need a lock of the caller's.
CLevelMeter::CLevelMeter(std::size_t nChannels, std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq)
    : m_nChannels(nChannels), m_dwBitsPerSample(dwBitsPerSample),
      m_qwHoldFrames(static_cast<std::uint64_t>(HOLD_SECONDS * dwSampleFreq)), m_vecPeak(nChannels, 0),
      m_vecHeldAt(nChannels, 0), m_qwFrames(0), m_qwFramesTaken(0), m_vecLevels(nChannels, CHANNEL_LEVEL{0, 0})
{
}

void CLevelMeter::AddSamples(std::size_t nChannel, const std::uint8_t* pbySamples, std::size_t nStride,
                             std::uint32_t dwFrames)
{
    std::uint32_t dwPeak = m_vecPeak[nChannel];
    for (std::uint32_t f = 0; f < dwFrames; ++f, pbySamples += nStride) {
        // Bytes are joined low byte first and the cast brings the sign back: 0x00 0x80 becomes
        // -32768. As an int its magnitude, 32768, still fits.
        const int nValue = m_dwBitsPerSample == 8 ? pbySamples[0] - 128
                                                  : static_cast<std::int16_t>(pbySamples[0] | pbySamples[1] << 8);
        dwPeak = std::max(dwPeak, static_cast<std::uint32_t>(nValue < 0 ? -nValue : nValue));
    }
    m_vecPeak[nChannel] = dwPeak;
}

void CLevelMeter::Add(const std::uint8_t* pbyFrames, std::uint32_t dwFrames)
{
    const std::size_t nSampleBytes = m_dwBitsPerSample / 8;
    for (std::size_t c = 0; c < m_nChannels; ++c) {
        // With two 16-bit channels, channel 1 starts at byte 2 and steps 4 bytes.
        AddSamples(c, pbyFrames + c * nSampleBytes, m_nChannels * nSampleBytes, dwFrames);
    }
    m_qwFrames += dwFrames;
}

void CLevelMeter::AddChannels(const void* const* ppChannels, std::uint32_t dwFrames)
{
    for (std::size_t c = 0; c < m_nChannels; ++c) {
        AddSamples(c, static_cast<const std::uint8_t*>(ppChannels[c]), m_dwBitsPerSample / 8, dwFrames);
    }
    m_qwFrames += dwFrames;
}

const std::vector<CHANNEL_LEVEL>& CLevelMeter::Take()
{
    // No frames since the last look: the last block's peaks stand until the next block.
    if (m_qwFrames == m_qwFramesTaken) {
        return m_vecLevels;
    }
    m_qwFramesTaken = m_qwFrames;
    const float fFullScale = m_dwBitsPerSample == 8 ? 128.0f : 32768.0f;
    for (std::size_t c = 0; c < m_nChannels; ++c) {
        CHANNEL_LEVEL& level = m_vecLevels[c];
        // A 16-bit peak of 16384 gives 0.5.
        level.fPeak = std::min(1.0f, static_cast<float>(m_vecPeak[c]) / fFullScale);
        m_vecPeak[c] = 0;
        // A new high, or the old one has been shown long enough.
        if (level.fPeak >= level.fHold || m_qwFrames - m_vecHeldAt[c] >= m_qwHoldFrames) {
            // An equal peak renews the hold time too; once the time is over the hold takes the
            // current peak, even a lower one.
            level.fHold = level.fPeak;
            m_vecHeldAt[c] = m_qwFrames;
        }
    }
    return m_vecLevels;
}

double CLevelMeter::ToDbfs(float fLevel)
{
    // Zero has no logarithm, so silence is minus infinity; 0.5 gives about -6.02.
    return fLevel <= 0 ? -HUGE_VAL : 20.0 * std::log10(static_cast<double>(fLevel));
}
