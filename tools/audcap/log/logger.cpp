// The logger: capture thread, writer, journal.
#include "logger.h"

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "block_queue.h"
#include "log_capture.h"
#include "hook_runner.h"
#include "log_journal.h"
#include "log_metrics.h"
#include "part_recovery.h"
#include "retention.h"
#include "segment_finisher.h"
#include "segment_writer.h"
#include "service_notifier.h"
#include "silence_alarm.h"

namespace {

// Records audio without a break by splitting the work between two threads. The capture thread puts
// blocks from the card into a queue, and the thread that called Run takes them out, writes them
// into segments and hands finished segments and silence alarms to the finisher. A block stays in
// the queue until the writer reports its frames as durable, so a failed write can go back and try
// again. Everything that can refuse to start is set up before the capture thread begins, and an
// end mark in the queue ends the writing.
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// Builds the channel list of the journal's start event: channels 0 and 1 of board 0 give
// "b0c0,b0c1".
std::string ChannelList(const std::vector<CAPTURE_CHANNEL>& vecChannels)
{
    std::string strList;
    for (const CAPTURE_CHANNEL& channel : vecChannels) {
        strList += (strList.empty() ? "b" : ",b") + std::to_string(channel.dwBoard) + "c" + std::to_string(channel.dwChannel);
    }
    return strList;
}

// Copies the figures into atomics once per turn, on the writer's thread, so that the metrics
// server need not touch the writer or the finisher. Relaxed order is enough because each figure
// stands alone; a reader may see two of them from slightly different turns.
void UpdateMetrics(LOG_METRICS& metrics, const LOG_CAPTURE_COUNTERS& capture, const CSegmentWriter& writer,
                   const FINISHER_COUNTERS& hooks, std::uint64_t qwFramesWritten)
{
    constexpr auto RELAXED = std::memory_order_relaxed;
    metrics.qwFramesCaptured.store(capture.qwFrames.load(RELAXED), RELAXED);
    metrics.qwFramesWritten.store(qwFramesWritten, RELAXED);
    metrics.qwOverruns.store(capture.qwOverruns.load(RELAXED), RELAXED);
    metrics.qwFramesDropped.store(capture.qwFramesDropped.load(RELAXED), RELAXED);
    metrics.qwSilenceFrames.store(capture.qwSilenceFrames.load(RELAXED), RELAXED);
    metrics.qwStreamReopens.store(capture.qwReopens.load(RELAXED), RELAXED);
    metrics.qwGaps.store(writer.Gaps(), RELAXED);
    metrics.qwGapFrames.store(writer.GapFrames(), RELAXED);
    metrics.qwSegments.store(writer.Segments(), RELAXED);
    metrics.bWriteFailing.store(writer.IsFailing(), RELAXED);
    metrics.qwHooksRun.store(hooks.qwHooksRun, RELAXED);
    metrics.qwHooksFailed.store(hooks.qwHooksFailed, RELAXED);
    metrics.nLastHookExit.store(hooks.nLastHookExit, RELAXED);
}

}  // namespace

// The setup holds plain pointers, which Run follows without a null check, so what they point to
// and the error stream must live until Run returns. The stop function must be set; the progress
// function may be empty.
CLogger::CLogger(LOGGER_SETUP setup, std::ostream& err, bool bQuiet) : m_Setup(std::move(setup)), m_Err(err), m_bQuiet(bQuiet)
{
}

// Sets up the parts in the order they depend on each other, then writes until the end mark
// arrives. The objects the capture thread and the callbacks use are locals of this method, so each
// way out after the thread has started has to join it first.
int CLogger::Run()
{
    const LOG_OPTIONS& options = *m_Setup.pOptions;
    const CAPTURE_OPTIONS& card = *m_Setup.pCard;
    std::error_code error;
    // Absolute, so that the journal's paths hold wherever a script or a later run reads them.
    const std::string strFolder = std::filesystem::absolute(card.strOutDir, error).lexically_normal().string();
    std::filesystem::create_directories(strFolder, error);
    if (error) {
        m_Err << "audcap: " << strFolder << ": " << error.message() << "\n";
        return TOOL_EXIT_FAILED;
    }
    const std::string strJournal =
        options.strJournal.empty() ? (std::filesystem::path(strFolder) / "journal.jsonl").string() : options.strJournal;
    CLogJournal journal;
    std::string strError;
    // Without a journal there is nowhere else to note the failure, so it goes to the error stream
    // alone. The failures to start further down are journaled too.
    if (!journal.Open(strJournal, strError)) {
        m_Err << "audcap: the journal cannot be written: " << strError << "\n";
        return TOOL_EXIT_FAILED;
    }
    // Has to come before the segment writer exists, so that no unfinished file of this run can be
    // taken for a leftover and renamed or deleted.
    RecoverParts(strFolder, card.eFormat, journal);
    // The writer's stop comes after the capture thread's end mark; the capture thread stops at
    // the request, or when the writer ends by an exception.
    std::atomic<bool> bAbort{false};
    // The stop function is asked through this lambda on the capture thread and directly in the
    // loop below, so it must bear calls from both threads.
    CLogCapture capture(*m_Setup.pConfig, !card.bInterleave, journal,
                        [this, &bAbort] { return bAbort.load() || m_Setup.fnStopRequested(); });
    if (!capture.Open(strError)) {
        m_Err << "audcap: the capture cannot start: " << strError << "\n";
        journal.Write(CJournalEvent("start_failed").Add("reason", strError));
        return TOOL_EXIT_FAILED;
    }
    const AUDCAP_STREAM_INFO& info = capture.Info();
    const std::uint32_t dwBlockFrames = capture.BlockFrames();
    // The buffer, and the audio written since the files' last refresh (a second, two at most
    // pending), which a failed write goes back to.
    const auto nBlocks = static_cast<std::size_t>(
        std::ceil((options.dblBufferSeconds + 3) * info.dwSampleFreq / dwBlockFrames) + 2);
    // With 8000 Hz, blocks of 160 frames and a 60 s buffer, the count above is 63 * 8000 / 160 + 2
    // = 3152 blocks. The last argument is the size in bytes: for 16 bits and 4 channels, 160 * 2 =
    // 320 for a channel on its own, or 1280 when the channels are interleaved.
    CBlockQueue queue(nBlocks, info.dwChannelCount,
                      static_cast<std::size_t>(dwBlockFrames) * (info.dwBitsPerSample / 8) *
                          (card.bInterleave ? info.dwChannelCount : 1));
    // The result of Parse is not looked at because CLogParser::ReadValues has already refused a
    // pattern that does not parse.
    CLogNamePattern pattern;
    pattern.Parse(options.strName, strError);
    const auto llLengthNs = static_cast<std::int64_t>(std::llround(options.dblSegmentSeconds * NS_PER_SECOND));
    // Megabytes are decimal here: 500 becomes 500,000,000 bytes. A limit that was not given stays
    // empty.
    CRetention retention({options.optMaxAgeSeconds,
                          options.optMinFreeMb ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*options.optMinFreeMb * 1e6))
                                               : std::nullopt},
                         strFolder, journal);
    if (retention.IsActive()) {
        retention.LoadJournal(strJournal);
    }
    // Declared before the writer and the alarm because their callbacks hold a reference to it; in
    // this order it is also destroyed after them.
    CSegmentFinisher finisher({options.vecHook,
                               static_cast<std::uint32_t>(std::llround(options.dblHookTimeoutSeconds * 1000)),
                               card.eFormat == EFileFormat::Flac},
                              retention, journal);
    CSegmentWriter writer({*m_Setup.pChannels, {info.dwSampleFreq, info.dwBitsPerSample}, card.eFormat,
                           card.bInterleave, strFolder, pattern, CSegmentGrid(llLengthNs, options.eClock)},
                          journal, [&finisher](const FINISHED_SEGMENT& segment) { finisher.Finished(segment); });
    std::optional<CSilenceAlarm> optAlarm;
    if (options.optSilenceSeconds) {
        optAlarm.emplace(*m_Setup.pChannels, info.dwBitsPerSample, info.dwSampleFreq, options.dblSilenceDbfs,
                         *options.optSilenceSeconds, !card.bInterleave, journal,
                         [&finisher](const SILENCE_EVENT& event) { finisher.Alarm(event); });
    }
    std::uint64_t qwAlarmNext = 0;  // blocks offered again after a failed write are looked at once
    journal.Write(CJournalEvent("start")
                      .Add("folder", strFolder)
                      .Add("channels", ChannelList(*m_Setup.pChannels))
                      .Add("interleaved", card.bInterleave)
                      .Add("segment_seconds", options.dblSegmentSeconds)
                      .Add("clock", options.eClock == ELogClock::Utc ? "utc" : "local")
                      .Add("name", options.strName)
                      .Add("buffer_seconds", options.dblBufferSeconds));
    if (!m_bQuiet) {
        m_Err << "audcap: logging " << info.dwChannelCount << " channel(s) at " << info.dwSampleFreq << " Hz into "
              << strFolder << " (journal " << strJournal << ")\n";
    }

    LOG_METRICS metrics(*m_Setup.pChannels);
    metrics.strFolder = strFolder;
    CLogMetricsServer server(metrics);
    if (!options.strMetrics.empty()) {
        std::string strAddress;
        std::uint16_t wPort = 0;
        ParseListenAddress(options.strMetrics, strAddress, wPort, strError);
        // The capture thread is not running yet, so a plain return is enough here.
        if (!server.Start(strAddress, wPort, strError)) {
            m_Err << "audcap: the metrics cannot be served: " << strError << "\n";
            journal.Write(CJournalEvent("start_failed").Add("reason", strError));
            return TOOL_EXIT_FAILED;
        }
        journal.Write(CJournalEvent("metrics").Add("address", strAddress).Add("port", std::uint32_t{server.Port()}));
    }
    CServiceNotifier notifier;
    const std::string strStatus = "logging " + std::to_string(info.dwChannelCount) + " channel(s) at " +
                                  std::to_string(info.dwSampleFreq) + " Hz into " + strFolder;
    // Reported only now, when the capture is open and the metrics, if wanted, are served: from
    // here on Run no longer returns a failure.
    notifier.Ready(strStatus);
    std::uint64_t qwSegmentsShown = 0;
    bool bFailingShown = false;
    // Destroying a std::thread that was not joined ends the program, so nothing that can throw
    // should be put between this line and the try block.
    std::thread captureThread([&capture, &queue] { capture.Run(queue); });
    CAPTURE_STATS stats;
    const auto started = std::chrono::steady_clock::now();
    try {
        bool bGivingUp = false;
        while (true) {
            stats.dblElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            UpdateMetrics(metrics, capture.Counters(), writer, finisher.Counters(), stats.qwFrames);
            if (m_Setup.fnOnProgress) {
                m_Setup.fnOnProgress(stats);
            }
            notifier.Turn(capture.Counters().llLastFrameSteadyNs.load(std::memory_order_relaxed));
            // The status text is sent again only when the segment count or the failing state has
            // changed, not at every turn.
            if (writer.Segments() != qwSegmentsShown || writer.IsFailing() != bFailingShown) {
                qwSegmentsShown = writer.Segments();
                bFailingShown = writer.IsFailing();
                notifier.Status(strStatus + ", " + std::to_string(qwSegmentsShown) + " segment(s)" +
                                (bFailingShown ? ", WRITING FAILS: audio kept in memory" : ""));
            }
            // Without a block the loop starts over, which keeps the metrics, the progress and the
            // notifier up to date while no audio comes.
            LOG_BLOCK* pBlock = queue.Front(CLogCapture::TURN_MS);
            if (pBlock == nullptr) {
                continue;
            }
            if (pBlock->bEnd) {
                writer.Finish();
                queue.Advance();
                // The largest possible frame number, so that no block is held back for the disk
                // any longer.
                queue.Release(~std::uint64_t{0});
                break;
            }
            // Once set, this stays set until the end mark: the remaining blocks are not written
            // but handed to GiveUp with the frame after their last one, for example 1600 + 160 =
            // 1760.
            if (bGivingUp) {
                writer.GiveUp(pBlock->qwFirstFrame + pBlock->dwFrames);
                queue.Advance();
                queue.Release(~std::uint64_t{0});
                continue;
            }
            if (writer.Write(*pBlock)) {
                for (std::size_t c = 0; c < metrics.vecChannels.size(); ++c) {
                    const std::uint32_t dwPeak = BlockPeak(*pBlock, c, metrics.vecChannels.size(), info.dwBitsPerSample,
                                                           !card.bInterleave);
                    const double dblFull = info.dwBitsPerSample == 8 ? 128.0 : 32768.0;
                    // A peak of 0 has no logarithm and is set to the floor of -96. A 16-bit peak
                    // of 16384 is half of full scale, about -6.02 dBFS, and is stored in
                    // thousandths as -6021, which fits an integer atomic.
                    const double dblDbfs = dwPeak == 0 ? -96.0 : std::max(-96.0, 20 * std::log10(dwPeak / dblFull));
                    metrics.vecPeakMilliDbfs[c].store(static_cast<std::int32_t>(std::lround(dblDbfs * 1000)),
                                                      std::memory_order_relaxed);
                }
                // With blocks of 160 frames, the block at 320 moves the mark to 480. If a failed
                // write then brings back the blocks at 160 and 320, both are below 480 and are
                // skipped, so silence is not counted twice.
                if (optAlarm && pBlock->qwFirstFrame >= qwAlarmNext) {
                    optAlarm->Add(*pBlock);
                    qwAlarmNext = pBlock->qwFirstFrame + pBlock->dwFrames;
                }
                stats.qwFrames += pBlock->dwFrames;
                stats.qwBytes += static_cast<std::uint64_t>(pBlock->dwFrames) * info.dwBytesPerFrame;
                queue.Advance();
                // Frees only what has reached the disk; later blocks stay, although written, so
                // that a failed write can start again from them.
                queue.Release(writer.DurableFrame());
                continue;
            }
            // The disk refuses: the audio waits in the queue, from the last that reached the
            // disk; at the stop, what the disk still refuses is given up.
            queue.Rewind();
            const auto retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(RETRY_MS);
            // Waits in short steps instead of one long sleep, so that a stop request cuts the
            // pause short.
            while (std::chrono::steady_clock::now() < retryAt && !m_Setup.fnStopRequested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(CLogCapture::TURN_MS));
            }
            // Audio is given up only if the stop is requested, the writer is still failing, a
            // block of audio is waiting and one more try with it is refused. The order counts: the
            // block is fetched without waiting and tested for null before it is used.
            bGivingUp = m_Setup.fnStopRequested() && writer.IsFailing() &&
                        (pBlock = queue.Front(0)) != nullptr && !pBlock->bEnd && !writer.Write(*pBlock);
            if (bGivingUp) {
                // Goes back to the oldest block still held, so that the gap starts where the
                // durable audio ends.
                queue.Rewind();
            }
        }
    } catch (...) {
        // Makes the lambda given to the capture return true, so the capture thread stops by itself
        // and the join can return. It has to be joined before the exception leaves, because it
        // uses the queue and the capture of this method.
        bAbort = true;
        captureThread.join();
        throw;
    }
    captureThread.join();
    notifier.Stopping();
    finisher.Stop();
    const FINISHER_COUNTERS hooks = finisher.Counters();
    // Read after the join, so the capture thread can no longer change the figures while the stop
    // event is put together.
    const LOG_CAPTURE_COUNTERS& counters = capture.Counters();
    journal.Write(CJournalEvent("stop")
                      .Add("frames_captured", counters.qwFrames.load())
                      .Add("frames_dropped", counters.qwFramesDropped.load())
                      .Add("silence_frames", counters.qwSilenceFrames.load())
                      .Add("overruns", counters.qwOverruns.load())
                      .Add("stream_reopens", counters.qwReopens.load())
                      .Add("segments", writer.Segments())
                      .Add("hooks_run", hooks.qwHooksRun)
                      .Add("hooks_failed", hooks.qwHooksFailed));
    if (!m_bQuiet) {
        m_Err << "audcap: stopped after " << stats.qwFrames << " frames in " << writer.Segments() << " segment(s)\n";
    }
    return TOOL_EXIT_OK;
}
