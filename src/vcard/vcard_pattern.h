// The virtual card's audio: the formats it supports and one test-pattern buffer per format,
// from which every record of that format takes its bytes.
#pragma once

#include <cstdint>
#include <memory>

// Buffers are made on demand (outside the capture path), written once and never changed or
// freed while the bank lives, so records handed out stay valid and readers need no lock.
// Making them is guarded by the owner's lock; reading a made buffer needs none.
class CVcardPatternBank {
public:
    CVcardPatternBank();
    CVcardPatternBank(const CVcardPatternBank&) = delete;
    CVcardPatternBank& operator=(const CVcardPatternBank&) = delete;

    static bool IsSupportedBits(std::uint32_t dwBitsPerSample);
    static bool IsSupportedFreq(std::uint32_t dwSampleFreq);
    // Bytes of one record: dwIntervalMs x dwSampleFreq / 1000 samples, rounded down.
    static std::uint32_t RecordBytes(std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq,
                                     std::uint32_t dwIntervalMs);

    // Makes the buffer of a supported format if it does not exist yet; false when the format
    // is not supported or no memory is left.
    bool Prepare(std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq);
    // The buffer of a prepared format (long enough for the longest interval), or null.
    const std::uint8_t* GetBuffer(std::uint32_t dwBitsPerSample, std::uint32_t dwSampleFreq) const;

private:
    static constexpr std::uint32_t BITS_CHOICES = 2;
    static constexpr std::uint32_t FREQ_CHOICES = 7;

    static int BitsIndex(std::uint32_t dwBitsPerSample);
    static int FreqIndex(std::uint32_t dwSampleFreq);

    std::unique_ptr<std::uint8_t[]> m_pBuffers[BITS_CHOICES][FREQ_CHOICES];
};
