// The files of a capture, per channel or interleaved, in segments.
#include "file_set.h"

#include <algorithm>
#include <cstring>

#include "file_output.h"

namespace {

// The pending block of a file: two seconds of its audio, so that the refresh every second
// empties it before it fills, within bounds for very small and very wide files.
constexpr double PENDING_SECONDS = 2.0;
constexpr std::size_t PENDING_BYTES_MIN = 16 * 1024;
constexpr std::size_t PENDING_BYTES_MAX = 4 * 1024 * 1024;
// A later segment's name that is taken gets _1, _2 ... up to this.
constexpr int NAME_SUFFIXES_MAX = 1000;
constexpr const char* TAKEN_TEXT = ": a file of that name exists: nothing was overwritten (--overwrite replaces it)";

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

CFileSet::CFileSet(FILE_SET_LAYOUT layout, FN_FINISHED fnFinished)
    : m_Layout(std::move(layout)), m_fnFinished(std::move(fnFinished)), m_nSampleBytes(m_Layout.Format.dwBitsPerSample / 8),
      m_nFrameBytes(m_nSampleBytes * m_Layout.vecChannels.size()), m_vecRoom(m_Layout.vecChannels.size(), nullptr),
      m_qwFrames(0), m_qwSegment(0), m_qwSinceRefresh(0), m_qwClosedFrames(0), m_nFilesKept(0),
      m_eFailure(EFileSetFailure::None)
{
    std::string strIgnored;
    m_Pattern.Parse(m_Layout.strPattern, strIgnored);  // checked with the options
}

// Files still open are completed and reported here too, so whatever the callback uses must outlive
// this object.
CFileSet::~CFileSet() { Finish(); }

bool CFileSet::Fail(const std::string& strReason, EFileSetFailure eFailure)
{
    if (m_strError.empty()) {
        m_strError = strReason;
        m_eFailure = eFailure;
    }
    return false;
}

std::vector<std::optional<CAPTURE_CHANNEL>> CFileSet::SegmentFiles() const
{
    if (m_Layout.bInterleave) {
        return {std::nullopt};
    }
    return {m_Layout.vecChannels.begin(), m_Layout.vecChannels.end()};
}

std::string CFileSet::BaseName(const std::optional<CAPTURE_CHANNEL>& optChannel, std::int64_t llStartNs) const
{
    return m_Pattern.Expand(optChannel ? optChannel->dwBoard : 0, optChannel ? optChannel->dwChannel : 0, llStartNs,
                            m_qwSegment);
}

// The files of a segment differ only in board and channel, so any start shows a clash.
bool CFileSet::CheckNames()
{
    const std::vector<std::optional<CAPTURE_CHANNEL>> vecFiles = SegmentFiles();
    std::vector<std::string> vecNames;
    for (const std::optional<CAPTURE_CHANNEL>& optChannel : vecFiles) {
        vecNames.push_back(BaseName(optChannel, 0));
    }
    for (std::size_t i = 0; i < vecNames.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (vecNames[i] != vecNames[j]) {
                continue;
            }
            const CAPTURE_CHANNEL& first = *vecFiles[j];
            const CAPTURE_CHANNEL& second = *vecFiles[i];
            const bool bBoard = first.dwBoard != second.dwBoard && !m_Pattern.Uses(CNamePattern::FIELD_BOARD);
            const bool bChannel = first.dwChannel != second.dwChannel && !m_Pattern.Uses(CNamePattern::FIELD_CHANNEL);
            return Fail("--name: '" + m_Layout.strPattern + "' gives board " + std::to_string(first.dwBoard) + " channel " +
                            std::to_string(first.dwChannel) + " and board " + std::to_string(second.dwBoard) +
                            " channel " + std::to_string(second.dwChannel) + " the same file: put " +
                            (bBoard && bChannel ? "{board} and {channel}" : bBoard ? "{board}" : "{channel}") + " in it",
                        EFileSetFailure::NamesClash);
        }
    }
    return true;
}

bool CFileSet::CheckFirstNamesFree(std::int64_t llStartNs)
{
    if (m_Layout.bOverwrite) {
        return true;
    }
    for (const std::optional<CAPTURE_CHANNEL>& optChannel : SegmentFiles()) {
        const std::string strName = BaseName(optChannel, llStartNs) + FormatExtension(m_Layout.eFormat);
        if (m_Folder.Exists(strName)) {
            return Fail(m_Folder.PathOf(strName) + TAKEN_TEXT, EFileSetFailure::NameTaken);
        }
    }
    return true;
}

bool CFileSet::Prepare()
{
    const std::string strRefusal = FormatRefusal(m_Layout.eFormat, m_Layout.bInterleave ? m_Layout.vecChannels.size() : 1);
    if (!strRefusal.empty()) {
        return Fail(strRefusal, EFileSetFailure::Format);
    }
    // Names with a start are known when the first frame is.
    return CheckNames() && (m_Folder.Open(m_Layout.strFolder) || Fail(m_Folder.Error())) &&
           (m_Pattern.Uses(CNamePattern::FIELD_START) || CheckFirstNamesFree(0));
}

std::unique_ptr<CFileOutput> CFileSet::CreateOutput(const std::string& strBase, std::string& strName)
{
    const char* pszExtension = FormatExtension(m_Layout.eFormat);
    const bool bFirst = m_qwSegment == 0;
    strName = strBase + pszExtension;
    int nFd = -1;
    COutputFolder::ECreate eCreate = m_Folder.CreateFile(strName, bFirst && m_Layout.bOverwrite, nFd);
    for (int nSuffix = 1; !bFirst && eCreate == COutputFolder::ECreate::Exists && nSuffix <= NAME_SUFFIXES_MAX; ++nSuffix) {
        strName = strBase + "_" + std::to_string(nSuffix) + pszExtension;
        eCreate = m_Folder.CreateFile(strName, false, nFd);
    }
    if (eCreate == COutputFolder::ECreate::Exists) {
        Fail(m_Folder.PathOf(strName) + (bFirst ? TAKEN_TEXT : ": every name of the segment is taken"),
             bFirst ? EFileSetFailure::NameTaken : EFileSetFailure::Files);
        return nullptr;
    }
    if (eCreate != COutputFolder::ECreate::Created) {
        Fail(m_Folder.Error());
        return nullptr;
    }
    auto pOutput = std::make_unique<CFileOutput>();
    pOutput->Adopt(nFd, m_Folder.PathOf(strName));
    return pOutput;
}

bool CFileSet::OpenFile(const std::optional<CAPTURE_CHANNEL>& optChannel, std::int64_t llStartNs,
                        const BROADCAST_TIME& start)
{
    const std::uint32_t dwChannels = optChannel ? 1 : static_cast<std::uint32_t>(m_Layout.vecChannels.size());
    const std::size_t nFileFrameBytes = m_nSampleBytes * dwChannels;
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

    std::string strName;
    std::unique_ptr<CFileOutput> pOutput = CreateOutput(BaseName(optChannel, llStartNs), strName);
    if (!pOutput) {
        return false;
    }
    m_vecOpenNames.push_back(strName);
    const std::string strPath = m_Folder.PathOf(strName);

    std::string strDescription;
    if (optChannel) {
        strDescription = "board " + std::to_string(optChannel->dwBoard) + " channel " + std::to_string(optChannel->dwChannel);
    } else {
        strDescription = "channels";
        for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
            strDescription += " " + ChannelText(channel);
        }
    }
    const auto nPending = std::clamp(
        static_cast<std::size_t>(PENDING_SECONDS * m_Layout.Format.dwSampleFreq) * nFileFrameBytes, PENDING_BYTES_MIN,
        PENDING_BYTES_MAX);
    auto pFile = std::make_unique<CAudioFile>();
    const bool bOpened = pFile->Open(std::move(pOutput), strPath, format, start, strDescription, nPending);
    m_vecOpen.push_back({std::move(pFile), WRITTEN_FILE{strPath, optChannel, m_qwSegment, m_qwFrames, 0, llStartNs}});
    return bOpened || Fail(m_vecOpen.back().pFile->Error());
}

void CFileSet::DiscardSegment()
{
    for (OPEN_FILE& open : m_vecOpen) {
        open.pFile->Close();
    }
    for (const std::string& strName : m_vecOpenNames) {
        m_Folder.Remove(strName);
    }
    m_vecOpen.clear();
    m_vecOpenNames.clear();
}

bool CFileSet::OpenSegment()
{
    const std::int64_t llStartNs = m_optTimeLine->TimeNs(m_qwFrames);
    const BROADCAST_TIME start = m_optTimeLine->Broadcast(m_qwFrames);
    // Every name looked at before any file is made, so that a refusal leaves nothing behind.
    if (m_qwSegment == 0 && !CheckFirstNamesFree(llStartNs)) {
        return false;
    }
    for (const std::optional<CAPTURE_CHANNEL>& optChannel : SegmentFiles()) {
        if (!OpenFile(optChannel, llStartNs, start)) {
            DiscardSegment();
            return false;
        }
    }
    m_nFilesKept += m_vecOpen.size();
    return true;
}

std::uint64_t CFileSet::FramesWritten() const
{
    if (m_vecOpen.empty()) {
        return m_qwClosedFrames;
    }
    std::uint64_t qwWritten = m_qwFrames;
    for (const OPEN_FILE& open : m_vecOpen) {
        qwWritten = std::min(qwWritten, open.Written.qwFirstFrame + open.pFile->FramesWritten());
    }
    return qwWritten;
}

bool CFileSet::CloseSegment()
{
    bool bClosed = true;
    for (OPEN_FILE& open : m_vecOpen) {
        open.pFile->Close();
    }
    m_qwClosedFrames = FramesWritten();
    for (OPEN_FILE& open : m_vecOpen) {
        if (!open.pFile->Close()) {
            bClosed = Fail(open.pFile->Error());
            ++m_nFilesIncomplete;
            continue;
        }
        open.Written.qwFrames = open.pFile->Frames();
        if (m_fnFinished) {
            m_fnFinished(open.Written);
        }
    }
    m_vecOpen.clear();
    m_vecOpenNames.clear();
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
    // The capture's first frame sets the time line; later writes' times are not read again,
    // so that a segment starts exactly as many samples after it as came before.
    if (!m_optTimeLine) {
        m_optTimeLine.emplace(llFirstFrameNs, m_Layout.Format.dwSampleFreq);
    }
    std::uint32_t dwDone = 0;
    while (dwDone < dwFrames && m_strError.empty()) {
        if (m_vecOpen.empty() && !OpenSegment()) {
            return false;
        }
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
