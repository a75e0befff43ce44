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

// After a named mutex was refused (error 2 or 5): where the lock directory is, why it failed
// this caller and what to do, as the user can act on it. Nothing where the platform has no
// lock directory.
void ReportLockDirectory()
{
    PLAT_LOCK_DIRECTORY dir;
    PlatDescribeLockDirectory(&dir);
    if (dir.eState == PLAT_LOCK_DIR_NONE || dir.eState == PLAT_LOCK_DIR_USABLE) {
        return;
    }
    // Two records each: what is wrong, with the path (cut when long), then what to do.
    switch (dir.eState) {
    case PLAT_LOCK_DIR_NO_ACCESS:
        ErrReportF(ERR_INVALID_STATE, "The lock directory %s is for the users of group %s", dir.szPath, dir.szGroup);
        ErrReportF(ERR_INVALID_STATE,
                   "Join group %s (adduser USER %s, then log in again), or set AUDCAP_LOCK_DIR to a directory of your own",
                   dir.szGroup, dir.szGroup);
        break;
    case PLAT_LOCK_DIR_MISSING:
        if (dir.bPrivate) {
            ErrReportF(ERR_INVALID_STATE, "AUDCAP_LOCK_DIR names a directory that cannot be made: %s", dir.szPath);
            ErrReportF(ERR_INVALID_STATE, "%s", "Set AUDCAP_LOCK_DIR to a directory of your own whose parent exists");
            break;
        }
        ErrReportF(ERR_INVALID_STATE, "The lock directory %s is missing: root makes it for group %s", dir.szPath,
                   dir.szGroup);
        ErrReportF(ERR_INVALID_STATE, "%s",
                   "As root run systemd-tmpfiles --create (see README), or set AUDCAP_LOCK_DIR to a directory of your own");
        break;
    default:
        if (dir.bPrivate) {
            ErrReportF(ERR_INVALID_STATE,
                       "AUDCAP_LOCK_DIR refused (yours or root's only, closed to others, sticky if group-writable): %s",
                       dir.szPath);
            ErrReportF(ERR_INVALID_STATE, "%s", "Set AUDCAP_LOCK_DIR to a directory of your own, mode 0700");
            break;
        }
        ErrReportF(ERR_INVALID_STATE,
                   "Lock directory refused (root's only, closed to others, sticky if group-writable): %s", dir.szPath);
        ErrReportF(ERR_INVALID_STATE, "%s",
                   "As root remove it and run systemd-tmpfiles --create, or set AUDCAP_LOCK_DIR to a directory of your "
                   "own");
        break;
    }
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

CI2cLock::CI2cLock() : m_Mutex(g_I2cMutex)
{
    // Opened first, quietly: a device that does not open is reached by no request (the command
    // then fails with the device's own reason, reported when it opens it again), and a private
    // one is reached by no other process.
    if (!g_DvrAud.OpenDevice(false) || g_DvrAud.IsDevicePrivate()) {
        m_bHeld = true;
        return;
    }
    Take(AUD_I2C_TIMEOUT_MS);
}

CI2cLock::CI2cLock(CModuleMutex& mutex, std::uint32_t dwMilliseconds) : m_Mutex(mutex) { Take(dwMilliseconds); }

void CI2cLock::Take(std::uint32_t dwMilliseconds)
{
    const std::uint32_t dwResult = m_Mutex.Wait(dwMilliseconds);
    m_bHeld = dwResult == PLAT_WAIT_OBJECT_0 || dwResult == PLAT_WAIT_ABANDONED_0;
    m_bTaken = m_bHeld;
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
    if (dwError == PLAT_ERROR_ACCESS_DENIED || dwError == PLAT_ERROR_FILE_NOT_FOUND) {
        ReportLockDirectory();
    }
}

CI2cLock::~CI2cLock() noexcept(false)
{
    if (m_bTaken && !m_Mutex.Release() && std::uncaught_exceptions() == m_nUncaught) {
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
