// The virtual card's pattern buffers: a 4 Hz square wave, in 8-bit unsigned or 16-bit signed
// samples, at every supported sample frequency.
#include "vcard/vcard_pattern.h"

#include <new>

#include "audcap/virtual_card.h"

namespace {

// Builds and hands out square-wave sample buffers, one per pair of sample size and frequency.
// BitsIndex and FreqIndex turn a format into the two indexes of m_pBuffers, with -1 for an
// unsupported value. Prepare fills a slot on first use and leaves it alone afterwards, and
// GetBuffer only looks a slot up, so a format has to be prepared before its buffer can be read.
constexpr std::uint32_t BITS_VALUES[] = {8, 16};
constexpr std::uint32_t WAVE_LEVELS_PER_SECOND = 8;  // 4 Hz: 1000 samples per level at 8000 Hz
constexpr std::uint8_t LEVEL_HIGH_8 = 206;           // 128 + 78
constexpr std::uint8_t LEVEL_LOW_8 = 50;             // 128 - 78
constexpr std::int16_t LEVEL_HIGH_16 = 78 * 256;
constexpr std::int16_t LEVEL_LOW_16 = -78 * 256;

// The 7 must equal FREQ_CHOICES, which bounds the search in FreqIndex and sizes m_pBuffers.
static_assert(sizeof(audcap::VCARD_SAMPLE_FREQS) / sizeof(audcap::VCARD_SAMPLE_FREQS[0]) == 7);

}  // namespace

CVcardPatternBank::CVcardPatternBank() = default;

int CVcardPatternBank::BitsIndex(std::uint32_t dwBitsPerSample)
{
    for (std::uint32_t i = 0; i < BITS_CHOICES; ++i) {
        if (BITS_VALUES[i] == dwBitsPerSample) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CVcardPatternBank::FreqIndex(std::uint32_t dwSampleFreq)
{
    for (std::uint32_t i = 0; i < FREQ_CHOICES; ++i) {
        if (audcap::VCARD_SAMPLE_FREQS[i] == dwSampleFreq) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CVcardPatternBank::IsSupportedBits(std::uint32_t dwBitsPerSample) { return BitsIndex(dwBitsPerSample) >= 0; }

bool CVcardPatternBank::IsSupportedFreq(std::uint32_t dwSampleFreq) { return FreqIndex(dwSampleFreq) >= 0; }

// Samples are rounded down before they are turned into bytes, so a 16-bit sample is not split:
// 11025 Hz for 25 ms is 275.625, thus 275 samples or 550 bytes. The product is formed in 64 bits
// so that it cannot overflow.
std::uint32_t CVcardPatternBank::RecordBytes(std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq,
                                             std::uint32_t dwIntervalMs)
{
    const std::uint64_t qwSamples = static_cast<std::uint64_t>(dwSampleFreq) * dwIntervalMs / 1000;
    return static_cast<std::uint32_t>(qwSamples * (dwBitsPerSample / 8));
}

bool CVcardPatternBank::Prepare(std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq)
{
    const int nBits = BitsIndex(dwBitsPerSample);
    const int nFreq = FreqIndex(dwSampleFreq);
    if (nBits < 0 || nFreq < 0) {
        return false;
    }
    std::unique_ptr<std::uint8_t[]>& pBuffer = m_pBuffers[nBits][nFreq];
    if (pBuffer) {
        return true;
    }
    // Sized for the longest interval, so a shorter record of the same format fits in the same
    // buffer.
    const std::uint32_t dwBytes = RecordBytes(dwBitsPerSample, dwSampleFreq, audcap::VCARD_INTERVAL_MAX);
    std::unique_ptr<std::uint8_t[]> pNew(new (std::nothrow) std::uint8_t[dwBytes]);
    if (!pNew) {
        return false;
    }
    // Whole samples only: 11025 / 8 gives 1378, so at such rates the wave runs very slightly above
    // 4 Hz.
    const std::uint32_t dwLevelLength = dwSampleFreq / WAVE_LEVELS_PER_SECOND;
    const std::uint32_t dwSamples = dwBytes / (dwBitsPerSample / 8);
    for (std::uint32_t i = 0; i < dwSamples; ++i) {
        const bool bHigh = (i / dwLevelLength) % 2 == 0;
        if (dwBitsPerSample == 8) {
            pNew[i] = bHigh ? LEVEL_HIGH_8 : LEVEL_LOW_8;
        } else {
            const auto wLevel = static_cast<std::uint16_t>(bHigh ? LEVEL_HIGH_16 : LEVEL_LOW_16);
            // Low byte first, whatever the host's byte order: the high level 19968 is 0x4E00 and
            // gives 00 4E, the low level -19968 is 0xB200 and gives 00 B2.
            pNew[2 * i] = static_cast<std::uint8_t>(wLevel & 0xFF);
            pNew[2 * i + 1] = static_cast<std::uint8_t>(wLevel >> 8);
        }
    }
    // The slot is set only after the buffer is filled, so a non-null slot means a finished
    // pattern.
    pBuffer = std::move(pNew);
    return true;
}

const std::uint8_t* CVcardPatternBank::GetBuffer(std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq) const
{
    const int nBits = BitsIndex(dwBitsPerSample);
    const int nFreq = FreqIndex(dwSampleFreq);
    if (nBits < 0 || nFreq < 0) {
        return nullptr;
    }
    return m_pBuffers[nBits][nFreq].get();
}
