// Checksums, retention and hooks after each segment.
#include "segment_finisher.h"

#include "capture_time.h"
#include "file_checksum.h"
#include "hook_runner.h"

namespace {

std::string Env(const char* pszName, const std::string& strValue) { return std::string(pszName) + "=" + strValue; }

}  // namespace

CSegmentFinisher::CSegmentFinisher(FINISHER_SETTINGS settings, CRetention& retention, CLogJournal& journal)
    : m_Settings(std::move(settings)), m_Retention(retention), m_Journal(journal), m_Thread([this] { Run(); })
{
}

CSegmentFinisher::~CSegmentFinisher() { Stop(); }

void CSegmentFinisher::Queue(JOB job)
{
    {
        std::lock_guard lock(m_Lock);
        if (m_deqJobs.size() >= QUEUE_MAX) {
            m_Journal.Write(CJournalEvent("finish_skipped").Add("path", job.strPath).Add("reason", "too much work waits"));
            return;
        }
        m_deqJobs.push_back(std::move(job));
    }
    m_Wake.notify_one();
}

void CSegmentFinisher::Finished(const FINISHED_SEGMENT& segment)
{
    JOB job;
    job.strPath = segment.strPath;
    job.llStartUtcNs = segment.llStartUtcNs;
    job.vecEnvironment = {Env("AUDCAP_EVENT", "segment"),
                          Env("AUDCAP_FILE", segment.strPath),
                          Env("AUDCAP_START", IsoUtcTime(segment.llStartUtcNs)),
                          Env("AUDCAP_START_NS", std::to_string(segment.llStartUtcNs)),
                          Env("AUDCAP_FIRST_FRAME", std::to_string(segment.qwFirstFrame)),
                          Env("AUDCAP_FRAMES", std::to_string(segment.qwFrames)),
                          Env("AUDCAP_END", segment.pszEnd)};
    if (segment.optChannel) {
        job.vecEnvironment.push_back(Env("AUDCAP_BOARD", std::to_string(segment.optChannel->dwBoard)));
        job.vecEnvironment.push_back(Env("AUDCAP_CHANNEL", std::to_string(segment.optChannel->dwChannel)));
    }
    Queue(std::move(job));
}

void CSegmentFinisher::Alarm(const SILENCE_EVENT& event)
{
    if (m_Settings.vecHook.empty()) {
        return;
    }
    JOB job;
    job.vecEnvironment = {Env("AUDCAP_EVENT", event.pszEvent),
                          Env("AUDCAP_BOARD", std::to_string(event.Channel.dwBoard)),
                          Env("AUDCAP_CHANNEL", std::to_string(event.Channel.dwChannel)),
                          Env("AUDCAP_FIRST_FRAME", std::to_string(event.qwFirstFrame)),
                          Env("AUDCAP_START", IsoUtcTime(event.llStartUtcNs)),
                          Env("AUDCAP_START_NS", std::to_string(event.llStartUtcNs)),
                          Env("AUDCAP_FRAMES", std::to_string(event.qwFrames))};
    Queue(std::move(job));
}

void CSegmentFinisher::Do(JOB& job)
{
    if (!job.strPath.empty()) {
        std::string strError;
        const std::string strSha = FileSha256(job.strPath, strError);
        CJournalEvent checksum("checksum");
        checksum.Add("path", job.strPath);
        if (strSha.empty() || !WriteSha256File(job.strPath, strSha, strError)) {
            checksum.Add("error", strError);
        } else {
            checksum.Add("sha256", strSha);
            job.vecEnvironment.push_back(Env("AUDCAP_SHA256", strSha));
        }
        if (m_Settings.bFlac) {
            const std::string strMd5 = FlacMd5(job.strPath);
            checksum.Add("flac_md5", strMd5);
            job.vecEnvironment.push_back(Env("AUDCAP_FLAC_MD5", strMd5));
        }
        m_Journal.Write(checksum);
        m_Retention.Add(job.strPath, job.llStartUtcNs);
        m_Retention.Apply(SystemTimeNs());
    }
    if (m_Settings.vecHook.empty()) {
        return;
    }
    const HOOK_RESULT result = RunHook(m_Settings.vecHook, job.vecEnvironment, m_Settings.dwHookTimeoutMs);
    CJournalEvent line("hook");
    line.Add("for", job.vecEnvironment.front().substr(sizeof("AUDCAP_EVENT=") - 1));
    if (!job.strPath.empty()) {
        line.Add("path", job.strPath);
    }
    if (!result.bStarted) {
        line.Add("error", result.strError);
    } else {
        line.Add("exit", result.nExit).Add("signal", result.nSignal).Add("timed_out", result.bTimedOut).Add("ms", result.llMs);
    }
    line.Add("ok", result.Succeeded());
    m_Journal.Write(line);
    std::lock_guard lock(m_Lock);
    ++m_Counters.qwHooksRun;
    m_Counters.qwHooksFailed += result.Succeeded() ? 0 : 1;
    m_Counters.nLastHookExit = result.bStarted && !result.bTimedOut && result.nSignal == 0 ? result.nExit : -1;
}

void CSegmentFinisher::Run()
{
    std::unique_lock lock(m_Lock);
    while (true) {
        m_Wake.wait(lock, [this] { return m_bStopping || !m_deqJobs.empty(); });
        if (m_deqJobs.empty()) {
            return;
        }
        JOB job = std::move(m_deqJobs.front());
        m_deqJobs.pop_front();
        lock.unlock();
        Do(job);
        lock.lock();
    }
}

void CSegmentFinisher::Stop()
{
    {
        std::lock_guard lock(m_Lock);
        m_bStopping = true;
    }
    m_Wake.notify_one();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

FINISHER_COUNTERS CSegmentFinisher::Counters() const
{
    std::lock_guard lock(m_Lock);
    return m_Counters;
}
