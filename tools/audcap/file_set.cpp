// The files of a capture, per channel or interleaved, in segments.
#include "file_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file_output.h"

namespace {

// The pending block of a file: two seconds of its audio, so that the refresh every second
// empties it before it fills, within bounds for very small and very wide files.
constexpr double PENDING_SECONDS = 2.0;
constexpr std::size_t PENDING_BYTES_MIN = 16 * 1024;
constexpr std::size_t PENDING_BYTES_MAX = 4 * 1024 * 1024;
// A later segment's name that is taken gets _1, _2 ... up to this.
constexpr int NAME_SUFFIXES_MAX = 1000;
constexpr std::int64_t NS_PER_SECOND = 1000000000;

// One channel's samples out of nFrames interleaved frames, packed. The sample size is known
// here and the stride is a local, so the loop is a load and a store per sample, unrolled;
// members would be reloaded at every store, which may alias them. (Frames come here only
// where the stream's read apart cannot put them: a segment's first frames and the silence in
// place of dropped ones.)
template <std::size_t SAMPLE_BYTES>
void GatherSamples(std::uint8_t* pbyOut, const std::uint8_t* pbyIn, std::size_t nFrameBytes, std::size_t nFrames)
{
#pragma GCC unroll 8
    // With four 16-bit channels a frame is 8 bytes; channel 2 starts at byte 4, so its samples
    // come from bytes 4, 12, 20 and go to 0, 2, 4.
    for (std::size_t f = 0; f < nFrames; ++f) {
        std::memcpy(pbyOut + f * SAMPLE_BYTES, pbyIn + f * nFrameBytes, SAMPLE_BYTES);
    }
}

std::string ChannelText(const CAPTURE_CHANNEL& channel)
{
    return "b" + std::to_string(channel.dwBoard) + "c" + std::to_string(channel.dwChannel);
}

}  // namespace

// The sizes are computed from m_Layout, since the parameter has been moved from, and rely on the
// members' declaration order. Four channels of 16 bits give 2 bytes a sample and 8 a frame.
CFileSet::CFileSet(FILE_SET_LAYOUT layout, FN_FINISHED fnFinished)
    : m_Layout(std::move(layout)), m_fnFinished(std::move(fnFinished)), m_nSampleBytes(m_Layout.Format.dwBitsPerSample / 8),
      m_nFrameBytes(m_nSampleBytes * m_Layout.vecChannels.size()), m_vecRoom(m_Layout.vecChannels.size(), nullptr),
      m_qwFrames(0), m_qwSegment(0), m_qwSinceRefresh(0)
{
    std::string strIgnored;
    m_Pattern.Parse(m_Layout.strPattern, strIgnored);  // checked with the options
}

// Files still open are completed and reported here too, so whatever the callback uses must outlive
// this object.
CFileSet::~CFileSet() { Finish(); }

// The first reason stays. Once it is set, Write and Room take no more frames.
bool CFileSet::Fail(const std::string& strReason)
{
    if (m_strError.empty()) {
        m_strError = strReason;
    }
    return false;
}

bool CFileSet::Prepare()
{
    std::error_code error;
    std::filesystem::create_directories(m_Layout.strFolder, error);
    return !error || Fail(m_Layout.strFolder + ": " + error.message());
}

std::unique_ptr<CFileOutput> CFileSet::CreateOutput(const std::string& strBase, std::string& strPath)
{
    const char* pszExtension = FormatExtension(m_Layout.eFormat);
    auto pOutput = std::make_unique<CFileOutput>();
    strPath = strBase + pszExtension;
    // Segment 0 replaces an existing file, so Exists can come back only in later segments.
    CFileOutput::ECreate eCreate = pOutput->Create(strPath, m_qwSegment == 0);
    // Tries base_1 to base_1000. Each attempt creates exclusively, so a file that appears in the
    // meantime is passed over, not overwritten.
    for (int nSuffix = 1; eCreate == CFileOutput::ECreate::Exists && nSuffix <= NAME_SUFFIXES_MAX; ++nSuffix) {
        strPath = strBase + "_" + std::to_string(nSuffix) + pszExtension;
        eCreate = pOutput->Create(strPath, false);
    }
    if (eCreate != CFileOutput::ECreate::Created) {
        Fail(eCreate == CFileOutput::ECreate::Exists ? strPath + ": every name of the segment is taken" : pOutput->Error());
        return nullptr;
    }
    return pOutput;
}

bool CFileSet::OpenFile(const std::optional<CAPTURE_CHANNEL>& optChannel, std::int64_t llStartNs)
{
    const std::uint32_t dwChannels = optChannel ? 1 : static_cast<std::uint32_t>(m_Layout.vecChannels.size());
    const std::size_t nFileFrameBytes = m_nSampleBytes * dwChannels;
    // The most frames this file can get is the smaller of the two limits: a segment of 1000 in a
    // capture of 600 gives 600. With neither limit it stays empty, and the container is chosen
    // without a known size.
    std::optional<std::uint64_t> optMaxFrames = m_Layout.optTotalFrames;
    if (m_Layout.optSegmentFrames) {
        optMaxFrames = std::min(*m_Layout.optSegmentFrames, optMaxFrames.value_or(*m_Layout.optSegmentFrames));
    }
    std::optional<std::uint64_t> optMaxDataBytes;
    if (optMaxFrames) {
        optMaxDataBytes = *optMaxFrames * nFileFrameBytes;
    }
    const AUDIO_FILE_FORMAT format{ChooseContainer(m_Layout.eFormat, optMaxDataBytes), m_Layout.Format.dwSampleFreq,
                                   m_Layout.Format.dwBitsPerSample, dwChannels};

    // An interleaved file belongs to no single channel, so its name is expanded with board 0 and
    // channel 0.
    const std::string strBase =
        (std::filesystem::path(m_Layout.strFolder) /
         m_Pattern.Expand(optChannel ? optChannel->dwBoard : 0, optChannel ? optChannel->dwChannel : 0, llStartNs,
                          m_qwSegment))
            .string();
    std::string strPath;
    std::unique_ptr<CFileOutput> pOutput = CreateOutput(strBase, strPath);
    if (!pOutput) {
        return false;
    }

    std::string strDescription;
    if (optChannel) {
        strDescription = "board " + std::to_string(optChannel->dwBoard) + " channel " + std::to_string(optChannel->dwChannel);
    } else {
        strDescription = "channels";
        for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
            strDescription += " " + ChannelText(channel);
        }
    }
    // 8000 Hz with 8-bit mono needs 16000 bytes and is raised to 16384; 48000 Hz with 16-bit mono
    // gets its 192000; 64 such channels interleaved would need 12288000 and are cut to 4194304.
    const auto nPending = std::clamp(
        static_cast<std::size_t>(PENDING_SECONDS * m_Layout.Format.dwSampleFreq) * nFileFrameBytes, PENDING_BYTES_MIN,
        PENDING_BYTES_MAX);
    auto pFile = std::make_unique<CAudioFile>();
    if (!pFile->Open(std::move(pOutput), strPath, format, llStartNs, strDescription, nPending)) {
        return Fail(pFile->Error());
    }
    // Added only once the file is open. The current m_qwFrames becomes its first frame, from which
    // SegmentLeft measures; the frame count stays 0 until CloseSegment fills it in.
    m_vecOpen.push_back({std::move(pFile), WRITTEN_FILE{strPath, optChannel, m_qwSegment, m_qwFrames, 0, llStartNs}});
    return true;
}

// Opens the files in frame order, because WriteToFiles and Room match m_vecOpen[c] to channel c by
// position. If one fails, those already opened stay in the list for Finish to close.
bool CFileSet::OpenSegment(std::int64_t llStartNs)
{
    if (m_Layout.bInterleave) {
        return OpenFile(std::nullopt, llStartNs);
    }
    for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
        if (!OpenFile(channel, llStartNs)) {
            return false;
        }
    }
    return true;
}

bool CFileSet::CloseSegment()
{
    bool bClosed = true;
    for (OPEN_FILE& open : m_vecOpen) {
        // One failure does not stop the others from being closed, but a file that failed is not
        // reported as finished.
        if (!open.pFile->Close()) {
            bClosed = Fail(open.pFile->Error());
            continue;
        }
        open.Written.qwFrames = open.pFile->Frames();
        if (m_fnFinished) {
            m_fnFinished(open.Written);
        }
    }
    // The empty list is what tells Write to open the next segment when more frames come.
    m_vecOpen.clear();
    ++m_qwSegment;
    return bClosed;
}

bool CFileSet::WriteToFiles(const std::uint8_t* pbyFrames, std::uint32_t dwFrames)
{
    if (m_Layout.bInterleave) {
        CAudioFile& file = *m_vecOpen.front().pFile;
        return file.Write(pbyFrames, static_cast<std::size_t>(dwFrames) * m_nFrameBytes) || Fail(file.Error());
    }
    // Each channel's samples straight into its file's pending block, as many at a time as fit.
    const std::size_t nPieceFrames = m_vecOpen.front().pFile->PendingCapacity() / m_nSampleBytes;
    for (std::size_t c = 0; c < m_vecOpen.size(); ++c) {
        CAudioFile& file = *m_vecOpen[c].pFile;
        const std::uint8_t* pbyIn = pbyFrames + c * m_nSampleBytes;
        // With room for 8192 frames, 20000 frames go in pieces of 8192, 8192 and 3616.
        for (std::size_t nDone = 0; nDone < dwFrames;) {
            const std::size_t nFrames = std::min<std::size_t>(nPieceFrames, dwFrames - nDone);
            std::uint8_t* pbyRoom = file.Room(nFrames * m_nSampleBytes);
            if (pbyRoom == nullptr) {
                return Fail(file.Error());
            }
            // Every size other than 1 takes the two-byte path, so the format has to be 8 or 16
            // bits.
            if (m_nSampleBytes == 1) {
                GatherSamples<1>(pbyRoom, pbyIn + nDone * m_nFrameBytes, m_nFrameBytes, nFrames);
            } else {
                GatherSamples<2>(pbyRoom, pbyIn + nDone * m_nFrameBytes, m_nFrameBytes, nFrames);
            }
            file.Commit(nFrames * m_nSampleBytes);
            nDone += nFrames;
        }
    }
    return true;
}

// With a segment length set, a file must be open. A segment of 1000 that began at frame 2000 has
// 700 left at frame 2300. Without one the largest value is returned, which never limits a piece.
std::uint64_t CFileSet::SegmentLeft() const
{
    return m_Layout.optSegmentFrames
               ? *m_Layout.optSegmentFrames - (m_qwFrames - m_vecOpen.front().Written.qwFirstFrame)
               : ~std::uint64_t{0};
}

bool CFileSet::Count(std::uint64_t qwFrames)
{
    // Must be worked out before m_qwFrames moves on. Equality is enough because callers never
    // count more than SegmentLeft.
    const bool bSegmentEnds = SegmentLeft() == qwFrames;
    m_qwFrames += qwFrames;
    m_qwSinceRefresh += qwFrames;
    if (bSegmentEnds) {
        m_qwSinceRefresh = 0;
        return CloseSegment();
    }
    // One second is as many frames as the sample rate, 48000 at 48 kHz. A piece longer than that
    // still causes a single refresh.
    if (m_qwSinceRefresh >= m_Layout.Format.dwSampleFreq) {
        m_qwSinceRefresh = 0;
        for (OPEN_FILE& open : m_vecOpen) {
            if (!open.pFile->Refresh()) {
                return Fail(open.pFile->Error());
            }
        }
    }
    return true;
}

bool CFileSet::Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs)
{
    const std::uint32_t dwRate = m_Layout.Format.dwSampleFreq;
    std::uint32_t dwDone = 0;
    while (dwDone < dwFrames && m_strError.empty()) {
        // A segment that opens inside the block starts later than the block: 24000 frames in at
        // 48000 Hz adds 500000000 ns. The product fits in 64 bits for any 32-bit frame count.
        if (m_vecOpen.empty() &&
            !OpenSegment(llFirstFrameNs + static_cast<std::int64_t>(dwDone) * NS_PER_SECOND / dwRate)) {
            return false;
        }
        // Cuts the block at the segment's end: with 700 frames left of a 1000-frame segment, a
        // block of 1500 puts 700 in the old files, and the next turn opens new ones for the other
        // 800.
        const auto dwPiece = static_cast<std::uint32_t>(std::min<std::uint64_t>(dwFrames - dwDone, SegmentLeft()));
        if (!WriteToFiles(pbyFrames + static_cast<std::size_t>(dwDone) * m_nFrameBytes, dwPiece) || !Count(dwPiece)) {
            return false;
        }
        dwDone += dwPiece;
    }
    return m_strError.empty();
}

// May grant fewer frames than asked. An empty result means the frames must go through Write, or
// that an error is set.
CHANNEL_ROOM CFileSet::Room(std::uint32_t dwFrames)
{
    if (m_Layout.bInterleave || m_vecOpen.empty() || !m_strError.empty()) {
        return {};
    }
    // The files of a segment share one format and pending size, so the first one's capacity stands
    // for all.
    const auto dwRoom = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        {dwFrames, m_vecOpen.front().pFile->PendingCapacity() / m_nSampleBytes, SegmentLeft()}));
    for (std::size_t c = 0; c < m_vecOpen.size(); ++c) {
        m_vecRoom[c] = m_vecOpen[c].pFile->Room(dwRoom * m_nSampleBytes);
        if (m_vecRoom[c] == nullptr) {
            Fail(m_vecOpen[c].pFile->Error());
            return {};
        }
    }
    // Points into m_vecRoom, so the next call of Room overwrites the list.
    return {m_vecRoom.data(), dwRoom};
}

// Takes at most the frames Room granted, once they are filled in for every channel. Count may
// close the files, so pointers from Room must not be used afterwards.
bool CFileSet::Commit(std::uint32_t dwFrames)
{
    for (OPEN_FILE& open : m_vecOpen) {
        open.pFile->Commit(dwFrames * m_nSampleBytes);
    }
    return Count(dwFrames);
}

bool CFileSet::Finish()
{
    if (m_vecOpen.empty()) {
        return m_strError.empty();
    }
    // CloseSegment comes first so that files are closed even after an earlier error. A last
    // segment shorter than the set length is completed as it is, and a second call finds nothing
    // open.
    return CloseSegment() && m_strError.empty();
}
