// One audio file of the card's samples, written with libsndfile over a CByteOutput.
#include "audio_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sndfile.h>

#include "capture_time.h"
#include "plain_wav_output.h"
#include "tool_version.h"

namespace {

// What a header may take beside the samples (format, broadcast-WAV chunk, padding), generously.
constexpr std::uint64_t HEADER_BYTES_MAX = 64 * 1024;
// The largest value a 32-bit size field can hold, 4294967295. ChooseContainer compares a file's
// size bound with this less HEADER_BYTES_MAX.
constexpr std::uint64_t RIFF_BYTES_MAX = 0xFFFFFFFFu;  // the RIFF size field: 32 bits
constexpr std::size_t FLAC_CHANNELS_MAX = 8;

// libsndfile's virtual I/O on a CByteOutput. It writes only; a read reports the end.
CByteOutput& OutputOf(void* pUser) { return *static_cast<CByteOutput*>(pUser); }

sf_count_t VioLength(void* pUser) { return static_cast<sf_count_t>(OutputOf(pUser).Length()); }

// Turns libsndfile's relative seeks into the absolute position CByteOutput takes. With a length of
// 100, an offset of -4 from SEEK_END gives 96. A whence other than SEEK_CUR or SEEK_END counts
// from the start. A negative target is refused before the cast, which would otherwise turn it into
// a huge unsigned position.
sf_count_t VioSeek(sf_count_t llOffset, int nWhence, void* pUser)
{
    CByteOutput& output = OutputOf(pUser);
    const sf_count_t llBase = nWhence == SEEK_CUR   ? static_cast<sf_count_t>(output.Position())
                              : nWhence == SEEK_END ? static_cast<sf_count_t>(output.Length())
                                                    : 0;
    const sf_count_t llTarget = llBase + llOffset;
    if (llTarget < 0 || !output.Seek(static_cast<std::uint64_t>(llTarget))) {
        return -1;
    }
    return llTarget;
}

sf_count_t VioRead(void*, sf_count_t, void*) { return 0; }

sf_count_t VioWrite(const void* pData, sf_count_t llBytes, void* pUser)
{
    // A failed write reports 0 bytes, so libsndfile sees a short write. The reason stays in the
    // output's Error(), where CAudioFile::Fail picks it up.
    return OutputOf(pUser).Write(pData, static_cast<std::size_t>(llBytes)) ? llBytes : 0;
}

sf_count_t VioTell(void* pUser) { return static_cast<sf_count_t>(OutputOf(pUser).Position()); }

// The order is that of SF_VIRTUAL_IO's members: length, seek, read, write, tell. Each callback
// gets the CByteOutput through the user pointer, so one table serves every file.
SF_VIRTUAL_IO g_VirtualIo = {VioLength, VioSeek, VioRead, VioWrite, VioTell};

// The libsndfile format word, with whether samples must go in through sf_write_short (bShorts) or
// can go in as raw bytes.
struct SNDFILE_FORMAT {
    int nFormat;
    bool bShorts;
};

// Depths other than 8 are treated as 16 here, so callers must keep to those two.
SNDFILE_FORMAT SndfileFormat(EContainer eContainer, std::uint32_t dwBitsPerSample)
{
    const bool b8 = dwBitsPerSample == 8;
    // The card's bytes go in unchanged where the container stores them as they are.
    switch (eContainer) {
    case EContainer::Wav:
        return {SF_FORMAT_WAV | (b8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16), false};
    case EContainer::Rf64Auto:
    case EContainer::Rf64:
        return {SF_FORMAT_RF64 | (b8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16), false};
    case EContainer::W64:
        return {SF_FORMAT_W64 | (b8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16), false};
    case EContainer::Flac:
        // FLAC is compressed, so raw bytes cannot be passed through; the encoder takes values at
        // either depth.
        return {SF_FORMAT_FLAC | (b8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16), true};
    case EContainer::Caf:
        // CAF's 8-bit samples are signed.
        return b8 ? SNDFILE_FORMAT{SF_FORMAT_CAF | SF_FORMAT_PCM_S8, true}
                  : SNDFILE_FORMAT{SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, false};
    }
    // Reached only by a value outside the enum. The zero format then fails sf_format_check in
    // OpenAt.
    return {0, false};
}

bool HasBroadcastChunk(EContainer eContainer)
{
    return eContainer == EContainer::Wav || eContainer == EContainer::Rf64Auto || eContainer == EContainer::Rf64;
}

// Copies text into a fixed field of the chunk, cut to fit.
template <std::size_t N>
void SetField(char (&szField)[N], const std::string& strText)
{
    // No terminator is added: a 10-character date fills its 10-byte field completely. Shorter text
    // relies on the caller having zeroed the structure.
    std::memcpy(szField, strText.data(), std::min(N, strText.size()));
}

}  // namespace

EContainer ChooseContainer(EFileFormat eFormat, std::optional<std::uint64_t> optMaxDataBytes)
{
    switch (eFormat) {
    case EFileFormat::Wav:
        // The limit is 4294967295 - 65536 = 4294901759 bytes of samples. One byte more, or no
        // bound at all, gives Rf64Auto.
        return optMaxDataBytes && *optMaxDataBytes <= RIFF_BYTES_MAX - HEADER_BYTES_MAX ? EContainer::Wav
                                                                                        : EContainer::Rf64Auto;
    case EFileFormat::Rf64:
        return EContainer::Rf64;
    case EFileFormat::W64:
        return EContainer::W64;
    case EFileFormat::Flac:
        return EContainer::Flac;
    // Raw has no EContainer value and ends at the same return as CAF, so the result says nothing
    // about a raw file.
    case EFileFormat::Caf:
    case EFileFormat::Raw:
        break;
    }
    return EContainer::Caf;
}

std::string FormatRefusal(EFileFormat eFormat, std::size_t nChannels)
{
    if (eFormat == EFileFormat::Flac && nChannels > FLAC_CHANNELS_MAX) {
        return "FLAC holds at most " + std::to_string(FLAC_CHANNELS_MAX) + " channels, and one interleaved file of these " +
               "has " + std::to_string(nChannels) + ": write one file per channel (without --interleave) or " +
               "choose another --format";
    }
    return {};
}

const char* FormatExtension(EFileFormat eFormat)
{
    switch (eFormat) {
    case EFileFormat::Wav:
        return ".wav";
    case EFileFormat::Rf64:
        return ".rf64";
    case EFileFormat::W64:
        return ".w64";
    case EFileFormat::Flac:
        return ".flac";
    case EFileFormat::Caf:
        return ".caf";
    case EFileFormat::Raw:
        break;
    }
    return ".raw";
}

CAudioFile::CAudioFile()
    : m_pFlac(nullptr), m_pFile(nullptr), m_Format{}, m_nFrameBytes(0), m_bShorts(false), m_nPendingCapacity(0),
      m_nPending(0), m_nShorts(0), m_qwFrames(0), m_qwFramesWritten(0)
{
}

// The result of Close is lost here; an owner that must know whether the file was completed calls
// Close itself first.
CAudioFile::~CAudioFile() { Close(); }

// Keeps only the first failure, since later ones usually follow from it. A recorded error also
// makes Room, Write and Refresh refuse from then on. The result is false in every case, so callers
// can return it directly.
bool CAudioFile::Fail(const std::string& strReason)
{
    if (m_strError.empty()) {
        // The output knows why a write failed; libsndfile only that it did.
        m_strError = m_pOutput && !m_pOutput->Error().empty() ? m_pOutput->Error() : m_strName + ": " + strReason;
    }
    return false;
}

bool CAudioFile::Open(std::unique_ptr<CByteOutput> pOutput, const std::string& strName,
                      const AUDIO_FILE_FORMAT& format, std::int64_t llStartNs, const std::string& strDescription,
                      std::size_t nPendingBytes)
{
    if (llStartNs == 0) {
        return OpenAt(std::move(pOutput), strName, format, nullptr, strDescription, nPendingBytes);
    }
    // The sample rate is needed because the broadcast time counts samples since midnight, not
    // seconds.
    const BROADCAST_TIME start = LocalBroadcastTime(llStartNs, format.dwSampleFreq);
    return OpenAt(std::move(pOutput), strName, format, &start, strDescription, nPendingBytes);
}

bool CAudioFile::Open(std::unique_ptr<CByteOutput> pOutput, const std::string& strName,
                      const AUDIO_FILE_FORMAT& format, const BROADCAST_TIME& start, const std::string& strDescription,
                      std::size_t nPendingBytes)
{
    return OpenAt(std::move(pOutput), strName, format, &start, strDescription, nPendingBytes);
}

bool CAudioFile::OpenAt(std::unique_ptr<CByteOutput> pOutput, const std::string& strName,
                        const AUDIO_FILE_FORMAT& format, const BROADCAST_TIME* pStart, const std::string& strDescription,
                        std::size_t nPendingBytes)
{
    // Wrappers go between libsndfile and the real output, each owning the one beneath. m_pFlac is
    // taken before the move and stays valid because m_pOutput then owns the same object.
    if (format.eContainer == EContainer::Flac) {
        auto pFlac = std::make_unique<CFlacOutput>(std::move(pOutput));
        m_pFlac = pFlac.get();
        pOutput = std::move(pFlac);
    } else if (format.eContainer == EContainer::Rf64Auto && format.dwChannels <= 2) {
        pOutput = std::make_unique<CPlainWavOutput>(std::move(pOutput));
    }
    // Output and name are stored before the first check that can fail, because Fail reads both.
    m_pOutput = std::move(pOutput);
    m_strName = strName;
    m_Format = format;
    const SNDFILE_FORMAT sndfile = SndfileFormat(format.eContainer, format.dwBitsPerSample);
    m_bShorts = sndfile.bShorts;
    m_nFrameBytes = static_cast<std::size_t>(format.dwBitsPerSample / 8) * format.dwChannels;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.dwSampleFreq);
    info.channels = static_cast<int>(format.dwChannels);
    info.format = sndfile.nFormat;
    // A zero frame size (no channels, or fewer than 8 bits) must stop here, because the block size
    // below is computed modulo m_nFrameBytes. A rate above 0x7FFFFFFF does not fit libsndfile's
    // int.
    if (m_nFrameBytes == 0 || format.dwSampleFreq > 0x7FFFFFFF || !sf_format_check(&info)) {
        return Fail("no such file can hold " + std::to_string(format.dwChannels) + " channel(s) at " +
                    std::to_string(format.dwSampleFreq) + " Hz, " + std::to_string(format.dwBitsPerSample) + " bits");
    }
    // libsndfile keeps the output pointer and calls back through it until sf_close, so m_pOutput
    // must outlive m_pFile.
    m_pFile = sf_open_virtual(&g_VirtualIo, SFM_WRITE, &info, m_pOutput.get());
    if (m_pFile == nullptr) {
        return Fail(sf_strerror(nullptr));
    }
    // Both this switch and the broadcast chunk have to be set before any samples are written. A
    // failure here leaves m_pFile open, for Close to release.
    if (format.eContainer == EContainer::Rf64Auto && sf_command(m_pFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) != SF_TRUE) {
        return Fail("the RF64 writer does not switch to WAV by itself");
    }
    if (pStart != nullptr && HasBroadcastChunk(format.eContainer) && !SetBroadcastInfo(*pStart, strDescription)) {
        return Fail("the broadcast-WAV chunk was refused");
    }
    // Left uninitialised: only what is filled is written, and pages never filled are never
    // touched (a block holds two seconds, a refresh every second empties it).
    m_nPendingCapacity = std::max(m_nFrameBytes, nPendingBytes - nPendingBytes % m_nFrameBytes);
    // The capacity is a whole number of frames and at least one: with 4-byte frames, a request for
    // 1003 bytes gives 1000, and one for 3 gives 4.
    m_pbyPending = std::make_unique_for_overwrite<std::uint8_t[]>(m_nPendingCapacity);
    m_nPending = 0;
    if (m_bShorts) {
        // One value per sample, so a full pending block converts in a single pass: 1000 bytes need
        // 500 values at 16 bits, or 1000 at 8 bits.
        m_nShorts = m_nPendingCapacity / (format.dwBitsPerSample / 8);
        m_psShorts = std::make_unique_for_overwrite<short[]>(m_nShorts);
    }
    m_qwFrames = 0;
    return true;
}

bool CAudioFile::SetBroadcastInfo(const BROADCAST_TIME& time, const std::string& strDescription)
{
    SF_BROADCAST_INFO bext{};
    SetField(bext.description, strDescription);
    SetField(bext.originator, "audcap " + ToolVersion());
    SetField(bext.origination_date, time.szDate);
    SetField(bext.origination_time, time.szTime);
    // The 64-bit count is split into two 32-bit halves. At 96000 Hz, 13:00 is sample 4492800000,
    // stored as high 1 and low 197832704.
    bext.time_reference_low = static_cast<std::uint32_t>(time.qwSamplesSinceMidnight);
    bext.time_reference_high = static_cast<std::uint32_t>(time.qwSamplesSinceMidnight >> 32);
    return sf_command(m_pFile, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext)) == SF_TRUE;
}

// Takes whole frames only. In the conversion loop a trailing odd byte of a 16-bit sample would
// never be used up, and the loop would not end.
bool CAudioFile::WriteOut(const std::uint8_t* pbySamples, std::size_t nBytes)
{
    if (!m_bShorts) {
        // sf_write_raw counts bytes, while sf_write_short below counts single values, not frames.
        if (sf_write_raw(m_pFile, pbySamples, static_cast<sf_count_t>(nBytes)) != static_cast<sf_count_t>(nBytes)) {
            return Fail(sf_strerror(m_pFile));
        }
        m_qwFramesWritten += nBytes / m_nFrameBytes;
        return true;
    }
    const bool b8 = m_Format.dwBitsPerSample == 8;
    const std::size_t nSampleBytes = b8 ? 1 : 2;
    while (nBytes != 0) {
        const std::size_t nValues = std::min(m_nShorts, nBytes / nSampleBytes);
        // At 8 bits, 0 becomes -32768, 128 becomes 0 and 255 becomes 32512; the encoder keeps the
        // upper byte, giving -128, 0 and 127. At 16 bits, the bytes 0x34 0x12 become 0x1234.
        for (std::size_t i = 0; i < nValues; ++i) {
            // Unsigned 8-bit around 128 to a signed 16-bit value, or 16-bit little-endian as it is.
            m_psShorts[i] = b8 ? static_cast<short>((pbySamples[i] - 128) * 256)
                               : static_cast<short>(pbySamples[2 * i] | pbySamples[2 * i + 1] << 8);
        }
        if (sf_write_short(m_pFile, m_psShorts.get(), static_cast<sf_count_t>(nValues)) !=
            static_cast<sf_count_t>(nValues)) {
            return Fail(sf_strerror(m_pFile));
        }
        pbySamples += nValues * nSampleBytes;
        nBytes -= nValues * nSampleBytes;
        m_qwFramesWritten += nValues * nSampleBytes / m_nFrameBytes;
    }
    return true;
}

bool CAudioFile::FlushPending()
{
    if (m_nPending == 0) {
        return true;
    }
    const std::size_t nBytes = m_nPending;
    // The block counts as empty even if the write fails, so the same bytes are never handed over
    // twice.
    m_nPending = 0;
    return WriteOut(m_pbyPending.get(), nBytes);
}

std::uint8_t* CAudioFile::Room(std::size_t nBytes)
{
    // With a capacity of 1000 and 900 bytes pending, asking for 200 writes out the 900 and returns
    // the start of the block. m_nPending does not move until Commit, so the pointer is good only
    // until the next call that adds to or flushes the block.
    if (m_pFile == nullptr || !m_strError.empty() || nBytes > m_nPendingCapacity ||
        (m_nPending + nBytes > m_nPendingCapacity && !FlushPending())) {
        return nullptr;
    }
    return m_pbyPending.get() + m_nPending;
}

void CAudioFile::Commit(std::size_t nBytes)
{
    // nBytes should be whole frames, as the division drops any remainder from the frame count.
    m_nPending += nBytes;
    m_qwFrames += nBytes / m_nFrameBytes;
}

bool CAudioFile::Write(const std::uint8_t* pbySamples, std::size_t nBytes)
{
    if (m_pFile == nullptr || !m_strError.empty()) {
        return false;
    }
    // Counted before anything is written, so after a failure Frames() can exceed FramesWritten().
    m_qwFrames += nBytes / m_nFrameBytes;
    // Pending samples go out first to keep the order. With a capacity of 1000 and 600 pending, 500
    // more bytes are copied into the emptied block, while 1500 skip it and are written directly.
    if (m_nPending + nBytes > m_nPendingCapacity) {
        if (!FlushPending()) {
            return false;
        }
        if (nBytes >= m_nPendingCapacity) {
            return WriteOut(pbySamples, nBytes);
        }
    }
    std::memcpy(m_pbyPending.get() + m_nPending, pbySamples, nBytes);
    m_nPending += nBytes;
    return true;
}

bool CAudioFile::Refresh()
{
    if (m_pFile == nullptr || !m_strError.empty() || !FlushPending()) {
        return false;
    }
    // Comes after the flush so that the header covers those samples. The command's result is not
    // used; a failed header write shows in the output's Error(), checked below.
    sf_command(m_pFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (m_pFlac != nullptr) {
        m_pFlac->WriteSampleCount();
    }
    return m_pOutput->Error().empty() || Fail("header");
}

bool CAudioFile::Close()
{
    // Covers a second call and a file that never opened: the result is whatever was recorded
    // earlier.
    if (m_pFile == nullptr) {
        return m_strError.empty();
    }
    // After a failure the pending samples are dropped, but the handle and the output are still
    // closed below.
    if (m_strError.empty()) {
        FlushPending();
    }
    SNDFILE* pFile = m_pFile;
    m_pFile = nullptr;
    // sf_close may still write the remaining data and the final header through the callbacks, so
    // the output is closed only afterwards.
    if (sf_close(pFile) != 0) {
        Fail("the file could not be completed");
    }
    if (!m_pOutput->Close()) {
        Fail("close");
    }
    return m_strError.empty();
}
