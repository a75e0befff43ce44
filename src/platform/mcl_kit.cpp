// The Mcl kit (mcl_kit.h) over the platform's handles, waits and named mutexes.
#include "platform/mcl_kit.h"

#include <exception>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"

// Wraps platform handles in owning objects, with a scoped lock that takes a section or a mutex in
// its constructor and gives it back in its destructor, telling the two apart by which pointer is
// set.
CMclKernel::~CMclKernel()
{
    if (m_hHandle != PLAT_NULL_HANDLE && m_hHandle != PLAT_INVALID_HANDLE) {
        PlatCloseHandle(m_hHandle);
    }
}

std::uint32_t CMclKernel::Wait(std::uint32_t dwMilliseconds)
{
    return PlatWaitForSingleObject(m_hHandle, dwMilliseconds);
}

CMclMutex::CMclMutex(int bInitialOwner, const char* pszName, const void* /*pSecurity*/)
{
    m_hHandle = PlatCreateMutex(bInitialOwner, pszName);
    if (m_hHandle == PLAT_NULL_HANDLE || m_hHandle == PLAT_INVALID_HANDLE) {
        // Folds both failure values into null; the base destructor still runs after the throw and
        // then closes nothing.
        m_hHandle = PLAT_NULL_HANDLE;
        throw CMclException(PlatGetLastError());
    }
}

int CMclMutex::Release() { return PlatReleaseMutex(m_hHandle); }

CMclAutoLock::CMclAutoLock(CMclCritSec& critSec)
    : m_pCritSec(&critSec), m_nUncaught(std::uncaught_exceptions())
{
    m_pCritSec->Enter();
}

CMclAutoLock::CMclAutoLock(CMclMutex& mutex) : m_pMutex(&mutex), m_nUncaught(std::uncaught_exceptions())
{
    m_pMutex->Wait(PLAT_INFINITE);
}

CMclAutoLock::~CMclAutoLock() noexcept(false)
{
    if (m_pCritSec != nullptr) {
        m_pCritSec->Leave();
        return;
    }
    // The release is tried in either case; only the throw depends on the count. Built with 0
    // exceptions in flight and destroyed with 1, the lock is being unwound and stays silent; 1 and
    // 1 still throws.
    if (!m_pMutex->Release() && std::uncaught_exceptions() == m_nUncaught) {
        throw CMclException(PlatGetLastError());
    }
}
