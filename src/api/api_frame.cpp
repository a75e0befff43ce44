// The common frame of the exported functions, the lifecycle lock, the bounded I2C mutex and
// the shared refusals.
#include "api/api_frame.h"

#include <cstdio>
#include <exception>

#include "audcap/audcap.h"
#include "errors/error_code.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"

namespace {

// A lock not had within the bound, outside any frame: the call's own records start afresh, as
// its frame would have begun, without the current function name that the holder still uses.
void RefuseTimedOut(const char* pszFunction, const char* pszLock)
{
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage),
                  "Gave up after %u ms waiting for the %s: a call holding it does not return", AUD_LOCK_TIMEOUT_MS,
                  pszLock);
    g_pErrorManager->Clear();
    ErrReport(ERR_TIMEOUT, 0, szMessage, pszFunction);
}

}  // namespace

CApiFrame::CApiFrame(const char* pszFunction)
{
    if (!m_Call.IsAdmitted()) {
        return;
    }
    m_bLocked = g_ApiLock.Enter(AUD_LOCK_TIMEOUT_MS) != 0;
    if (m_bLocked) {
        m_Scope.emplace(g_pErrorManager, pszFunction, 1);
    } else {
        RefuseTimedOut(pszFunction, "API lock");
    }
}

CApiFrame::~CApiFrame()
{
    m_Scope.reset();
    if (m_bLocked) {
        g_ApiLock.Leave();
    }
}

CLifecycleLock::CLifecycleLock(const char* pszFunction)
{
    if (!m_Call.IsAdmitted()) {
        return;
    }
    if (IsCaptureWorkerThread()) {
        RefuseOnCaptureWorker(pszFunction);
        return;
    }
    if (!g_LifecycleLock.Enter(AUD_LOCK_TIMEOUT_MS)) {
        RefuseTimedOut(pszFunction, "lifecycle lock");
        return;
    }
    // The unload may have begun while this call waited: it then finds the device as it is.
    m_bLocked = g_CallGate.IsOpen();
    if (!m_bLocked) {
        g_LifecycleLock.Leave();
    }
}

CLifecycleLock::~CLifecycleLock()
{
    if (m_bLocked) {
        g_LifecycleLock.Leave();
    }
}

// The platform gives up on a holder of a named mutex after a limit of its own; waiting no
// longer than that, the frame tells a holder kept past the bound from a mutex refused.
static_assert(AUD_I2C_TIMEOUT_MS <= PLAT_NAMED_MUTEX_WAIT_LIMIT_MS,
              "the frame's bound applies, not the platform's limit");

CI2cLock::CI2cLock() : CI2cLock(g_I2cMutex, AUD_I2C_TIMEOUT_MS) {}

CI2cLock::CI2cLock(CModuleMutex& mutex, std::uint32_t dwMilliseconds) : m_Mutex(mutex)
{
    const std::uint32_t dwResult = m_Mutex.Wait(dwMilliseconds);
    m_bHeld = dwResult == PLAT_WAIT_OBJECT_0 || dwResult == PLAT_WAIT_ABANDONED_0;
    if (m_bHeld) {
        return;
    }
    char szMessage[ERR_MESSAGE_CHARS];
    if (dwResult == PLAT_WAIT_TIMEOUT) {
        std::snprintf(szMessage, sizeof(szMessage),
                      "Gave up after %u ms waiting for %s: another thread or process holds it", dwMilliseconds,
                      m_Mutex.Name());
        g_DvrAud.ReportError(ERR_TIMEOUT, 0, szMessage);
        return;
    }
    const std::uint32_t dwError = PlatGetLastError();
    std::snprintf(szMessage, sizeof(szMessage), "%s %s: %s (error %u)", m_Mutex.Name(),
                  m_Mutex.CreationError() != 0 ? "could not be created" : "cannot be taken", PlatErrorText(dwError),
                  static_cast<unsigned>(dwError));
    g_DvrAud.ReportError(ERR_INVALID_STATE, 0, szMessage);
}

CI2cLock::~CI2cLock() noexcept(false)
{
    if (m_bHeld && !m_Mutex.Release() && std::uncaught_exceptions() == m_nUncaught) {
        throw CMclException(PlatGetLastError());
    }
}

bool IsCaptureWorkerThread() { return g_DvrAud.IsCaptureWorker(); }

int RefuseOnCaptureWorker(const char* pszFunction)
{
    return InApiFrame(pszFunction, [&] {
        char szMessage[ERR_MESSAGE_CHARS];
        std::snprintf(szMessage, sizeof(szMessage),
                      "%s must not be called from a callback: it would wait for the capture thread it runs on",
                      pszFunction);
        g_DvrAud.ReportError(ERR_INVALID_STATE, 0, szMessage);
        return 0;
    });
}

int RefusePointer(const char* pszParameter)
{
    const CGatedCall call;
    if (!call.IsAdmitted()) {
        return 0;
    }
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage), "%s is Invalid memory pointer", pszParameter);
    g_DvrAud.ReportError(ERR_INVALID_POINTER, 0, szMessage);
    return 0;
}

int RefusePointerInFrame(const char* pszFunction, const char* pszParameter)
{
    return InApiFrame(pszFunction, [&] { return RefusePointer(pszParameter); });
}

int Succeed() { return g_CallGate.IsOpen() ? 1 : 0; }
