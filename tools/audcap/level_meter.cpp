// Per-channel peak levels with a peak hold.
#include "level_meter.h"

#include <algorithm>
#include <cmath>

CLevelMeter::CLevelMeter(std::size_t nChannels, std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq)
    : m_nChannels(nChannels), m_dwBitsPerSample(dwBitsPerSample),
      m_qwHoldFrames(static_cast<std::uint64_t>(HOLD_SECONDS * dwSampleFreq)), m_vecPeak(nChannels, 0),
      m_vecHeldAt(nChannels, 0), m_qwFrames(0), m_vecLevels(nChannels, CHANNEL_LEVEL{0, 0})
{
}

void CLevelMeter::Add(const std::uint8_t* pbyFrames, std::uint32_t dwFrames)
{
    if (m_dwBitsPerSample == 8) {
        for (std::uint32_t f = 0; f < dwFrames; ++f) {
            for (std::size_t c = 0; c < m_nChannels; ++c) {
                const int nValue = pbyFrames[f * m_nChannels + c] - 128;
                m_vecPeak[c] = std::max(m_vecPeak[c], static_cast<std::uint32_t>(nValue < 0 ? -nValue : nValue));
            }
        }
    } else {
        for (std::uint32_t f = 0; f < dwFrames; ++f) {
            for (std::size_t c = 0; c < m_nChannels; ++c) {
                const std::uint8_t* pbySample = pbyFrames + 2 * (f * m_nChannels + c);
                const int nValue = static_cast<std::int16_t>(pbySample[0] | pbySample[1] << 8);
                m_vecPeak[c] = std::max(m_vecPeak[c], static_cast<std::uint32_t>(nValue < 0 ? -nValue : nValue));
            }
        }
    }
    m_qwFrames += dwFrames;
}

const std::vector<CHANNEL_LEVEL>& CLevelMeter::Take()
{
    const float fFullScale = m_dwBitsPerSample == 8 ? 128.0f : 32768.0f;
    for (std::size_t c = 0; c < m_nChannels; ++c) {
        CHANNEL_LEVEL& level = m_vecLevels[c];
        level.fPeak = std::min(1.0f, static_cast<float>(m_vecPeak[c]) / fFullScale);
        m_vecPeak[c] = 0;
        // A new high, or the old one has been shown long enough.
        if (level.fPeak >= level.fHold || m_qwFrames - m_vecHeldAt[c] >= m_qwHoldFrames) {
            level.fHold = level.fPeak;
            m_vecHeldAt[c] = m_qwFrames;
        }
    }
    return m_vecLevels;
}

double CLevelMeter::ToDbfs(float fLevel)
{
    return fLevel <= 0 ? -HUGE_VAL : 20.0 * std::log10(static_cast<double>(fLevel));
}
