// The JSON-lines journal.
#include "log_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture_time.h"
#include "json_writer.h"

// Builds JSON lines and appends them to a file through one descriptor. An event grows as an open
// JSON object, closed by Line() when the journal asks for the text. Write then follows the path
// again, drains the lines that waited, and only after them puts out the new one, so kept lines
// stay in order. Open comes first: without a descriptor Write discards the event. The mutex is
// taken by the public methods, and the private helpers count on it being held.
CJournalEvent::CJournalEvent(const char* pszEvent)
{
    m_strLine = "{\"time\":" + CJsonWriter::Quote(IsoUtcTime(SystemTimeNs())) + ",\"event\":" + CJsonWriter::Quote(pszEvent);
}

// The comma needs no test for a first member, because the constructor has already put in "time"
// and "event".
void CJournalEvent::Key(const char* pszKey) { m_strLine += "," + CJsonWriter::Quote(pszKey) + ":"; }

CJournalEvent& CJournalEvent::Add(const char* pszKey, const std::string& strValue)
{
    Key(pszKey);
    m_strLine += CJsonWriter::Quote(strValue);
    return *this;
}

CJournalEvent& CJournalEvent::Add(const char* pszKey, std::uint64_t qwValue)
{
    Key(pszKey);
    m_strLine += std::to_string(qwValue);
    return *this;
}

CJournalEvent& CJournalEvent::Add(const char* pszKey, std::int64_t llValue)
{
    Key(pszKey);
    m_strLine += std::to_string(llValue);
    return *this;
}

CJournalEvent& CJournalEvent::Add(const char* pszKey, double dblValue)
{
    Key(pszKey);
    char szValue[64];
    // JSON has no NaN or infinity, so either is written as 0.000000 to keep the line parseable.
    std::snprintf(szValue, sizeof(szValue), "%.6f", std::isfinite(dblValue) ? dblValue : 0.0);
    m_strLine += szValue;
    return *this;
}

CJournalEvent& CJournalEvent::Add(const char* pszKey, bool bValue)
{
    Key(pszKey);
    m_strLine += bValue ? "true" : "false";
    return *this;
}

CJournalEvent& CJournalEvent::AddTime(const char* pszKey, std::int64_t llUtcNs)
{
    // A key of "start" gives "start_ns" with the integer, then "start" with the readable time.
    Add((std::string(pszKey) + "_ns").c_str(), llUtcNs);
    return Add(pszKey, IsoUtcTime(llUtcNs));
}

CLogJournal::~CLogJournal() { Close(); }

bool CLogJournal::Open(const std::string& strPath, std::string& strError)
{
    std::lock_guard lock(m_Lock);
    m_strPath = strPath;
    // O_NOFOLLOW: the journal is the proof of a recording; a link put in its place by someone
    // else must not redirect it.
    m_nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_nFd < 0) {
        strError = strPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CLogJournal::WriteOut(const std::string& strLine)
{
    // One write per line with O_APPEND: a line is never interleaved with another writer's,
    // and a short write (a full disk) is undone so that no half line stays.
    const off_t llEnd = lseek(m_nFd, 0, SEEK_END);
    const ssize_t nWritten = write(m_nFd, strLine.data(), strLine.size());
    if (nWritten == static_cast<ssize_t>(strLine.size())) {
        return true;
    }
    if (nWritten > 0 && llEnd >= 0 && ftruncate(m_nFd, llEnd) != 0) {
        return false;
    }
    return false;
}

void CLogJournal::Reopen()
{
    struct stat byPath {};
    struct stat byFd {};
    // Inode numbers are unique only within one device, so both must match. A failed stat, as when
    // the file was removed, also leads to opening again.
    if (stat(m_strPath.c_str(), &byPath) == 0 && fstat(m_nFd, &byFd) == 0 && byPath.st_ino == byFd.st_ino &&
        byPath.st_dev == byFd.st_dev) {
        return;
    }
    std::error_code error;
    // An error here is not reported: if the folder is still missing, the open below fails.
    std::filesystem::create_directories(std::filesystem::path(m_strPath).parent_path(), error);
    const int nFd = open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (nFd >= 0) {
        // The old descriptor is given up only once the new one is open; if the open fails, lines
        // keep going to the old file.
        close(m_nFd);
        m_nFd = nFd;
    }
}

void CLogJournal::Write(const CJournalEvent& event)
{
    std::lock_guard lock(m_Lock);
    std::string strLine = event.Line();
    if (m_nFd < 0) {
        return;
    }
    Reopen();
    while (!m_deqBacklog.empty() && WriteOut(m_deqBacklog.front())) {
        m_deqBacklog.pop_front();
    }
    // The loss is reported only after the whole backlog is out. The count returns to zero only
    // when its line was written, so a failed attempt is repeated at the next Write.
    if (m_deqBacklog.empty() && m_qwLost != 0) {
        CJournalEvent lost("journal_lines_lost");
        lost.Add("lines", m_qwLost);
        if (WriteOut(lost.Line())) {
            m_qwLost = 0;
        }
    }
    if (m_deqBacklog.empty() && m_qwLost == 0 && WriteOut(strLine)) {
        return;
    }
    // With 10000 lines waiting, one more pushes out the oldest and raises the count by one, so the
    // newest lines survive.
    if (m_deqBacklog.size() >= BACKLOG_LINES) {
        m_deqBacklog.pop_front();
        ++m_qwLost;
    }
    m_deqBacklog.push_back(std::move(strLine));
}

void CLogJournal::Close()
{
    std::lock_guard lock(m_Lock);
    if (m_nFd < 0) {
        return;
    }
    // Last attempt for the waiting lines; it stops at the first that fails.
    while (!m_deqBacklog.empty() && WriteOut(m_deqBacklog.front())) {
        m_deqBacklog.pop_front();
    }
    fsync(m_nFd);
    close(m_nFd);
    // Makes a second Close, such as the destructor's, return early.
    m_nFd = -1;
}
