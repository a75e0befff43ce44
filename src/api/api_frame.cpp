// The common frame of the exported functions and the lifecycle lock.
#include "api/api_frame.h"

#include <cstdio>

#include "audcap/audcap.h"
#include "errors/error_code.h"
#include "errors/error_report.h"
#include "module/globals.h"

CMclCritSec g_LifecycleLock;

CApiFrame::CApiFrame(const char* pszFunction)
    : m_ApiLock(g_ApiLock), m_Scope(g_pErrorManager, pszFunction, 1)
{
}

bool IsCaptureWorkerThread() { return g_DvrAud.IsCaptureWorker(); }

int RefuseOnCaptureWorker(const char* pszFunction)
{
    CApiFrame frame(pszFunction);
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage),
                  "%s must not be called from a callback: it would wait for the capture thread it runs on",
                  pszFunction);
    g_DvrAud.ReportError(ERR_INVALID_STATE, 0, szMessage);
    return 0;
}

int RefusePointer(const char* pszParameter)
{
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage), "%s is Invalid memory pointer", pszParameter);
    g_DvrAud.ReportError(ERR_INVALID_POINTER, 0, szMessage);
    return 0;
}

int RefusePointerInFrame(const char* pszFunction, const char* pszParameter)
{
    return ApiNoThrow([&] {
        CApiFrame frame(pszFunction);
        return RefusePointer(pszParameter);
    });
}
