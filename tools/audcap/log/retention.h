// Retention of finished segments: those older than an age, and/or the oldest while the free
// space of the folder's file system is below a floor. Only files the journal says the logger
// finished are candidates (never the segment being written, never a file of someone else's:
// a link or a file not owned by the logger's user is left alone); each deletion is journaled
// with its reason, its .sha256 beside it goes with it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "log_journal.h"

struct RETENTION_SETTINGS {
    std::optional<double> optMaxAgeSeconds;      // by the segment's start
    std::optional<std::uint64_t> optMinFreeBytes;
};

class CRetention {
public:
    CRetention(RETENTION_SETTINGS settings, std::string strFolder, CLogJournal& journal);

    bool IsActive() const { return m_Settings.optMaxAgeSeconds || m_Settings.optMinFreeBytes; }
    // The segments finished in earlier runs, from the journal's lines.
    void LoadJournal(const std::string& strJournalPath);
    void Add(const std::string& strPath, std::int64_t llStartUtcNs);
    // Deletes what the settings say should go, as of llNowUtcNs.
    void Apply(std::int64_t llNowUtcNs);

private:
    struct KEPT {
        std::string strPath;
        std::int64_t llStartUtcNs;
    };
    bool Delete(const KEPT& kept, const char* pszReason);
    std::optional<std::uint64_t> FreeBytes() const;

    const RETENTION_SETTINGS m_Settings;
    const std::string m_strFolder;
    CLogJournal& m_Journal;
    std::deque<KEPT> m_deqKept;  // oldest first
};
