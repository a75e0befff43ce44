// The plain PCM format chunk in the headers of small WAV files.
#include "plain_wav_output.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// Sizes of the chunk's body, without the 8 bytes of its name and size. The difference of 24 bytes
// is exactly what the JUNK chunk fills.
constexpr std::uint32_t PLAIN_FORMAT_BYTES = 16;
constexpr std::uint32_t EXTENSIBLE_FORMAT_BYTES = 40;
// The sub-format of integer PCM: 00000001-0000-0010-8000-00aa00389b71.
constexpr std::uint8_t PCM_SUBFORMAT[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads a little-endian number of up to 4 bytes, highest byte first: the bytes 28 00 00 00 (hex)
// give 40.
std::uint32_t Word(const std::uint8_t* pbyAt, int nBytes)
{
    std::uint32_t dwValue = 0;
    for (int i = nBytes - 1; i >= 0; --i) {
        dwValue = dwValue << 8 | pbyAt[i];
    }
    return dwValue;
}

void PutWord(std::uint8_t* pbyAt, std::uint32_t dwValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) {
        pbyAt[i] = static_cast<std::uint8_t>(dwValue >> (8 * i));
    }
}

}  // namespace

CPlainWavOutput::CPlainWavOutput(std::unique_ptr<CByteOutput> pOutput) : m_pOutput(std::move(pOutput)) {}

// Takes over the wrapped output's error unless one is already held, and returns false to end the
// "|| Failed()" of each call.
bool CPlainWavOutput::Failed()
{
    if (m_strError.empty()) {
        m_strError = m_pOutput->Error();
    }
    return false;
}

bool CPlainWavOutput::MakePlain(std::uint8_t* pbyHeader, std::size_t nBytes)
{
    // An RF64 header begins with other letters and so leaves here unchanged.
    if (nBytes < 12 || std::memcmp(pbyHeader, "RIFF", 4) != 0 || std::memcmp(pbyHeader + 8, "WAVE", 4) != 0) {
        return false;
    }
    for (std::size_t nAt = 12; nAt + 8 <= nBytes;) {
        const std::uint32_t dwSize = Word(pbyHeader + nAt + 4, 4);
        std::uint8_t* pbyBody = pbyHeader + nAt + 8;
        // The samples begin here, so a format chunk can no longer come before them.
        if (std::memcmp(pbyHeader + nAt, "data", 4) == 0) {
            return false;
        }
        if (std::memcmp(pbyHeader + nAt, "fmt ", 4) != 0) {
            // Chunks are padded to an even length: a body of 5 bytes moves the position on by 8 +
            // 5 + 1 = 14.
            nAt += 8 + dwSize + (dwSize & 1);
            continue;
        }
        // The size is tested before the body is read, and the condition below tests bExtensible
        // first, so the fields up to byte 40 are read only when they lie inside the buffer.
        const bool bExtensible = dwSize == EXTENSIBLE_FORMAT_BYTES && nAt + 8 + dwSize <= nBytes &&
                                 Word(pbyBody, 2) == WAVE_FORMAT_EXTENSIBLE;
        // Channels 1-2, bits 8 or 16, every bit valid, integer PCM: what the plain chunk says.
        if (!bExtensible || Word(pbyBody + 2, 2) > 2 || Word(pbyBody + 14, 2) > 16 ||
            Word(pbyBody + 18, 2) != Word(pbyBody + 14, 2) ||
            std::memcmp(pbyBody + 24, PCM_SUBFORMAT, sizeof(PCM_SUBFORMAT)) != 0) {
            return false;
        }
        // Only the size and the format tag change. Channels, rates, block size and bits stand at
        // the same places in both forms and stay as they are.
        PutWord(pbyHeader + nAt + 4, PLAIN_FORMAT_BYTES, 4);
        PutWord(pbyBody, WAVE_FORMAT_PCM, 2);
        // 16 bytes of format, 8 of JUNK name and size and 16 zeros make up the old 40, so the
        // chunks after it keep their offsets.
        std::uint8_t* pbyJunk = pbyBody + PLAIN_FORMAT_BYTES;
        std::memcpy(pbyJunk, "JUNK", 4);
        PutWord(pbyJunk + 4, EXTENSIBLE_FORMAT_BYTES - PLAIN_FORMAT_BYTES - 8, 4);
        std::memset(pbyJunk + 8, 0, EXTENSIBLE_FORMAT_BYTES - PLAIN_FORMAT_BYTES - 8);
        return true;
    }
    return false;
}

bool CPlainWavOutput::Write(const void* pData, std::size_t nBytes)
{
    // The writer puts its whole header out in one piece at the start of the file.
    if (m_pOutput->Position() == 0 && nBytes >= 12 && std::memcmp(pData, "RIFF", 4) == 0) {
        // A copy, since the caller's data is const. The result of MakePlain is not needed: a
        // header it does not change is written as it came. A header rewritten after a seek back to
        // 0 passes here again.
        std::vector<std::uint8_t> vecHeader(static_cast<const std::uint8_t*>(pData),
                                            static_cast<const std::uint8_t*>(pData) + nBytes);
        MakePlain(vecHeader.data(), vecHeader.size());
        return m_pOutput->Write(vecHeader.data(), vecHeader.size()) || Failed();
    }
    return m_pOutput->Write(pData, nBytes) || Failed();
}
