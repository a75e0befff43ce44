// Where captured blocks go: WAV files, per channel or interleaved.
#include "capture_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "audcap/audcap.h"
#include "level_meter.h"

namespace {

// How far one channel may run ahead of another in an interleaved file.
constexpr double INTERLEAVE_LAG_SECONDS = 4.0;

}  // namespace

// Trims, counts and stores blocks of audio as they arrive. Open must succeed before the first
// Write, and Close comes after the last, since no lock guards the files. WriteBlock cuts a block
// to what its channel still needs and sends it to the channel's own file, or through the
// interleaver to the single shared one. Target and kept bytes belong to the writing thread; the
// statistics, the completion flag and the failure text are shared under m_Lock, and m_EndChanged
// wakes WaitForEnd when one of the last two changes.
CCaptureWriter::CCaptureWriter(std::vector<CAPTURE_CHANNEL> vecChannels, bool bInterleave,
                               std::optional<double> optDuration)
    : m_vecChannels(std::move(vecChannels)), m_bInterleave(bInterleave), m_bComplete(false)
{
    for (const CAPTURE_CHANNEL& channel : m_vecChannels) {
        std::uint64_t qwTarget = 0;
        if (optDuration) {
            // Rounded to the nearest frame: 2.5 s at 48000 Hz is 120000 frames, which at 16 bits
            // makes a target of 240000 bytes. At least one frame is kept because a target of 0
            // means no limit, and a tiny duration would otherwise capture without end.
            const auto qwFrames = static_cast<std::uint64_t>(std::llround(*optDuration * channel.dwSampleFreq));
            qwTarget = std::max<std::uint64_t>(qwFrames, 1) * (channel.dwBitsPerSample / 8);
        }
        m_vecTargetBytes.push_back(qwTarget);
    }
    m_vecKeptBytes.assign(m_vecChannels.size(), 0);
    m_Stats.vecLevels.assign(m_vecChannels.size(), 0.0f);
    m_Stats.vecFrames.assign(m_vecChannels.size(), 0);
}

std::string CCaptureWriter::FileName(const CAPTURE_CHANNEL& channel)
{
    char szName[48];
    // Board 0, channel 3 gives "board0_ch03.wav". Both numbers are in the name so that equal
    // channel numbers on two boards do not share a file.
    std::snprintf(szName, sizeof(szName), "board%u_ch%02u.wav", static_cast<unsigned>(channel.dwBoard),
                  static_cast<unsigned>(channel.dwChannel));
    return szName;
}

bool CCaptureWriter::Open(const std::string& strFolder, std::string& strError)
{
    std::error_code error;
    // A folder that already exists is no error, and this overload reports file system trouble
    // through its argument instead of throwing.
    std::filesystem::create_directories(strFolder, error);
    if (error) {
        strError = strFolder + ": " + error.message();
        return false;
    }
    const std::filesystem::path folder(strFolder);
    if (m_bInterleave) {
        const CAPTURE_CHANNEL& first = m_vecChannels.front();
        // Checked before the file is created, so a mismatch leaves no new file behind. Comparing
        // with the first channel is enough to show that all agree; the list must not be empty.
        for (const CAPTURE_CHANNEL& channel : m_vecChannels) {
            if (channel.dwSampleFreq != first.dwSampleFreq || channel.dwBitsPerSample != first.dwBitsPerSample) {
                strError = "an interleaved file needs one format, but board " + std::to_string(channel.dwBoard) +
                           " channel " + std::to_string(channel.dwChannel) + " delivers " +
                           std::to_string(channel.dwSampleFreq) + " Hz, " + std::to_string(channel.dwBitsPerSample) +
                           " bits and board " + std::to_string(first.dwBoard) + " channel " +
                           std::to_string(first.dwChannel) + " " + std::to_string(first.dwSampleFreq) + " Hz, " +
                           std::to_string(first.dwBitsPerSample) + " bits";
                return false;
            }
        }
        auto pFile = std::make_unique<CWavWriter>();
        if (!pFile->Open((folder / INTERLEAVED_FILE_NAME).string(), first.dwSampleFreq, first.dwBitsPerSample,
                         static_cast<std::uint32_t>(m_vecChannels.size()), strError)) {
            return false;
        }
        m_vecFiles.push_back(std::move(pFile));
        const std::size_t nSampleBytes = first.dwBitsPerSample / 8;
        // The lag becomes whole samples before it becomes bytes, which keeps the limit on a sample
        // boundary: 4 s at 48000 Hz is 192000 samples, or 384000 bytes at 16 bits.
        const auto nMaxLag = static_cast<std::size_t>(INTERLEAVE_LAG_SECONDS * first.dwSampleFreq) * nSampleBytes;
        m_pInterleaver = std::make_unique<CInterleaver>(m_vecChannels.size(), nSampleBytes, nMaxLag);
        return true;
    }
    // Files are added in channel order, so a channel's index is also its file's index in
    // WriteBlock. If one cannot be opened, those before it stay in the list, where Close still
    // reaches them.
    for (const CAPTURE_CHANNEL& channel : m_vecChannels) {
        auto pFile = std::make_unique<CWavWriter>();
        if (!pFile->Open((folder / FileName(channel)).string(), channel.dwSampleFreq, channel.dwBitsPerSample, 1,
                         strError)) {
            return false;
        }
        m_vecFiles.push_back(std::move(pFile));
    }
    return true;
}

void CCaptureWriter::Fail(const std::string& strReason)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The first reason is kept, as a later one could hide the cause.
        if (!m_strFailure.empty()) {
            return;
        }
        m_strFailure = strReason;
    }
    // Notified after the lock is released, so that a woken thread can take m_Lock at once.
    m_EndChanged.notify_all();
}

bool CCaptureWriter::AllComplete() const
{
    for (std::size_t i = 0; i < m_vecChannels.size(); ++i) {
        // A channel with target 0 has no end and keeps the whole capture incomplete. No lock is
        // needed, since the writing thread alone changes the kept bytes.
        if (m_vecTargetBytes[i] == 0 || m_vecKeptBytes[i] < m_vecTargetBytes[i]) {
            return false;
        }
    }
    return true;
}

void CCaptureWriter::Write(std::size_t nIndex, const std::uint8_t* pbyData, std::size_t nBytes, std::uint32_t dwStatus)
{
    try {
        // The caller gets neither a result nor an exception from a failed write; it learns of one
        // through Failure or WaitForEnd.
        WriteBlock(nIndex, pbyData, nBytes, dwStatus);
    } catch (const std::exception& e) {
        // Out of memory for the interleaver or a buffer: end the capture with the reason.
        Fail(std::string("writing failed: ") + e.what());
    }
}

void CCaptureWriter::WriteBlock(std::size_t nIndex, const std::uint8_t* pbyData, std::size_t nBytes,
                                std::uint32_t dwStatus)
{
    const CAPTURE_CHANNEL& channel = m_vecChannels[nIndex];
    // The level covers the whole block, including any part past the duration that is not kept.
    const float fLevel = PeakLevel(pbyData, nBytes, channel.dwBitsPerSample);
    std::size_t nKeep = nBytes;
    // With a target of 240000 bytes and 238000 kept, a block of 4800 is cut to 2000. At the target
    // nKeep is 0, and later blocks only reach the statistics. Kept bytes never pass the target, so
    // the subtraction cannot wrap.
    if (m_vecTargetBytes[nIndex] != 0) {
        nKeep = static_cast<std::size_t>(
            std::min<std::uint64_t>(nKeep, m_vecTargetBytes[nIndex] - m_vecKeptBytes[nIndex]));
    }
    bool bFailed = false;
    {
        // The lock covers just this look at the failure. It must be free before the file work,
        // because Fail takes the same mutex, which is not recursive, and readers should not wait
        // for the disk.
        std::lock_guard<std::mutex> lock(m_Lock);
        bFailed = !m_strFailure.empty();
    }
    std::string strError;
    if (!bFailed && nKeep != 0 && pbyData != nullptr) {
        if (m_bInterleave) {
            if (!m_pInterleaver->Add(nIndex, pbyData, nKeep)) {
                Fail("the channels' blocks do not line up for one interleaved file: board " +
                     std::to_string(channel.dwBoard) + " channel " + std::to_string(channel.dwChannel) +
                     " runs more than " + std::to_string(static_cast<int>(INTERLEAVE_LAG_SECONDS)) +
                     " s ahead; capture without --interleave");
            } else if (m_pInterleaver->TakeFrames(m_vecFrames) != 0 &&
                       !m_vecFiles[0]->Write(m_vecFrames.data(), m_vecFrames.size(), strError)) {
                Fail(strError);
            }
        } else if (!m_vecFiles[nIndex]->Write(pbyData, nKeep, strError)) {
            Fail(strError);
        }
        m_vecKeptBytes[nIndex] += nKeep;
    }
    const bool bComplete = AllComplete();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Stats.qwRecords;
        // Bytes count the block as received, while vecFrames below counts what is kept. A block of
        // 4800 bytes cut to 2000 still adds 4800 here.
        m_Stats.qwBytes += nBytes;
        m_Stats.qwRestarted += dwStatus == CAPTURE_STATUS_RESTARTED ? 1 : 0;
        m_Stats.qwNotices += dwStatus == CAPTURE_STATUS_NOTICE ? 1 : 0;
        m_Stats.vecLevels[nIndex] = fLevel;
        m_Stats.vecFrames[nIndex] = m_vecKeptBytes[nIndex] / (channel.dwBitsPerSample / 8);
        // Waiters are woken only when the flag changes. Kept bytes never go down, so that happens
        // at most once in a capture.
        if (bComplete == m_bComplete) {
            return;
        }
        m_bComplete = bComplete;
    }
    m_EndChanged.notify_all();
}

bool CCaptureWriter::Close(std::string& strError)
{
    // An earlier write failure goes before any close error, and the loop carries on after a failed
    // close so that every file gets its turn.
    std::string strFailure = Failure();
    for (const std::unique_ptr<CWavWriter>& pFile : m_vecFiles) {
        std::string strCloseError;
        if (!pFile->Close(strCloseError) && strFailure.empty()) {
            strFailure = strCloseError;
        }
    }
    if (!strFailure.empty()) {
        strError = strFailure;
        return false;
    }
    return true;
}

bool CCaptureWriter::IsComplete() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bComplete;
}

std::string CCaptureWriter::Failure() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_strFailure;
}

bool CCaptureWriter::WaitForEnd(std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> lock(m_Lock);
    // The condition is tested before the first wait, so an end that came earlier returns at once,
    // and a spurious wake-up goes back to waiting.
    return m_EndChanged.wait_for(lock, wait, [this] { return m_bComplete || !m_strFailure.empty(); });
}

CAPTURE_STATS CCaptureWriter::Snapshot() const
{
    // Copied under the lock, so that the counters and levels all belong to the same moment.
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Stats;
}

std::vector<std::string> CCaptureWriter::Paths() const
{
    std::vector<std::string> vecPaths;
    for (const std::unique_ptr<CWavWriter>& pFile : m_vecFiles) {
        vecPaths.push_back(pFile->Path());
    }
    return vecPaths;
}

std::uint64_t CCaptureWriter::TargetFrames(std::size_t nIndex) const
{
    // Divides exactly, because the target was built from whole frames: 240000 bytes at 16 bits
    // give back 120000. Targets are fixed at construction, so no lock is needed.
    return m_vecTargetBytes[nIndex] / (m_vecChannels[nIndex].dwBitsPerSample / 8);
}
