// Segment files on the clock grid, from blocks of frames.
#include "segment_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "file_output.h"
#include "output_folder.h"

namespace {

// As the recorder's files: two seconds pending, a refresh every second.
constexpr double PENDING_SECONDS = 2.0;
constexpr std::size_t PENDING_BYTES_MIN = 16 * 1024;
constexpr std::size_t PENDING_BYTES_MAX = 4 * 1024 * 1024;
constexpr int NAME_SUFFIXES_MAX = 1000;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
constexpr const char* TEMP_SUFFIX = ".part";

bool Exists(const std::string& strPath)
{
    struct stat info {};
    return lstat(strPath.c_str(), &info) == 0;
}

}  // namespace

std::uint64_t ReadBackFrames(const std::string& strPath, EFileFormat eFormat)
{
    SF_INFO info{};
    const bool bRewrite = eFormat != EFileFormat::Flac;
    SNDFILE* pFile = sf_open(strPath.c_str(), bRewrite ? SFM_RDWR : SFM_READ, &info);
    if (pFile == nullptr && bRewrite) {
        pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    }
    if (pFile == nullptr) {
        return 0;
    }
    sf_close(pFile);
    return info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
}

namespace {

// Cuts a file to its first qwFrames frames, its header brought to them; the frames it holds
// then (0 when it cannot be opened).
std::uint64_t CutFrames(const std::string& strPath, std::uint64_t qwFrames)
{
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_RDWR, &info);
    if (pFile == nullptr) {
        return 0;
    }
    sf_count_t llFrames = static_cast<sf_count_t>(qwFrames);
    if (info.frames > llFrames && sf_command(pFile, SFC_FILE_TRUNCATE, &llFrames, sizeof(llFrames)) == 0) {
        info.frames = llFrames;
    }
    sf_close(pFile);
    return info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
}

}  // namespace

CSegmentWriter::CSegmentWriter(SEGMENT_LAYOUT layout, CLogJournal& journal, FN_FINISHED fnFinished)
    : m_Layout(std::move(layout)), m_Journal(journal), m_fnFinished(std::move(fnFinished)),
      m_nSampleBytes(m_Layout.Format.dwBitsPerSample / 8)
{
}

CSegmentWriter::~CSegmentWriter() { Finish(); }

bool CSegmentWriter::OpenFile(const std::optional<CAPTURE_CHANNEL>& optChannel, const std::tm& fields,
                              unsigned nHundredths)
{
    const char* pszExtension = FormatExtension(m_Layout.eFormat);
    const std::string strBase = m_Layout.Pattern.Expand(fields, nHundredths, optChannel ? optChannel->dwBoard : 0,
                                                        optChannel ? optChannel->dwChannel : 0);
    // A name taken (a restart within the segment, a change of the local offset) gets _1, _2 ...:
    // the logger never replaces a file. The folder creates it without following a link.
    auto pOutput = std::make_unique<CFileOutput>();
    std::string strFinal;
    for (int nSuffix = 0;; ++nSuffix) {
        if (nSuffix > NAME_SUFFIXES_MAX) {
            m_strFailure = m_pFolder->PathOf(strBase + pszExtension) + ": every name of the segment is taken";
            return false;
        }
        strFinal = strBase + (nSuffix == 0 ? "" : "_" + std::to_string(nSuffix)) + pszExtension;
        if (m_pFolder->Exists(strFinal)) {
            continue;
        }
        int nFd = -1;
        const COutputFolder::ECreate eCreate = m_pFolder->CreateFile(strFinal + TEMP_SUFFIX, false, nFd);
        if (eCreate == COutputFolder::ECreate::Created) {
            pOutput->Adopt(nFd, m_pFolder->PathOf(strFinal + TEMP_SUFFIX));
            break;
        }
        if (eCreate == COutputFolder::ECreate::Failed) {
            m_strFailure = m_pFolder->Error();
            return false;
        }
    }
    strFinal = m_pFolder->PathOf(strFinal);
    std::string strDescription = "audcap log";
    std::uint32_t dwChannels = 1;
    if (optChannel) {
        strDescription += " board " + std::to_string(optChannel->dwBoard) + " channel " + std::to_string(optChannel->dwChannel);
    } else {
        dwChannels = static_cast<std::uint32_t>(m_Layout.vecChannels.size());
        for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
            strDescription += " b" + std::to_string(channel.dwBoard) + "c" + std::to_string(channel.dwChannel);
        }
    }
    const std::size_t nFrameBytes = m_nSampleBytes * dwChannels;
    const std::uint64_t qwMaxBytes = (m_qwSegEnd - m_qwSegFirst) * nFrameBytes;
    const AUDIO_FILE_FORMAT format{ChooseContainer(m_Layout.eFormat, qwMaxBytes), m_Layout.Format.dwSampleFreq,
                                   m_Layout.Format.dwBitsPerSample, dwChannels};
    const auto nPending = std::clamp(static_cast<std::size_t>(PENDING_SECONDS * m_Layout.Format.dwSampleFreq) * nFrameBytes,
                                     PENDING_BYTES_MIN, PENDING_BYTES_MAX);
    OPEN_FILE file{std::make_unique<CAudioFile>(), strFinal + TEMP_SUFFIX, strFinal, optChannel};
    const bool bOpened = file.pFile->Open(std::move(pOutput), file.strTemp, format, m_llSegStartNs, strDescription, nPending);
    if (!bOpened) {
        m_strFailure = file.pFile->Error();
    }
    // Kept even when it failed, so that FailSegment removes what it left.
    m_vecOpen.push_back(std::move(file));
    return bOpened;
}

bool CSegmentWriter::OpenSegment(std::uint64_t qwFrame, std::int64_t llFrameNs, std::int64_t llNominalNs,
                                 double dblFrameNs)
{
    // The segment ends at the first frame captured at or after the next grid instant (a frame
    // within a millionth of a frame of it counts as on it, against rounding).
    const std::int64_t llEndGridNs = m_Layout.Grid.NextAfter(llNominalNs);
    const double dblFrames = std::ceil(static_cast<double>(llEndGridNs - llFrameNs) / dblFrameNs - 1e-6);
    m_qwSegFirst = qwFrame;
    m_qwSegEnd = qwFrame + static_cast<std::uint64_t>(std::max(1.0, dblFrames));
    m_llSegStartNs = llFrameNs;
    m_llSegEndGridNs = llEndGridNs;
    m_dblFrameNs = dblFrameNs;
    m_qwSinceRefresh = 0;
    // Opened again after a failure: the folder may have been removed, and is made anew.
    if (!m_pFolder || m_bFailing) {
        auto pFolder = std::make_unique<COutputFolder>();
        if (!pFolder->Open(m_Layout.strFolder)) {
            m_strFailure = pFolder->Error();
            return false;
        }
        m_pFolder = std::move(pFolder);
    }
    const std::tm fields = m_Layout.Grid.Fields(llNominalNs);
    const auto nHundredths = static_cast<unsigned>((llNominalNs % NS_PER_SECOND + NS_PER_SECOND) % NS_PER_SECOND / 10'000'000);
    if (m_Layout.bInterleave) {
        return OpenFile(std::nullopt, fields, nHundredths);
    }
    for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
        if (!OpenFile(channel, fields, nHundredths)) {
            return false;
        }
    }
    return true;
}

void CSegmentWriter::Report(const OPEN_FILE& file, std::uint64_t qwFrames, const char* pszEnd)
{
    CJournalEvent event("segment");
    event.Add("path", file.strFinal);
    if (file.optChannel) {
        event.Add("board", file.optChannel->dwBoard).Add("channel", file.optChannel->dwChannel);
    }
    event.Add("first_frame", m_qwSegFirst).Add("frames", qwFrames).AddTime("start", m_llSegStartNs).Add("end", pszEnd);
    m_Journal.Write(event);
    if (m_fnFinished) {
        m_fnFinished({file.strFinal, file.optChannel, m_qwSegFirst, qwFrames, m_llSegStartNs, pszEnd});
    }
}

bool CSegmentWriter::CloseSegment(const char* pszEnd)
{
    if (m_vecOpen.empty()) {
        return true;
    }
    for (OPEN_FILE& file : m_vecOpen) {
        if (!file.pFile->Close()) {
            m_strFailure = file.pFile->Error();
            FailSegment(m_strFailure);
            return false;
        }
    }
    for (std::size_t i = 0; i < m_vecOpen.size(); ++i) {
        OPEN_FILE& file = m_vecOpen[i];
        // Never over a file of that name: one made meanwhile takes the name, this one the next.
        std::string strFinal = file.strFinal;
        const std::string strStem = strFinal.substr(0, strFinal.size() - std::strlen(FormatExtension(m_Layout.eFormat)));
        int nSuffix = 0;
        while (renameat2(AT_FDCWD, file.strTemp.c_str(), AT_FDCWD, strFinal.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EEXIST || ++nSuffix > NAME_SUFFIXES_MAX) {
                // The folder went away with the file in it: what it held is lost.
                m_Journal.Write(CJournalEvent("segment_lost")
                                    .Add("path", file.strTemp)
                                    .Add("reason", std::string("rename: ") + std::strerror(errno))
                                    .Add("first_frame", m_qwSegFirst)
                                    .Add("frames", file.pFile->Frames()));
                strFinal.clear();
                break;
            }
            strFinal = strStem + "_" + std::to_string(nSuffix) + FormatExtension(m_Layout.eFormat);
        }
        if (!strFinal.empty()) {
            file.strFinal = strFinal;
            Report(file, file.pFile->Frames(), pszEnd);
        }
    }
    ++m_qwSegments;
    m_vecOpen.clear();
    m_qwDurable = m_qwNext;  // the segment's files are complete, and none is open
    return true;
}

void CSegmentWriter::FailSegment(const std::string& strWhy)
{
    m_Journal.Write(CJournalEvent("write_failed").Add("reason", strWhy).Add("segment_first_frame", m_qwSegFirst));
    // What reached the disk stays, in valid files under their final names. The files end where
    // the one that reached the disk least far ends (the others are cut back to it, which a WAV
    // file allows): the frames from there on are still in memory (everything since the last
    // refresh that all files took is), so recording resumes there and nothing is lost. Only a
    // FLAC file, which cannot be cut, keeps its longer end; the others get a gap up to it.
    std::vector<std::uint64_t> vecFrames;
    for (OPEN_FILE& file : m_vecOpen) {
        file.pFile->Close();
        vecFrames.push_back(Exists(file.strTemp) ? ReadBackFrames(file.strTemp, m_Layout.eFormat) : 0);
    }
    const bool bCut = m_Layout.eFormat != EFileFormat::Flac;
    std::uint64_t qwEnd = vecFrames.empty() ? 0 : (bCut ? ~std::uint64_t{0} : 0);
    for (const std::uint64_t qwFrames : vecFrames) {
        qwEnd = bCut ? std::min(qwEnd, qwFrames) : std::max(qwEnd, qwFrames);
    }
    for (std::size_t i = 0; i < m_vecOpen.size(); ++i) {
        OPEN_FILE& file = m_vecOpen[i];
        if (bCut && vecFrames[i] > qwEnd) {
            vecFrames[i] = CutFrames(file.strTemp, qwEnd);
        }
        if (vecFrames[i] == 0) {
            unlink(file.strTemp.c_str());
        } else {
            if (renameat2(AT_FDCWD, file.strTemp.c_str(), AT_FDCWD, file.strFinal.c_str(), RENAME_NOREPLACE) != 0) {
                m_Journal.Write(CJournalEvent("segment_kept_as")
                                    .Add("path", file.strTemp)
                                    .Add("reason", std::string("rename: ") + std::strerror(errno)));
                file.strFinal = file.strTemp;
            }
            Report(file, vecFrames[i], "write_failed");
        }
        if (vecFrames[i] < qwEnd) {
            CJournalEvent gap("gap");
            if (file.optChannel) {
                gap.Add("board", file.optChannel->dwBoard).Add("channel", file.optChannel->dwChannel);
            }
            m_Journal.Write(gap.Add("first_frame", m_qwSegFirst + vecFrames[i])
                                .Add("frames", qwEnd - vecFrames[i])
                                .AddTime("start", m_llSegStartNs + static_cast<std::int64_t>(
                                                                       static_cast<double>(vecFrames[i]) * m_dblFrameNs))
                                .Add("cause", "disk"));
        }
    }
    m_vecOpen.clear();
    ++m_qwSegments;
    m_qwNext = m_qwSegFirst + qwEnd;
    m_llNextNs = m_llSegStartNs + static_cast<std::int64_t>(static_cast<double>(qwEnd) * m_dblFrameNs);
    m_bHaveNext = true;
    m_bContinuesGrid = false;
    m_bFailing = true;
}

void CSegmentWriter::NoteGap(std::uint64_t qwUpTo)
{
    ++m_qwGaps;
    m_qwGapFrames += qwUpTo - m_qwNext;
    m_Journal.Write(CJournalEvent("gap")
                        .Add("first_frame", m_qwNext)
                        .Add("frames", qwUpTo - m_qwNext)
                        .AddTime("start", m_llNextNs)
                        .Add("cause", m_bFailing ? "disk" : "capture"));
}

bool CSegmentWriter::Refresh()
{
    for (OPEN_FILE& file : m_vecOpen) {
        // Writes into a removed folder succeed and vanish with it: look for the file.
        if (!Exists(file.strTemp)) {
            m_strFailure = file.strTemp + ": the file was removed (its folder deleted?)";
            return false;
        }
        if (!file.pFile->Refresh()) {
            m_strFailure = file.pFile->Error();
            return false;
        }
    }
    m_bRefreshed = true;
    return true;
}

bool CSegmentWriter::WriteFrames(const LOG_BLOCK& block, std::uint32_t dwOffset, std::uint32_t dwFrames)
{
    const std::size_t nChannels = m_Layout.vecChannels.size();
    if (m_Layout.bInterleave) {
        const std::size_t nFrameBytes = nChannels * m_nSampleBytes;
        if (!m_vecOpen[0].pFile->Write(block.pbyData.get() + dwOffset * nFrameBytes, dwFrames * nFrameBytes)) {
            m_strFailure = m_vecOpen[0].pFile->Error();
            return false;
        }
    } else {
        for (std::size_t c = 0; c < nChannels; ++c) {
            if (!m_vecOpen[c].pFile->Write(block.Channel(c) + dwOffset * m_nSampleBytes, dwFrames * m_nSampleBytes)) {
                m_strFailure = m_vecOpen[c].pFile->Error();
                return false;
            }
        }
    }
    m_qwSinceRefresh += dwFrames;
    if (m_qwSinceRefresh >= m_Layout.Format.dwSampleFreq) {
        m_qwSinceRefresh = 0;
        return Refresh();
    }
    return true;
}

bool CSegmentWriter::Write(const LOG_BLOCK& block)
{

    const std::uint64_t qwEnd = block.qwFirstFrame + block.dwFrames;
    if (m_bHaveNext && qwEnd <= m_qwNext) {
        return true;  // written before a failure
    }
    if (!m_bFailing && m_bHaveNext && block.qwFirstFrame > m_qwNext) {
        CloseSegment("gap");
        NoteGap(block.qwFirstFrame);
        m_qwNext = block.qwFirstFrame;
        m_llNextNs = block.llFirstUtcNs;
        m_bContinuesGrid = false;
    }
    std::uint64_t qwFrame = m_bHaveNext ? std::max(m_qwNext, block.qwFirstFrame) : block.qwFirstFrame;
    while (qwFrame < qwEnd) {
        if (m_vecOpen.empty()) {
            const std::int64_t llFrameNs = block.FrameUtcNs(qwFrame);
            const std::int64_t llNominalNs = m_bContinuesGrid ? m_llSegEndGridNs : llFrameNs;
            if (!OpenSegment(qwFrame, llFrameNs, llNominalNs, block.dblFrameNs)) {
                const std::string strWhy = m_strFailure;
                for (OPEN_FILE& file : m_vecOpen) {
                    file.pFile->Close();
                    unlink(file.strTemp.c_str());
                }
                m_vecOpen.clear();
                if (!m_bFailing) {
                    m_Journal.Write(CJournalEvent("write_failed").Add("reason", strWhy).Add("segment_first_frame", qwFrame));
                }
                m_bFailing = true;
                m_bContinuesGrid = false;
                if (!m_bHaveNext) {
                    m_qwNext = qwFrame;
                    m_llNextNs = llFrameNs;
                    m_bHaveNext = true;
                }
                return false;
            }
            if (m_bHaveNext && qwFrame > m_qwNext) {
                NoteGap(qwFrame);
            }
            if (m_bFailing) {
                m_bFailing = false;
                m_Journal.Write(CJournalEvent("write_resumed").Add("first_frame", qwFrame));
            }
        }
        const auto dwOffset = static_cast<std::uint32_t>(qwFrame - block.qwFirstFrame);
        const auto dwFrames = static_cast<std::uint32_t>(std::min(qwEnd, m_qwSegEnd) - qwFrame);
        if (!WriteFrames(block, dwOffset, dwFrames)) {
            FailSegment(m_strFailure);
            return false;
        }
        qwFrame += dwFrames;
        m_qwNext = qwFrame;
        if (std::exchange(m_bRefreshed, false)) {
            m_qwDurable = qwFrame;  // every file of the segment refreshed up to here
        }
        m_llNextNs = block.FrameUtcNs(qwFrame);
        m_bHaveNext = true;
        if (qwFrame == m_qwSegEnd) {
            m_bContinuesGrid = true;
            if (!CloseSegment("complete")) {
                return false;
            }
        }
    }
    return true;
}

void CSegmentWriter::Finish() { CloseSegment("stop"); }

void CSegmentWriter::GiveUp(std::uint64_t qwUpTo)
{
    if (m_bHaveNext && qwUpTo > m_qwNext) {
        NoteGap(qwUpTo);
        m_qwNext = qwUpTo;
    }
}
