// One WAV file of integer PCM samples, written with libsndfile.
#include "wav_writer.h"

#include <algorithm>

#include <sndfile.h>

// Turns a stream of byte blocks of any size into a WAV file of whole sample frames. Open fixes the
// frame size, Write passes complete frames to libsndfile and keeps the leftover bytes in
// m_vecPartial for the next call, and Close finishes the file. Write fails until Open has
// succeeded, and again after Close.
CWavWriter::CWavWriter() : m_pFile(nullptr), m_nFrameBytes(0), m_qwFrames(0) {}

CWavWriter::~CWavWriter()
{
    // A destructor has no way to report a failure, so a caller who needs the result calls Close
    // first.
    std::string strIgnored;
    Close(strIgnored);
}

bool CWavWriter::IsSupportedBits(std::uint32_t dwBitsPerSample)
{
    return dwBitsPerSample == 8 || dwBitsPerSample == 16 || dwBitsPerSample == 24 || dwBitsPerSample == 32;
}

bool CWavWriter::Open(const std::string& strPath, std::uint32_t dwSampleFreq, std::uint32_t dwBitsPerSample,
                      std::uint32_t dwChannels, std::string& strError)
{
    int nSubFormat = 0;
    switch (dwBitsPerSample) {
    case 8:
        nSubFormat = SF_FORMAT_PCM_U8;  // WAV's 8-bit samples are unsigned, as the card's are
        break;
    case 16:
        nSubFormat = SF_FORMAT_PCM_16;
        break;
    case 24:
        nSubFormat = SF_FORMAT_PCM_24;
        break;
    case 32:
        nSubFormat = SF_FORMAT_PCM_32;
        break;
    default:
        strError = strPath + ": WAV files here take 8, 16, 24 or 32 bits per sample, not " +
                   std::to_string(dwBitsPerSample);
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(dwSampleFreq);
    info.channels = static_cast<int>(dwChannels);
    info.format = SF_FORMAT_WAV | nSubFormat;
    // The sample rate field is a signed int, so a larger frequency would not survive the cast
    // above.
    if (dwSampleFreq == 0 || dwSampleFreq > 0x7FFFFFFF || dwChannels == 0 || !sf_format_check(&info)) {
        strError = strPath + ": no WAV file can hold " + std::to_string(dwChannels) + " channel(s) at " +
                   std::to_string(dwSampleFreq) + " Hz, " + std::to_string(dwBitsPerSample) + " bits";
        return false;
    }
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_WRITE, &info);
    if (pFile == nullptr) {
        // With no handle to ask, a null argument gets libsndfile's error for the failed open.
        strError = strPath + ": " + sf_strerror(nullptr);
        return false;
    }
    m_pFile = pFile;
    m_strPath = strPath;
    // 24-bit stereo gives 3 * 2 = 6 bytes.
    m_nFrameBytes = static_cast<std::size_t>(dwBitsPerSample / 8) * dwChannels;
    m_qwFrames = 0;
    m_vecPartial.clear();
    return true;
}

bool CWavWriter::WriteFrames(const std::uint8_t* pbyData, std::size_t nBytes, std::string& strError)
{
    if (nBytes == 0) {
        return true;
    }
    // Raw writing skips sample conversion and needs whole frames, which Write ensures.
    const sf_count_t llWritten = sf_write_raw(m_pFile, pbyData, static_cast<sf_count_t>(nBytes));
    if (llWritten != static_cast<sf_count_t>(nBytes)) {
        strError = m_strPath + ": " + sf_strerror(m_pFile);
        return false;
    }
    m_qwFrames += nBytes / m_nFrameBytes;
    return true;
}

bool CWavWriter::Write(const std::uint8_t* pbyData, std::size_t nBytes, std::string& strError)
{
    if (m_pFile == nullptr) {
        strError = "no WAV file is open";
        return false;
    }
    if (!m_vecPartial.empty()) {
        // With 6-byte frames, 4 bytes held and 10 given, 2 complete the held frame. Of the other
        // 8, 6 are written below and 2 are held.
        const std::size_t nTake = std::min(nBytes, m_nFrameBytes - m_vecPartial.size());
        m_vecPartial.insert(m_vecPartial.end(), pbyData, pbyData + nTake);
        pbyData += nTake;
        nBytes -= nTake;
        if (m_vecPartial.size() < m_nFrameBytes) {
            return true;
        }
        if (!WriteFrames(m_vecPartial.data(), m_vecPartial.size(), strError)) {
            return false;
        }
        m_vecPartial.clear();
    }
    const std::size_t nWhole = nBytes - nBytes % m_nFrameBytes;
    if (!WriteFrames(pbyData, nWhole, strError)) {
        return false;
    }
    // Also empties the buffer when nothing is left over, so it stays shorter than one frame.
    m_vecPartial.assign(pbyData + nWhole, pbyData + nBytes);
    return true;
}

bool CWavWriter::Close(std::string& strError)
{
    if (m_pFile == nullptr) {
        return true;
    }
    SNDFILE* pFile = m_pFile;
    // Cleared before closing, because the handle is gone even if sf_close reports an error.
    m_pFile = nullptr;
    m_vecPartial.clear();
    if (sf_close(pFile) != 0) {
        strError = m_strPath + ": the file could not be completed";
        return false;
    }
    return true;
}
