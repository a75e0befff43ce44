// Peak level of a block of samples, and its bar.
#include "level_meter.h"

#include <algorithm>
#include <cmath>

float PeakLevel(const std::uint8_t* pbyData, std::size_t nBytes, std::uint32_t dwBitsPerSample)
{
    const std::size_t nSampleBytes = dwBitsPerSample / 8;
    if (pbyData == nullptr || nSampleBytes == 0 || nSampleBytes > 4) {
        return 0;
    }
    std::uint32_t dwPeak = 0;
    if (nSampleBytes == 1) {
        for (std::size_t i = 0; i < nBytes; ++i) {
            const int nValue = static_cast<int>(pbyData[i]) - 128;
            dwPeak = std::max<std::uint32_t>(dwPeak, static_cast<std::uint32_t>(nValue < 0 ? -nValue : nValue));
        }
        return std::min(1.0f, static_cast<float>(dwPeak) / 128.0f);
    }
    const unsigned uShift = static_cast<unsigned>(32 - dwBitsPerSample);
    for (std::size_t i = 0; i + nSampleBytes <= nBytes; i += nSampleBytes) {
        // Assemble the little-endian sample in the top bits of a word, then shift it down with
        // its sign.
        std::uint32_t dwRaw = 0;
        for (std::size_t k = 0; k < nSampleBytes; ++k) {
            dwRaw |= static_cast<std::uint32_t>(pbyData[i + k]) << (8 * k);
        }
        const std::int64_t llValue = static_cast<std::int32_t>(dwRaw << uShift) >> uShift;
        const std::uint64_t qwMagnitude = static_cast<std::uint64_t>(llValue < 0 ? -llValue : llValue);
        dwPeak = std::max(dwPeak, static_cast<std::uint32_t>(std::min<std::uint64_t>(qwMagnitude, 0xFFFFFFFFu)));
    }
    const double dblFullScale = std::ldexp(1.0, static_cast<int>(dwBitsPerSample) - 1);
    return static_cast<float>(std::min(1.0, dwPeak / dblFullScale));
}

std::string LevelBar(float fLevel, std::size_t nWidth)
{
    const float fClamped = std::clamp(fLevel, 0.0f, 1.0f);
    const auto nFilled = static_cast<std::size_t>(std::lround(fClamped * static_cast<float>(nWidth)));
    return std::string(nFilled, '#') + std::string(nWidth - nFilled, '.');
}
