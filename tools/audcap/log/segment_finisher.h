// What follows a finished segment, on a thread of its own so that the writer never waits for
// it: the checksum (NAME.sha256 beside the file; FLAC's own MD5 too), retention, and the hook
// with the file's facts; alarms go to the hook the same way. Each step's outcome is journaled;
// none stops the recording. At the end, the work queued is done before the thread ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_journal.h"
#include "retention.h"
#include "segment_writer.h"
#include "silence_alarm.h"

struct FINISHER_SETTINGS {
    std::vector<std::string> vecHook;  // program and arguments; empty: no hook
    std::uint32_t dwHookTimeoutMs;
    bool bFlac;
};

struct FINISHER_COUNTERS {
    std::uint64_t qwHooksRun = 0;
    std::uint64_t qwHooksFailed = 0;
    int nLastHookExit = 0;  // the last hook's exit code; -1 when it failed otherwise
};

class CSegmentFinisher {
public:
    static constexpr std::size_t QUEUE_MAX = 4096;

    CSegmentFinisher(FINISHER_SETTINGS settings, CRetention& retention, CLogJournal& journal);
    ~CSegmentFinisher();
    CSegmentFinisher(const CSegmentFinisher&) = delete;
    CSegmentFinisher& operator=(const CSegmentFinisher&) = delete;

    // Any thread.
    void Finished(const FINISHED_SEGMENT& segment);
    void Alarm(const SILENCE_EVENT& event);
    // Does what is queued, then ends the thread.
    void Stop();
    FINISHER_COUNTERS Counters() const;

private:
    struct JOB {
        std::vector<std::string> vecEnvironment;  // for the hook
        std::string strPath;                      // a segment's file; empty for an alarm
        std::int64_t llStartUtcNs = 0;
    };
    void Queue(JOB job);
    void Run();
    void Do(JOB& job);

    const FINISHER_SETTINGS m_Settings;
    CRetention& m_Retention;
    CLogJournal& m_Journal;
    mutable std::mutex m_Lock;  // guards the queue, the flag and the counters
    std::condition_variable m_Wake;
    std::deque<JOB> m_deqJobs;
    bool m_bStopping = false;
    FINISHER_COUNTERS m_Counters;
    std::thread m_Thread;
};
