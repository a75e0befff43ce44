// Retention by age and by free space.
#include "retention.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// The text value of "key":"..." in a journal line (the journal's own escapes are not undone:
// the logger's paths that need them are not taken).
std::string Member(const std::string& strLine, const std::string& strKey)
{
    const std::string strLead = "\"" + strKey + "\":";
    const std::size_t nAt = strLine.find(strLead);
    if (nAt == std::string::npos) {
        return {};
    }
    std::size_t nStart = nAt + strLead.size();
    if (nStart < strLine.size() && strLine[nStart] == '"') {
        const std::size_t nEnd = strLine.find('"', nStart + 1);
        const std::string strValue = strLine.substr(nStart + 1, nEnd - nStart - 1);
        return strValue.find('\\') == std::string::npos ? strValue : std::string();
    }
    const std::size_t nEnd = strLine.find_first_of(",}", nStart);
    return strLine.substr(nStart, nEnd - nStart);
}

}  // namespace

CRetention::CRetention(RETENTION_SETTINGS settings, std::string strFolder, CLogJournal& journal)
    : m_Settings(settings), m_strFolder(std::move(strFolder)), m_Journal(journal)
{
}

void CRetention::LoadJournal(const std::string& strJournalPath)
{
    std::ifstream in(strJournalPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        const std::string strEvent = Member(strLine, "event");
        const std::string strPath = Member(strLine, "path");
        if (strPath.empty()) {
            continue;
        }
        if (strEvent == "segment") {
            const std::string strStart = Member(strLine, "start_ns");
            Add(strPath, strStart.empty() ? 0 : std::stoll(strStart));
        } else if (strEvent == "deleted") {
            m_deqKept.erase(std::remove_if(m_deqKept.begin(), m_deqKept.end(),
                                           [&strPath](const KEPT& kept) { return kept.strPath == strPath; }),
                            m_deqKept.end());
        }
    }
}

void CRetention::Add(const std::string& strPath, std::int64_t llStartUtcNs)
{
    // Kept in order of start; a restart's segments come after the earlier run's.
    auto at = std::upper_bound(m_deqKept.begin(), m_deqKept.end(), llStartUtcNs,
                               [](std::int64_t llStart, const KEPT& kept) { return llStart < kept.llStartUtcNs; });
    m_deqKept.insert(at, KEPT{strPath, llStartUtcNs});
}

std::optional<std::uint64_t> CRetention::FreeBytes() const
{
    struct statvfs info {};
    if (statvfs(m_strFolder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool CRetention::Delete(const KEPT& kept, const char* pszReason)
{
    struct stat info {};
    if (lstat(kept.strPath.c_str(), &info) != 0) {
        return false;  // gone already
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        m_Journal.Write(CJournalEvent("not_deleted").Add("path", kept.strPath).Add("reason", "not a file of the logger's user"));
        return false;
    }
    if (unlink(kept.strPath.c_str()) != 0) {
        m_Journal.Write(CJournalEvent("not_deleted").Add("path", kept.strPath).Add("reason", std::strerror(errno)));
        return false;
    }
    const std::string strSum = kept.strPath + ".sha256";
    if (lstat(strSum.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
        unlink(strSum.c_str());
    }
    m_Journal.Write(CJournalEvent("deleted")
                        .Add("path", kept.strPath)
                        .Add("reason", pszReason)
                        .Add("bytes", static_cast<std::uint64_t>(info.st_size))
                        .AddTime("start", kept.llStartUtcNs));
    return true;
}

void CRetention::Apply(std::int64_t llNowUtcNs)
{
    if (m_Settings.optMaxAgeSeconds) {
        const auto llOldestNs = llNowUtcNs - static_cast<std::int64_t>(*m_Settings.optMaxAgeSeconds * 1e9);
        while (!m_deqKept.empty() && m_deqKept.front().llStartUtcNs < llOldestNs) {
            Delete(m_deqKept.front(), "age");
            m_deqKept.pop_front();
        }
    }
    if (m_Settings.optMinFreeBytes) {
        std::optional<std::uint64_t> optFree = FreeBytes();
        while (optFree && *optFree < *m_Settings.optMinFreeBytes && !m_deqKept.empty()) {
            Delete(m_deqKept.front(), "free_space");
            m_deqKept.pop_front();
            optFree = FreeBytes();
        }
    }
}
