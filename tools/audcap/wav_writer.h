// One WAV file of integer PCM samples, written with libsndfile. The bytes given are the
// samples as the card delivers them: 8-bit unsigned, 16-, 24- or 32-bit signed little-endian,
// which is what a WAV file holds, so they are written unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

class CWavWriter {
public:
    CWavWriter();
    ~CWavWriter();
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    static bool IsSupportedBits(std::uint32_t dwBitsPerSample);

    bool Open(const std::string& strPath, std::uint32_t dwSampleFreq, std::uint32_t dwBitsPerSample,
              std::uint32_t dwChannels, std::string& strError);
    // Any number of bytes: a frame split between two calls is completed by the next one.
    bool Write(const std::uint8_t* pbyData, std::size_t nBytes, std::string& strError);
    // Completes the header; a frame left incomplete is dropped. Safe to call twice.
    bool Close(std::string& strError);

    const std::string& Path() const { return m_strPath; }
    std::uint64_t Frames() const { return m_qwFrames; }

private:
    bool WriteFrames(const std::uint8_t* pbyData, std::size_t nBytes, std::string& strError);

    sf_private_tag* m_pFile;
    std::string m_strPath;
    std::size_t m_nFrameBytes;
    std::uint64_t m_qwFrames;
    std::vector<std::uint8_t> m_vecPartial;  // start of a frame whose rest is still to come
};
