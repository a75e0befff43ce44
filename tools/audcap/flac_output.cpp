// The output under the FLAC encoder, counting the samples of its frames.
#include "flac_output.h"

namespace {

// "fLaC", the first block's own header, then the stream information: the sample count's top
// four bits share byte 21 of the file with the sample size, its low 32 bits are bytes 22-25.
constexpr std::uint64_t COUNT_OFFSET = 21;
constexpr std::size_t COUNT_BYTES = 5;
constexpr std::uint64_t COUNT_MAX = (std::uint64_t{1} << 36) - 1;

// The length of a frame's coded number from its first byte (as UTF-8, extended to 7 bytes).
std::size_t CodedNumberBytes(std::uint8_t byFirst)
{
    std::size_t nBytes = 0;
    while (nBytes < 8 && (byFirst & (0x80 >> nBytes)) != 0) {
        ++nBytes;
    }
    return nBytes == 0 ? 1 : nBytes == 1 || nBytes == 8 ? 0 : nBytes;
}

}  // namespace

CFlacOutput::CFlacOutput(std::unique_ptr<CByteOutput> pOutput)
    : m_pOutput(std::move(pOutput)), m_qwSamples(0), m_byCountHigh(0), m_bCountSeen(false)
{
}

bool CFlacOutput::Failed()
{
    if (m_strError.empty()) {
        m_strError = m_pOutput->Error();
    }
    return false;
}

std::uint32_t CFlacOutput::FrameSamples(const std::uint8_t* pbyFrame, std::size_t nBytes)
{
    // Sync code (14 bits, then a reserved 0 and the blocking strategy), block size and rate
    // codes, channels and sample size, the coded frame or sample number, then the block size
    // itself where its code says it follows.
    if (nBytes < 5 || pbyFrame[0] != 0xFF || (pbyFrame[1] & 0xFE) != 0xF8) {
        return 0;
    }
    const unsigned uCode = pbyFrame[2] >> 4;
    const std::size_t nNumber = CodedNumberBytes(pbyFrame[4]);
    const std::size_t nAfter = 4 + nNumber;
    if (uCode == 0 || nNumber == 0) {
        return 0;
    }
    if (uCode == 1) {
        return 192;
    }
    if (uCode <= 5) {
        return 576u << (uCode - 2);
    }
    if (uCode == 6) {
        return nBytes > nAfter ? pbyFrame[nAfter] + 1u : 0;
    }
    if (uCode == 7) {
        return nBytes > nAfter + 1 ? (static_cast<std::uint32_t>(pbyFrame[nAfter]) << 8 | pbyFrame[nAfter + 1]) + 1u : 0;
    }
    return 256u << (uCode - 8);
}

bool CFlacOutput::Write(const void* pData, std::size_t nBytes)
{
    const auto* pbyData = static_cast<const std::uint8_t*>(pData);
    const std::uint64_t qwAt = m_pOutput->Position();
    if (!m_pOutput->Write(pData, nBytes)) {
        return Failed();
    }
    if (qwAt <= COUNT_OFFSET && COUNT_OFFSET < qwAt + nBytes) {
        m_byCountHigh = pbyData[COUNT_OFFSET - qwAt];
        m_bCountSeen = true;
    }
    // The encoder hands each frame over in one piece, and only frames begin with the sync code.
    m_qwSamples += FrameSamples(pbyData, nBytes);
    return true;
}

bool CFlacOutput::Seek(std::uint64_t qwPosition) { return m_pOutput->Seek(qwPosition) || Failed(); }

bool CFlacOutput::Close() { return m_pOutput->Close() || Failed(); }

bool CFlacOutput::WriteSampleCount()
{
    if (!m_bCountSeen || m_qwSamples > COUNT_MAX) {
        return true;  // no header yet, or a count it cannot hold: "unknown", as the encoder left it
    }
    const std::uint8_t abyCount[COUNT_BYTES] = {
        static_cast<std::uint8_t>((m_byCountHigh & 0xF0) | (m_qwSamples >> 32)),
        static_cast<std::uint8_t>(m_qwSamples >> 24), static_cast<std::uint8_t>(m_qwSamples >> 16),
        static_cast<std::uint8_t>(m_qwSamples >> 8), static_cast<std::uint8_t>(m_qwSamples)};
    const std::uint64_t qwPosition = m_pOutput->Position();
    return (m_pOutput->Seek(COUNT_OFFSET) && m_pOutput->Write(abyCount, COUNT_BYTES) && m_pOutput->Seek(qwPosition)) ||
           Failed();
}
