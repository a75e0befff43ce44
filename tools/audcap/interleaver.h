// Merges the blocks of several channels of one format into interleaved frames for a single
// file. Each channel's samples wait until every channel has delivered its part of a frame;
// channels whose blocks do not line up (one running far ahead of another) are refused rather
// than buffered without limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInterleaver {
public:
    // nSampleBytes per sample; a channel may run at most nMaxLagBytes ahead of the slowest.
    CInterleaver(std::size_t nChannels, std::size_t nSampleBytes, std::size_t nMaxLagBytes);

    // Adds one channel's bytes. False when that channel now runs more than the allowed lag
    // ahead; nothing is added then.
    bool Add(std::size_t nChannel, const std::uint8_t* pbyData, std::size_t nBytes);

    // Moves every complete frame into vecFrames (replacing its contents); returns the frames.
    std::size_t TakeFrames(std::vector<std::uint8_t>& vecFrames);

private:
    std::size_t m_nSampleBytes;
    std::size_t m_nMaxLagBytes;
    std::vector<std::vector<std::uint8_t>> m_vecPending;  // per channel, oldest byte first
};
