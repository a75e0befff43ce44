// The logger's capture thread.
#include "log_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "capture_time.h"

namespace {

// A stream that delivers nothing for this long (and at least four intervals) of reads that
// waited has failed. Counted in waits, not on the clock: a process held up (SIGSTOP, a
// suspended machine) finds its card's audio waiting, not a failure.
constexpr std::uint32_t STALL_MS = 5000;
// The audio a block aims to hold; Open rounds it up to whole periods.
constexpr std::uint32_t BLOCK_MS = 100;

// Taken from the steady clock, so that setting the system time does not shift it.
std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CLogCapture::CLogCapture(const AUDCAP_STREAM_CONFIG& config, bool bPlanar, CLogJournal& journal,
                         std::function<bool()> fnStop)
    : m_Config(config), m_bPlanar(bPlanar), m_Journal(journal), m_fnStop(std::move(fnStop))
{
}

CLogCapture::~CLogCapture() { m_Stream.Close(); }

// Shared by the first Open and every Reopen. On failure the stream is left closed and strError has
// the reason.
bool CLogCapture::OpenStream(std::string& strError)
{
    if (m_Stream.Open(m_Config, &strError) != AUDCAP_STREAM_OK) {
        return false;
    }
    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    if (m_Stream.GetInfo(&info) != AUDCAP_STREAM_OK || info.dwSampleFreq == 0) {
        strError = "the stream does not describe itself";
        m_Stream.Close();
        return false;
    }
    m_Info = info;
    m_dwWaitedMs = 0;
    // The totals seen belong to one stream. Kept over a reopen, they would be subtracted from the
    // new stream's smaller ones, and the unsigned differences would wrap.
    std::fill(std::begin(m_aqwGapsSeen), std::end(m_aqwGapsSeen), 0);
    std::fill(std::begin(m_aqwGapFramesSeen), std::end(m_aqwGapFramesSeen), 0);
    m_qwLookedFrom = 0;
    return true;
}

// Opens the first stream and sets the block size, the nominal frame length and the scratch block.
// Reopen goes through OpenStream alone and leaves these as they are, so this has to succeed before
// Run.
bool CLogCapture::Open(std::string& strError)
{
    if (!OpenStream(strError)) {
        return false;
    }
    // A period given as 0 counts as 1, which keeps the division below defined.
    const std::uint32_t dwPeriod = std::max<std::uint32_t>(m_Info.dwPeriodFrames, 1);
    const std::uint64_t qwWanted = static_cast<std::uint64_t>(m_Info.dwSampleFreq) * BLOCK_MS / 1000;
    // At 48000 Hz 4800 frames are wanted; with periods of 1024 that is 5 periods, or 5120 frames.
    // At least one period is taken.
    m_dwBlockFrames = dwPeriod * static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (qwWanted + dwPeriod - 1) / dwPeriod));
    m_dblFrameNs = 1e9 / m_Info.dwSampleFreq;
    m_Scratch.nChannelBytes = static_cast<std::size_t>(m_dwBlockFrames) * (m_Info.dwBitsPerSample / 8);
    // Room for one block outside the pool: with every pool block waiting, the stream is still read
    // into this one.
    m_Scratch.pbyData = std::make_unique<std::uint8_t[]>(m_Scratch.nChannelBytes * m_Info.dwChannelCount);
    m_Journal.Write(CJournalEvent("stream_opened")
                        .Add("channels", m_Info.dwChannelCount)
                        .Add("rate", m_Info.dwSampleFreq)
                        .Add("bits", m_Info.dwBitsPerSample)
                        .Add("interval_ms", m_Info.dwIntervalMs));
    return true;
}

// True as soon as the stop is asked for, false when dwMs have passed without it.
bool CLogCapture::WaitStop(std::uint32_t dwMs)
{
    // In turns, as every wait of the tool: the stop is a flag a signal handler sets.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMs);
    while (!m_fnStop()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(TURN_MS)));
    }
    return true;
}

// Every loss of frames ends here, whatever its cause, so that the counter and the journal agree.
void CLogCapture::NoteDrop(std::uint64_t qwFrame, std::uint64_t qwFrames, std::int64_t llUtcNs, const char* pszCause)
{
    m_Counters.qwFramesDropped.fetch_add(qwFrames, std::memory_order_relaxed);
    m_Journal.Write(CJournalEvent("dropped")
                        .Add("cause", pszCause)
                        .Add("first_frame", qwFrame)
                        .Add("frames", qwFrames)
                        .AddTime("start", llUtcNs));
}

// Frames lost for want of a free block are gathered over many reads and noted as one drop when a
// block is free again or the capture ends. A count of 0 means no such run is open.
void CLogCapture::EndMemoryDrop()
{
    if (m_qwMemoryDropped != 0) {
        NoteDrop(m_qwMemoryFrom, m_qwMemoryDropped, m_llMemoryFromNs, "memory_full");
        m_qwMemoryDropped = 0;
    }
}

// Compares the stream's running gap totals with those of the last look and journals the growth for
// each channel.
void CLogCapture::NoteSilence()
{
    // Until a reopened stream's frame 0 has its place on the line, its frames have none either;
    // its counters are looked at once it has.
    if (m_bRebase || !m_Stream.IsOpen()) {
        return;
    }
    AUDCAP_STREAM_STATUS status{};
    status.dwSize = sizeof(status);
    if (m_Stream.GetStatus(&status) != AUDCAP_STREAM_OK) {
        return;
    }
    // The counters tell how much, not where: the silent periods lie after the frames read at
    // the last look (those had been counted then) and before the bound the status gives.
    const std::uint64_t qwAfter = m_qwBase + m_qwLookedFrom;
    const std::uint64_t qwBefore = m_qwBase + status.qwFramesCaptured + status.qwFramesDropped +
                                   std::uint64_t{AUDCAP_STREAM_GAP_AHEAD_PERIODS} * m_Info.dwPeriodFrames;
    // Moved only after qwAfter has used the old value. Subtracting the base gives the stream's own
    // count: next frame 104800 on base 100000 is 4800.
    m_qwLookedFrom = m_qwNext - m_qwBase;
    for (std::uint32_t i = 0; i < m_Info.dwChannelCount && i < AUDCAP_STREAM_CHANNELS_MAX; ++i) {
        const std::uint64_t qwGaps = status.aqwGaps[i] - m_aqwGapsSeen[i];
        const std::uint64_t qwFrames = status.aqwGapFrames[i] - m_aqwGapFramesSeen[i];
        if (qwGaps == 0) {
            continue;
        }
        m_aqwGapsSeen[i] = status.aqwGaps[i];
        m_aqwGapFramesSeen[i] = status.aqwGapFrames[i];
        m_Counters.qwSilenceFrames.fetch_add(qwFrames, std::memory_order_relaxed);
        m_Journal.Write(CJournalEvent("silence_filled")
                            .Add("board", m_Config.pChannels[i].dwBoard)
                            .Add("channel", m_Config.pChannels[i].dwChannel)
                            .Add("blocks", qwGaps)
                            .Add("frames", qwFrames)
                            .Add("after_frame", qwAfter)
                            .Add("before_frame", qwBefore));
    }
}

// Closes the stream but does not reopen it; Run finds it closed in its next turn and calls Reopen.
void CLogCapture::StreamFailed(const std::string& strWhy)
{
    // Before the close, since the counters can be read only from an open stream whose base still
    // holds.
    NoteSilence();
    m_Journal.Write(CJournalEvent("stream_failed").Add("reason", strWhy).Add("next_frame", m_qwNext));
    m_Stream.Close();
    // The next stream numbers its frames anew, so ReadBlock has to find a new base at its first
    // timed read.
    m_bRebase = true;
}

// Tries until a stream opens or the stop comes; only the stop gives false. The wait comes before
// each attempt, the first included, and doubles up to REOPEN_MAX_MS.
bool CLogCapture::Reopen()
{
    std::uint32_t dwWaitMs = REOPEN_FIRST_MS;
    for (std::uint32_t dwAttempt = 1;; ++dwAttempt) {
        if (WaitStop(dwWaitMs)) {
            return false;
        }
        std::string strError;
        if (OpenStream(strError)) {
            m_Counters.qwReopens.fetch_add(1, std::memory_order_relaxed);
            m_Journal.Write(CJournalEvent("stream_reopened").Add("attempt", dwAttempt));
            return true;
        }
        m_Journal.Write(CJournalEvent("stream_open_failed")
                            .Add("attempt", dwAttempt)
                            .Add("reason", strError)
                            .Add("retry_ms", std::min(dwWaitMs * 2, REOPEN_MAX_MS)));
        dwWaitMs = std::min(dwWaitMs * 2, REOPEN_MAX_MS);
    }
}

// Reads once into the block. Its dwFrames tells Run what came: 0 after an empty wait, an overrun
// or a failed read. The stream may be closed on return, even when frames came with its end. The
// block needs room for m_dwBlockFrames frames of every channel.
void CLogCapture::ReadBlock(LOG_BLOCK& block, std::uint32_t dwTimeoutMs)
{
    const std::size_t nChannels = m_Info.dwChannelCount;
    void* apChannels[AUDCAP_STREAM_CHANNELS_MAX] = {};
    for (std::size_t c = 0; c < nChannels && m_bPlanar; ++c) {
        apChannels[c] = block.Channel(c);
    }
    std::uint32_t dwRead = 0;
    AUDCAP_STREAM_READ_INFO info{};
    info.dwSize = sizeof(info);
    const std::int32_t nResult =
        m_bPlanar ? AudcapStreamReadChannelsTimed(m_Stream.Get(), apChannels, m_dwBlockFrames, dwTimeoutMs, &dwRead, &info)
                  : AudcapStreamReadTimed(m_Stream.Get(), block.pbyData.get(), m_dwBlockFrames, dwTimeoutMs, &dwRead, &info);
    // The frame's length as the clock model has it now (the nominal one until it has a fit).
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    if (AudcapStreamGetClock(m_Stream.Get(), &clock) == AUDCAP_STREAM_OK && (clock.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0 &&
        clock.dblFrameNs > 0) {
        m_dblFrameNs = clock.dblFrameNs;
    }
    // A block from the pool still has the count of its last use, and the early returns below rely
    // on 0.
    block.dwFrames = 0;
    if (nResult == AUDCAP_STREAM_BUSY || nResult == AUDCAP_STREAM_INVALID || nResult == AUDCAP_STREAM_FAILED) {
        StreamFailed(std::string("read: ") + AudcapStreamResultText(nResult));
        return;
    }
    const bool bTimed = (info.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0;
    if (m_bRebase && (dwRead != 0 || nResult == AUDCAP_STREAM_OVERRUN) && bTimed) {
        // The new stream's frame 0 follows the old line after the hole its capture time shows.
        const std::int64_t llHoleNs = m_llNextUtcNs == 0 ? 0 : info.llFirstFrameUtcNs - m_llNextUtcNs;
        // Half a second missing at 48000 Hz is 24000 frames. A capture time before the expected
        // one, as after the system clock was set back, counts as no hole.
        const std::uint64_t qwHole =
            llHoleNs <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(static_cast<double>(llHoleNs) / m_dblFrameNs));
        // Places the first frame seen right after the hole, even when it is not the stream's frame
        // 0: with 100000 next, a hole of 24000 and first frame 480, the base is 123520 and frame
        // 480 lands on 124000.
        m_qwBase = m_qwNext + qwHole - info.qwFirstFrame;
        if (qwHole != 0) {
            NoteDrop(m_qwNext, qwHole, m_llNextUtcNs, "stream");
        }
        m_bRebase = false;
    }
    const std::uint64_t qwFirst = m_qwBase + info.qwFirstFrame;
    // Without a valid capture time the line goes on from where the last frames ended.
    const std::int64_t llFirstNs = bTimed ? info.llFirstFrameUtcNs : m_llNextUtcNs;
    if (nResult == AUDCAP_STREAM_OVERRUN) {
        m_Counters.qwOverruns.fetch_add(1, std::memory_order_relaxed);
        NoteDrop(qwFirst, info.qwFramesDropped, llFirstNs, "overrun");
        // The lost frames keep their numbers: 480 dropped from frame 9600 on make 10080 the next.
        // Later blocks so stay in their true place.
        m_qwNext = qwFirst + info.qwFramesDropped;
        m_llNextUtcNs = llFirstNs + static_cast<std::int64_t>(static_cast<double>(info.qwFramesDropped) * m_dblFrameNs);
        m_dwWaitedMs = 0;
        return;
    }
    if (dwRead != 0) {
        block.qwFirstFrame = qwFirst;
        // 0 means that no time is known yet; the system time stands in for it.
        block.llFirstUtcNs = llFirstNs != 0 ? llFirstNs : SystemTimeNs();
        block.dblFrameNs = m_dblFrameNs;
        block.dwFrames = dwRead;
        m_qwNext = qwFirst + dwRead;
        m_llNextUtcNs = block.llFirstUtcNs + static_cast<std::int64_t>(dwRead * m_dblFrameNs);
        m_dwWaitedMs = 0;
        m_Counters.llLastFrameSteadyNs.store(SteadyNs(), std::memory_order_relaxed);
        // After m_qwNext has moved on, so that the next look starts behind the frames just read.
        NoteSilence();
    }
    // Looked at only after the frames were stored, so that those that came with the stop still
    // reach the queue.
    if (nResult == AUDCAP_STREAM_STOPPED) {
        StreamFailed("the stream stopped by itself");
        return;
    }
    // A read with frames starts the count again; the reads at the stop have a timeout of 0 and add
    // nothing.
    m_dwWaitedMs = dwRead != 0 ? 0 : m_dwWaitedMs + dwTimeoutMs;
    // An interval of 2000 ms makes the limit 8000 ms instead of 5000.
    const std::uint32_t dwStallMs = std::max<std::uint32_t>(STALL_MS, 4 * m_Info.dwIntervalMs);
    if (m_dwWaitedMs >= dwStallMs) {
        StreamFailed("no audio for " + std::to_string(dwStallMs) + " ms");
        return;
    }
}

// The capture loop: each turn takes a free block, lets ReadBlock fill it, and pushes it or gives
// it back. A closed stream is reopened first, unless the stop has come. Open must have succeeded
// before.
void CLogCapture::Run(CBlockQueue& queue)
{
    // At the stop, the frames waiting are taken without waiting for more, and the stream is
    // closed then: stopping it first would complete the period in progress with silence on
    // the channels whose blocks had not come.
    bool bStopping = false;
    while (true) {
        // Once seen, the stop holds for the rest of the loop.
        bStopping = bStopping || m_fnStop();
        if (!m_Stream.IsOpen()) {
            if (bStopping || !Reopen()) {
                break;
            }
            continue;
        }
        LOG_BLOCK* pBlock = queue.TakeFree();
        LOG_BLOCK& block = pBlock != nullptr ? *pBlock : m_Scratch;
        ReadBlock(block, bStopping ? 0 : TURN_MS);
        const bool bGot = block.dwFrames != 0;
        if (bGot && pBlock != nullptr) {
            EndMemoryDrop();
            m_Counters.qwFrames.fetch_add(block.dwFrames, std::memory_order_relaxed);
            queue.Push(pBlock);
            // The block belongs to the writer from the push on. Without the null it would also go
            // back to the free stack and be filled while still queued.
            pBlock = nullptr;
        } else if (bGot) {
            // Every block waits for a writer that cannot write: these frames have nowhere to go.
            if (m_qwMemoryDropped == 0) {
                m_qwMemoryFrom = block.qwFirstFrame;
                m_llMemoryFromNs = block.llFirstUtcNs;
            }
            // m_qwNext has moved past these frames all the same, so the next block pushed shows
            // the hole in its first frame number.
            m_qwMemoryDropped += block.dwFrames;
        }
        if (pBlock != nullptr) {
            queue.ReturnFree(pBlock);
        }
        // While stopping, reads go on until one brings no frames.
        if (bStopping && !bGot) {
            break;
        }
    }
    // The order matters: NoteSilence needs the stream still open, and the end mark comes after the
    // last block, so that the writer meets it when all audio is taken.
    EndMemoryDrop();
    NoteSilence();
    m_Stream.Close();
    queue.PushEnd();
}
