// The capture loop: stream to sink.
#include "recorder.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture_time.h"

namespace {

// A capture gives up when no audio came for this long beyond three intervals.
constexpr std::int64_t STALL_NS = 5'000'000'000;
// One read takes up to this much audio, and at least a period.
constexpr std::uint32_t READ_MS = 100;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::int64_t NS_PER_MS = 1'000'000;

// The steady clock does not jump when the system time is set, so the differences taken for the
// stall, the elapsed time and the redraws hold. It is no time of day; SystemTimeNs serves for
// that.
std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds READ_MS of audio up to whole periods: at 48000 Hz that is 4800 frames, and with periods
// of 1024 the result is 5 periods, 5120 frames. A period longer than READ_MS gives one period, and
// a period of 0 counts as 1 to avoid dividing by zero.
std::uint32_t ReadCapacity(const AUDCAP_STREAM_INFO& info)
{
    const std::uint32_t dwPeriod = std::max<std::uint32_t>(info.dwPeriodFrames, 1);
    const std::uint64_t qwWanted = static_cast<std::uint64_t>(info.dwSampleFreq) * READ_MS / 1000;
    return dwPeriod * static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (qwWanted + dwPeriod - 1) / dwPeriod));
}

}  // namespace

CRecorder::CRecorder(audcap::CStream& stream, const AUDCAP_STREAM_INFO& info, CFrameSink& sink,
                     CProgressDisplay* pProgress, const std::vector<CAPTURE_CHANNEL>& vecChannels,
                     RECORDER_SETTINGS settings)
    : m_Stream(stream), m_Info(info), m_Sink(sink), m_pProgress(pProgress), m_Settings(std::move(settings)),
      m_dwCapacity(ReadCapacity(info)), m_vecGaps(info.dwChannelCount, 0), m_vecGapFrames(info.dwChannelCount, 0),
      m_qwFirstIndex(0), m_llStartedNs(0), m_llLastFrameNs(0),
      m_llLastDrawNs(0)
{
    // Room for one read of m_dwCapacity interleaved frames. Run and KeepSilence hold their blocks
    // to that number, so the buffer never has to grow.
    m_vecFrames.resize(static_cast<std::size_t>(m_dwCapacity) * info.dwBytesPerFrame);
    // The meter exists only when there is a line to draw, so a test of m_optMeter elsewhere also
    // tells that m_pProgress is not null.
    if (m_pProgress != nullptr && m_pProgress->IsEnabled()) {
        m_optMeter.emplace(vecChannels.size(), info.dwBitsPerSample, info.dwSampleFreq);
    }
}

ECaptureEnd CRecorder::Fail(const std::string& strReason)
{
    m_strFailure = strReason;
    ShowProgress(true);
    return ECaptureEnd::Failed;
}

void CRecorder::ReadStatus(AUDCAP_STREAM_STATUS& status)
{
    status = {};
    status.dwSize = sizeof(status);
    if (m_Stream.GetStatus(&status) != AUDCAP_STREAM_OK) {
        return;
    }
    m_Stats.qwOverruns = status.qwOverruns;
    m_Stats.qwFramesDropped = status.qwFramesDropped;
    // The stream's counts are running totals and this is called on every turn of the loop, so the
    // sums are built anew from zero. Adding to the old ones would count the same gaps again.
    m_Stats.qwGaps = 0;
    m_Stats.qwGapFrames = 0;
    for (std::uint32_t i = 0; i < m_Info.dwChannelCount && i < AUDCAP_STREAM_CHANNELS_MAX; ++i) {
        m_vecGaps[i] = status.aqwGaps[i];
        m_vecGapFrames[i] = status.aqwGapFrames[i];
        m_Stats.qwGaps += status.aqwGaps[i];
        m_Stats.qwGapFrames += status.aqwGapFrames[i];
    }
}

// Fixes the start of the time line at the first frames or the first overrun; later calls change
// nothing. The status must be the one taken before the read, when the frames just read were still
// counted as waiting: 4800 of them at 48000 Hz put the first frame 100 ms before now.
void CRecorder::BeginTimeLine(const AUDCAP_STREAM_READ_INFO& readInfo, const AUDCAP_STREAM_STATUS& status)
{
    if (m_optTimeLine) {
        return;
    }
    m_qwFirstIndex = readInfo.qwFirstFrame;
    // A card without time stamps: the frames waiting came just now.
    const std::int64_t llFirstNs =
        (readInfo.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0
            ? readInfo.llFirstFrameUtcNs
            : SystemTimeNs() - static_cast<std::int64_t>(status.dwFramesAvailable) * NS_PER_SECOND / m_Info.dwSampleFreq;
    m_optTimeLine.emplace(llFirstNs, m_Info.dwSampleFreq);
}

bool CRecorder::WaitForFrames()
{
    pollfd descriptor{m_Stream.Descriptor(), POLLIN, 0};
    // Readable while a period waits, an overrun waits to be told or the stream is stopped; a
    // signal ends the wait early, which is what a stop request wants.
    return poll(&descriptor, 1, static_cast<int>(TURN_MS)) > 0;
}

// Counts a block and hands it to the sink. The room must be the one Run chose its read call by,
// since it tells where the samples lie: already in the sink's own channel buffers, or interleaved
// in m_vecFrames.
bool CRecorder::Keep(const CHANNEL_ROOM& room, std::uint32_t dwFrames)
{
    // The time of the block's first frame, so it is taken before the frame count moves past the
    // block.
    const std::int64_t llFirstFrameNs = NextFrameNs();
    m_Stats.qwFrames += dwFrames;
    m_Stats.qwBytes += static_cast<std::uint64_t>(dwFrames) * m_Info.dwBytesPerFrame;
    if (room.dwFrames != 0) {
        if (m_optMeter) {
            m_optMeter->AddChannels(room.ppChannels, dwFrames);
        }
        return m_Sink.Commit(dwFrames);
    }
    if (m_optMeter) {
        m_optMeter->Add(m_vecFrames.data(), dwFrames);
    }
    return m_Sink.Write(m_vecFrames.data(), dwFrames, llFirstFrameNs);
}

bool CRecorder::KeepSilence(std::uint64_t qwFrames)
{
    // 8-bit PCM is unsigned with its middle at 128; wider samples are signed and silent at 0.
    // Either value is the same in every byte, so memset will do.
    const int nSilence = m_Info.dwBitsPerSample == 8 ? 128 : 0;
    // This overwrites the read buffer, so frames just read must have gone through Keep before.
    std::memset(m_vecFrames.data(), nSilence, m_vecFrames.size());
    // Written in blocks of at most the buffer's size: 12000 frames with a capacity of 5120 go out
    // as 5120, 5120 and 1760. The silence counts as frames, so it uses up the requested total like
    // audio, but it does not reach the meter.
    while (qwFrames != 0) {
        const auto dwFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(qwFrames, m_dwCapacity));
        const std::int64_t llFirstFrameNs = NextFrameNs();
        m_Stats.qwFrames += dwFrames;
        m_Stats.qwBytes += static_cast<std::uint64_t>(dwFrames) * m_Info.dwBytesPerFrame;
        if (!m_Sink.Write(m_vecFrames.data(), dwFrames, llFirstFrameNs)) {
            return false;
        }
        qwFrames -= dwFrames;
    }
    return true;
}

// Redraws at most once per TURN_MS unless forced, as the ends of a capture do to show the last
// figures. The callback is not held back in this way: it runs on every call.
void CRecorder::ShowProgress(bool bForce)
{
    const std::int64_t llNowNs = SteadyNs();
    m_Stats.dblElapsed = static_cast<double>(llNowNs - m_llStartedNs) / NS_PER_SECOND;
    if (m_optMeter && (bForce || llNowNs - m_llLastDrawNs >= static_cast<std::int64_t>(TURN_MS) * NS_PER_MS)) {
        m_llLastDrawNs = llNowNs;
        m_pProgress->Update(m_Stats, m_optMeter->Take());
    }
    if (m_Settings.fnOnProgress) {
        m_Settings.fnOnProgress(m_Stats);
    }
}

ECaptureEnd CRecorder::Run()
{
    m_llStartedNs = SteadyNs();
    m_llLastFrameNs = m_llStartedNs;
    // With an interval of 100 ms this is 300 ms + 5 s = 5.3 s.
    const std::int64_t llStallNs = 3 * static_cast<std::int64_t>(m_Info.dwIntervalMs) * NS_PER_MS + STALL_NS;
    bool bStopping = false;
    for (;;) {
        // Stopping does not leave the loop: it goes on reading until the stream answers that it is
        // stopped, so frames still waiting are kept. The flag holds Stop to one call and later
        // tells a requested stop from an unexpected one.
        if (!bStopping && m_Settings.fnStopRequested && m_Settings.fnStopRequested()) {
            m_Stream.Stop();
            bStopping = true;
        }
        // The min keeps the unsigned subtraction from wrapping when the count has passed the
        // total. Without a total, the largest value stands for no limit.
        const std::uint64_t qwLeft =
            m_Settings.optTotalFrames ? *m_Settings.optTotalFrames - std::min(*m_Settings.optTotalFrames, m_Stats.qwFrames)
                                      : ~std::uint64_t{0};
        if (qwLeft == 0) {
            ShowProgress(true);
            return ECaptureEnd::Complete;
        }
        AUDCAP_STREAM_STATUS status;
        ReadStatus(status);
        // Waits only while the stream runs with nothing to read. In any other state the read below
        // is made even without frames, as its result is what ends the loop.
        if (status.dwFramesAvailable == 0 && status.dwState == AUDCAP_STREAM_STATE_RUNNING) {
            if (SteadyNs() - m_llLastFrameNs > llStallNs) {
                ShowProgress(true);
                return ECaptureEnd::Stalled;
            }
            WaitForFrames();
            ShowProgress(false);
            continue;
        }
        // Nothing waits when an overrun or the stop is to be told; the read tells it.
        std::uint32_t dwAsk = status.dwFramesAvailable == 0 ? m_dwCapacity : std::min(status.dwFramesAvailable, m_dwCapacity);
        // A read does not go past the total: with 1000 frames left and 5120 waiting, 1000 are
        // asked for.
        dwAsk = static_cast<std::uint32_t>(std::min<std::uint64_t>(dwAsk, qwLeft));
        // Straight into the sink's room for each channel where it has one, else interleaved frames.
        const CHANNEL_ROOM room = m_Sink.Room(dwAsk);
        std::uint32_t dwRead = 0;
        AUDCAP_STREAM_READ_INFO readInfo{};
        readInfo.dwSize = sizeof(readInfo);
        // The sink may offer less room than was asked for, so the channel read goes by the room's
        // own size. What does not fit stays for the next turn.
        const std::int32_t nResult =
            room.dwFrames != 0 ? m_Stream.ReadChannelsTimed(room.ppChannels, room.dwFrames, 0, &dwRead, &readInfo)
                               : m_Stream.ReadTimed(m_vecFrames.data(), dwAsk, 0, &dwRead, &readInfo);
        // Frames are kept before the result is looked at, because one call can bring frames and
        // also report an overrun. The silence for the loss then follows them.
        if (dwRead != 0) {
            m_llLastFrameNs = SteadyNs();
            BeginTimeLine(readInfo, status);
            if (!Keep(room, dwRead)) {
                return Fail(m_Sink.Error());
            }
        }
        if (nResult == AUDCAP_STREAM_OVERRUN) {
            // The stream tells this overrun's own frames: silence of exactly as many, here.
            BeginTimeLine(readInfo, status);
            // Brings the loss counts up to date with this overrun. It comes after BeginTimeLine,
            // which needs the status from before the read.
            ReadStatus(status);
            if (!KeepSilence(std::min(readInfo.qwFramesDropped, qwLeft))) {
                return Fail(m_Sink.Error());
            }
        } else if (nResult == AUDCAP_STREAM_STOPPED) {
            ShowProgress(true);
            return bStopping ? ECaptureEnd::Stopped : Fail("the stream stopped without being asked to");
        } else if (nResult != AUDCAP_STREAM_OK && nResult != AUDCAP_STREAM_TIMEOUT) {
            // A time-out does not come here: the loop simply goes round, and the stall check
            // decides when to give up.
            return Fail(std::string("reading the stream failed: ") + AudcapStreamResultText(nResult));
        }
        ShowProgress(false);
    }
}
