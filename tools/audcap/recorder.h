// The capture loop: reads the stream's frames and hands them to the sink until the duration is
// kept, a stop is asked for (then what the card captured before the stop is kept too), or
// something fails. Frames the stream had to drop because the loop fell behind are kept as
// silence where the stream reports them, exactly as many as it says each overrun dropped, so
// that every file's time line stays whole and its segments start where they should. The
// stream's capture time of the first frame kept sets the capture's time line; every later
// frame's time follows from it by its count. Keeps the level meter and the progress line while
// the loop runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audcap/stream.h"
#include "capture_stats.h"
#include "capture_time.h"
#include "frame_sink.h"
#include "level_meter.h"
#include "progress_display.h"

enum class ECaptureEnd {
    Complete,  // the duration is kept
    Stopped,   // a stop was asked for
    Failed,    // the stream or the sink failed; Failure() says why
    Stalled,   // the audio stopped coming
};

struct RECORDER_SETTINGS {
    std::optional<std::uint64_t> optTotalFrames;  // none: until stopped
    std::function<bool()> fnStopRequested;
    // Called at every turn of the loop, with the counters so far.
    std::function<void(const CAPTURE_STATS&)> fnOnProgress;
};

class CRecorder {
public:
    // One turn of the loop at most: how soon a stop is noticed and the progress line redrawn.
    static constexpr std::uint32_t TURN_MS = 100;

    // pProgress may be null (no progress line, no level meter).
    CRecorder(audcap::CStream& stream, const AUDCAP_STREAM_INFO& info, CFrameSink& sink, CProgressDisplay* pProgress,
              const std::vector<CAPTURE_CHANNEL>& vecChannels, RECORDER_SETTINGS settings);

    ECaptureEnd Run();

    const CAPTURE_STATS& Stats() const { return m_Stats; }
    // Per listed channel: blocks the card did not deliver, and frames of silence in their place.
    const std::vector<std::uint64_t>& Gaps() const { return m_vecGaps; }
    const std::vector<std::uint64_t>& GapFrames() const { return m_vecGapFrames; }
    // The capture time of the first frame kept, and its index in the stream; 0 before one came.
    std::int64_t FirstFrameNs() const { return m_optTimeLine ? m_optTimeLine->TimeNs(0) : 0; }
    std::uint64_t FirstFrameIndex() const { return m_qwFirstIndex; }
    const std::string& Failure() const { return m_strFailure; }

private:
    bool WaitForFrames();
    // At the first frame kept (read or dropped): the time line from the read's time of it.
    void BeginTimeLine(const AUDCAP_STREAM_READ_INFO& readInfo, const AUDCAP_STREAM_STATUS& status);
    // The capture time of the next frame to keep.
    std::int64_t NextFrameNs() const { return m_optTimeLine->TimeNs(m_Stats.qwFrames); }
    // dwFrames frames read into room, or into m_vecFrames when room has none.
    bool Keep(const CHANNEL_ROOM& room, std::uint32_t dwFrames);
    bool KeepSilence(std::uint64_t qwFrames);
    void ReadStatus(AUDCAP_STREAM_STATUS& status);
    void ShowProgress(bool bForce);
    ECaptureEnd Fail(const std::string& strReason);

    audcap::CStream& m_Stream;
    const AUDCAP_STREAM_INFO m_Info;
    CFrameSink& m_Sink;
    CProgressDisplay* m_pProgress;
    const RECORDER_SETTINGS m_Settings;
    std::optional<CLevelMeter> m_optMeter;
    std::vector<std::uint8_t> m_vecFrames;  // one read's frames, when the sink has no room for them
    std::uint32_t m_dwCapacity;             // frames m_vecFrames holds
    CAPTURE_STATS m_Stats;
    std::vector<std::uint64_t> m_vecGaps;
    std::vector<std::uint64_t> m_vecGapFrames;
    std::optional<CFrameTimeLine> m_optTimeLine;  // from the first frame kept on
    std::uint64_t m_qwFirstIndex;
    std::int64_t m_llStartedNs;   // steady clock at the start, and at the last frame and redraw
    std::int64_t m_llLastFrameNs;
    std::int64_t m_llLastDrawNs;
    std::string m_strFailure;
};
