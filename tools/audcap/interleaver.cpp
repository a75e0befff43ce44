// Merges the blocks of several channels into interleaved frames.
#include "interleaver.h"

#include <algorithm>
#include <cstring>

// Starts with one empty queue per channel; their number stays fixed.
CInterleaver::CInterleaver(std::size_t nChannels, std::size_t nSampleBytes, std::size_t nMaxLagBytes)
    : m_nSampleBytes(nSampleBytes), m_nMaxLagBytes(nMaxLagBytes), m_vecPending(nChannels)
{
}

bool CInterleaver::Add(std::size_t nChannel, const std::uint8_t* pbyData, std::size_t nBytes)
{
    std::vector<std::uint8_t>& vecPending = m_vecPending[nChannel];
    // The loop includes this channel's own queue before the addition, so a block longer than
    // m_nMaxLagBytes is refused even with a single channel.
    std::size_t nSlowest = vecPending.size() + nBytes;
    for (const std::vector<std::uint8_t>& vecOther : m_vecPending) {
        nSlowest = std::min(nSlowest, vecOther.size());
    }
    // With a limit of 100, a channel holding 80 bytes while another holds none may add 20 but not
    // 40.
    if (vecPending.size() + nBytes - nSlowest > m_nMaxLagBytes) {
        return false;
    }
    vecPending.insert(vecPending.end(), pbyData, pbyData + nBytes);
    return true;
}

std::size_t CInterleaver::TakeFrames(std::vector<std::uint8_t>& vecFrames)
{
    std::size_t nSamples = SIZE_MAX;
    for (const std::vector<std::uint8_t>& vecPending : m_vecPending) {
        nSamples = std::min(nSamples, vecPending.size() / m_nSampleBytes);
    }
    vecFrames.clear();
    // SIZE_MAX remains only when there are no channels at all.
    if (nSamples == 0 || nSamples == SIZE_MAX) {
        return 0;
    }
    const std::size_t nChannels = m_vecPending.size();
    vecFrames.resize(nSamples * nChannels * m_nSampleBytes);
    for (std::size_t c = 0; c < nChannels; ++c) {
        const std::uint8_t* pbySource = m_vecPending[c].data();
        // Each channel starts at its own offset and steps by whole frames: with two 16-bit
        // channels, channel 1 fills bytes 2-3, 6-7 and so on.
        std::uint8_t* pbyTarget = vecFrames.data() + c * m_nSampleBytes;
        for (std::size_t i = 0; i < nSamples; ++i) {
            std::memcpy(pbyTarget, pbySource, m_nSampleBytes);
            pbySource += m_nSampleBytes;
            pbyTarget += nChannels * m_nSampleBytes;
        }
        // Samples beyond the last complete frame stay queued for the next call.
        m_vecPending[c].erase(m_vecPending[c].begin(),
                              m_vecPending[c].begin() + static_cast<std::ptrdiff_t>(nSamples * m_nSampleBytes));
    }
    return nSamples;
}
