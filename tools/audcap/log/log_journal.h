// The logger's journal: one JSON object per line for everything that happens (start and stop,
// every finished segment, overruns, gaps, stream and disk trouble), appended beside the files
// so that an operator or a script can prove what was recorded and what was not. Lines that
// cannot be written (a full disk) wait in memory, a bounded number, and go out with the next
// line that can; lines lost beyond that are counted in the next one written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// One line: {"time":"<now, UTC>","event":"<name>", ...members in the order added}.
class CJournalEvent {
public:
    explicit CJournalEvent(const char* pszEvent);

    CJournalEvent& Add(const char* pszKey, const std::string& strValue);
    CJournalEvent& Add(const char* pszKey, const char* pszValue) { return Add(pszKey, std::string(pszValue)); }
    CJournalEvent& Add(const char* pszKey, std::uint64_t qwValue);
    CJournalEvent& Add(const char* pszKey, std::int64_t llValue);
    CJournalEvent& Add(const char* pszKey, std::uint32_t dwValue) { return Add(pszKey, std::uint64_t{dwValue}); }
    CJournalEvent& Add(const char* pszKey, int nValue) { return Add(pszKey, std::int64_t{nValue}); }
    CJournalEvent& Add(const char* pszKey, double dblValue);
    CJournalEvent& Add(const char* pszKey, bool bValue);
    // A capture time: "<key>_ns" in nanoseconds since 1970 UTC and "<key>" as ISO 8601.
    CJournalEvent& AddTime(const char* pszKey, std::int64_t llUtcNs);

    // The line with its newline.
    std::string Line() const { return m_strLine + "}\n"; }

private:
    void Key(const char* pszKey);
    std::string m_strLine;
};

class CLogJournal {
public:
    static constexpr std::size_t BACKLOG_LINES = 10000;

    CLogJournal() = default;
    ~CLogJournal();
    CLogJournal(const CLogJournal&) = delete;
    CLogJournal& operator=(const CLogJournal&) = delete;

    // Opens (creates) the journal for appending. False with the reason.
    bool Open(const std::string& strPath, std::string& strError);
    // Any thread.
    void Write(const CJournalEvent& event);
    void Close();

private:
    bool WriteOut(const std::string& strLine);
    // Opens the journal again when its file was removed or replaced (its folder deleted).
    void Reopen();

    std::mutex m_Lock;  // guards everything below
    std::string m_strPath;
    int m_nFd = -1;
    std::deque<std::string> m_deqBacklog;
    std::uint64_t m_qwLost = 0;
};
