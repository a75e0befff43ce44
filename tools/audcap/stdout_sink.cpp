// One interleaved stream of the capture on standard output.
#include "stdout_sink.h"

namespace {

// sox's mark of a WAV stream whose length was not known when the header was written.
constexpr std::uint32_t UNKNOWN_DATA_BYTES = 0x7FFFF000u;
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// Emits the lowest byte first whatever the host's byte order: 16 in 4 bytes becomes 10 00 00 00.
// Bits above nBytes are dropped.
void PutWord(std::vector<std::uint8_t>& vecBytes, std::uint32_t dwValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) {
        vecBytes.push_back(static_cast<std::uint8_t>(dwValue >> (8 * i)));
    }
}

// The array reference admits only five-char arrays, such as four-letter literals; their closing
// null is not written.
void PutTag(std::vector<std::uint8_t>& vecBytes, const char (&szTag)[5])
{
    for (int i = 0; i < 4; ++i) {
        vecBytes.push_back(static_cast<std::uint8_t>(szTag[i]));
    }
}

}  // namespace

CStdoutSink::CStdoutSink(int nFd, const CAPTURE_FORMAT& format, std::uint32_t dwChannels, bool bWavHeader)
    : m_Format(format), m_dwChannels(dwChannels), m_bHeaderDue(bWavHeader)
{
    m_Output.Attach(nFd, "standard output");
}

std::vector<std::uint8_t> CStdoutSink::WavHeader(const CAPTURE_FORMAT& format, std::uint32_t dwChannels)
{
    const std::uint32_t dwBlockAlign = dwChannels * (format.dwBitsPerSample / 8);
    std::vector<std::uint8_t> vecHeader;
    PutTag(vecHeader, "RIFF");
    // The RIFF size counts what follows its own field: 36 more header bytes plus the data, here
    // 0x7FFFF024.
    PutWord(vecHeader, UNKNOWN_DATA_BYTES + 36, 4);
    PutTag(vecHeader, "WAVE");
    PutTag(vecHeader, "fmt ");
    // The six format fields that follow take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
    PutWord(vecHeader, 16, 4);
    PutWord(vecHeader, WAVE_FORMAT_PCM, 2);
    PutWord(vecHeader, dwChannels, 2);
    PutWord(vecHeader, format.dwSampleFreq, 4);
    PutWord(vecHeader, format.dwSampleFreq * dwBlockAlign, 4);
    PutWord(vecHeader, dwBlockAlign, 2);
    PutWord(vecHeader, format.dwBitsPerSample, 2);
    PutTag(vecHeader, "data");
    PutWord(vecHeader, UNKNOWN_DATA_BYTES, 4);
    return vecHeader;
}

bool CStdoutSink::WriteHeaderIfDue()
{
    if (!m_bHeaderDue) {
        return true;
    }
    // Cleared before the write, so the header is attempted only once, whatever the write returns.
    m_bHeaderDue = false;
    const std::vector<std::uint8_t> vecHeader = WavHeader(m_Format, m_dwChannels);
    return m_Output.Write(vecHeader.data(), vecHeader.size());
}

bool CStdoutSink::Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t)
{
    // The header must precede the first sample, and its failure skips the frames. Widening to
    // size_t before multiplying keeps the byte count out of 32-bit arithmetic.
    if (!WriteHeaderIfDue() ||
        !m_Output.Write(pbyFrames, static_cast<std::size_t>(dwFrames) * m_dwChannels * (m_Format.dwBitsPerSample / 8))) {
        return false;
    }
    m_qwFramesWritten += dwFrames;
    return true;
}

bool CStdoutSink::Finish()
{
    // A capture without a frame is still a valid, empty stream.
    const bool bHeader = WriteHeaderIfDue();
    // Close comes first in the condition so that it runs even when the header failed.
    return m_Output.Close() && bHeader;
}
