// The published manager pointer and the report helpers.
#include "errors/error_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errors/error_code.h"

// Forwards error reports and queue operations to one published manager. Each helper copies the
// global pointer into a local once, tests that copy and calls through it, so the test and the call
// see the same value. The helpers take no lock themselves; the manager's own operations do.
CErrorManagerBase* g_pErrorManager = nullptr;

int ErrReport(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage, const char* pszFunction)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    if (pManager == nullptr) {
        return 0;
    }
    return pManager->Report(dwCode, dwSubCode, pszMessage, pszFunction);
}

void ErrBuildRecord(ERROR_RECORD* pRecord, std::uint32_t dwCode)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    if (pManager != nullptr) {
        // BuildRecord handles a null record itself; the null message leaves the text zeroed.
        pManager->BuildRecord(pRecord, dwCode, 0, nullptr, nullptr);
    } else if (pRecord != nullptr) {
        std::memset(pRecord, 0, sizeof(ERROR_RECORD));
    }
}

int ErrPushRecord(const ERROR_RECORD* pRecord)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    return pManager != nullptr ? pManager->PushRecord(pRecord) : 0;
}

int ErrPopRecord(ERROR_RECORD* pBuffer)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    if (pManager != nullptr) {
        return pManager->PopRecord(pBuffer);
    }
    if (pBuffer != nullptr) {
        std::memset(pBuffer, 0, sizeof(ERROR_RECORD));
    }
    return 0;
}

int ErrCanTakeDriverRecord()
{
    CErrorManagerBase* pManager = g_pErrorManager;
    return pManager != nullptr ? pManager->CanTakeDriverRecord() : 0;
}

int ErrReportF(std::uint32_t dwCode, const char* pszFormat, ...)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    if (pManager == nullptr) {
        return 0;
    }
    char szMessage[ERR_MESSAGE_CHARS] = {};
    // A null format still reports, with an empty message.
    if (pszFormat != nullptr) {
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
        va_end(args);
    }
    // Keeps the text terminated even if formatting fails.
    szMessage[sizeof(szMessage) - 1] = '\0';
    // The name is this thread's own copy, taken before Report waits for the lock, so another
    // thread's later SetCurrentFunction cannot alter it.
    return pManager->Report(dwCode, 0, szMessage, pManager->GetCurrentFunction());
}
