// The published manager pointer and the report helpers.
#include "errors/error_report.h"

#include <cstdarg>
#include <cstdio>

#include "errors/error_code.h"

CErrorManagerBase* g_pErrorManager = nullptr;

int ErrReport(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage, const char* pszFunction)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    if (pManager == nullptr) {
        return 0;
    }
    return pManager->Report(dwCode, dwSubCode, pszMessage, pszFunction);
}

int ErrReportF(std::uint32_t dwCode, const char* pszFormat, ...)
{
    CErrorManagerBase* pManager = g_pErrorManager;
    if (pManager == nullptr) {
        return 0;
    }
    char szMessage[ERR_MESSAGE_CHARS] = {};
    if (pszFormat != nullptr) {
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
        va_end(args);
    }
    szMessage[sizeof(szMessage) - 1] = '\0';
    return pManager->Report(dwCode, 0, szMessage, pManager->GetCurrentFunction());
}
