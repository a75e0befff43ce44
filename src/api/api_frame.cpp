// The common frame of the exported functions and the lifecycle lock.
#include "api/api_frame.h"

#include <cstdio>
#include <exception>

#include "audcap/audcap.h"
#include "errors/error_code.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/events.h"
#include "platform/last_error.h"

CMclCritSec g_LifecycleLock;

CApiFrame::CApiFrame(const char* pszFunction)
    : m_ApiLock(g_ApiLock), m_Scope(g_pErrorManager, pszFunction, 1)
{
}

CI2cLock::CI2cLock() : m_nUncaught(std::uncaught_exceptions())
{
    const std::uint32_t dwResult = g_I2cMutex.Wait(PLAT_INFINITE);
    // An abandoned mutex was left by a holder that ended without releasing it. The wait still
    // grants ownership, so it counts as held and must be released.
    m_bHeld = dwResult == PLAT_WAIT_OBJECT_0 || dwResult == PLAT_WAIT_ABANDONED_0;
    if (m_bHeld) {
        return;
    }
    // Read at once, before a later call can replace the last error.
    const std::uint32_t dwError = PlatGetLastError();
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage), "%s %s: %s (error %u)", g_I2cMutex.Name(),
                  g_I2cMutex.CreationError() != 0 ? "could not be created" : "cannot be taken",
                  PlatErrorText(dwError), static_cast<unsigned>(dwError));
    g_DvrAud.ReportError(ERR_INVALID_STATE, 0, szMessage);
}

CI2cLock::~CI2cLock() noexcept(false)
{
    // Release runs whenever the mutex is held, but its failure is raised only if no exception has
    // started since construction, because a second one during unwinding would end the process.
    // Comparing counts instead of testing for zero keeps this right when the lock is itself used
    // during unwinding.
    if (m_bHeld && !g_I2cMutex.Release() && std::uncaught_exceptions() == m_nUncaught) {
        throw CMclException(PlatGetLastError());
    }
}

bool IsCaptureWorkerThread() { return g_DvrAud.IsCaptureWorker(); }

int RefuseOnCaptureWorker(const char* pszFunction)
{
    // The frame comes before the report, since its scope empties the ring and would otherwise wipe
    // the new record.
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
    // The frame is destroyed inside the guarded call, so an error raised while releasing the API
    // lock also becomes 0.
    return ApiNoThrow([&] {
        CApiFrame frame(pszFunction);
        return RefusePointer(pszParameter);
    });
}
