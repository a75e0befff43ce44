// Signalling and waiting for the POSIX backend's waitable objects (waitable.h).
#include "platform/posix/waitable.h"

#include <pthread.h>
#include <semaphore.h>

#include <cerrno>

#include "platform/events.h"
#include "platform/posix/monotonic_deadline.h"
#include "platform/posix/thread_sanitizer.h"

namespace {

constinit pthread_mutex_t g_WaitLock = PTHREAD_MUTEX_INITIALIZER;

constexpr std::uint32_t NOT_SIGNALLED = 0xFFFFFFFFu;

class CWaitLockGuard {
public:
    CWaitLockGuard() { pthread_mutex_lock(&g_WaitLock); }
    ~CWaitLockGuard() { Unlock(); }
    CWaitLockGuard(const CWaitLockGuard&) = delete;
    CWaitLockGuard& operator=(const CWaitLockGuard&) = delete;

    void Lock()
    {
        pthread_mutex_lock(&g_WaitLock);
        m_bLocked = true;
    }
    void Unlock()
    {
        if (m_bLocked) {
            m_bLocked = false;
            pthread_mutex_unlock(&g_WaitLock);
        }
    }

private:
    bool m_bLocked = true;
};

}  // namespace

class CPlatWaiter;

// One handle of one waiting thread, linked into the object's list of waiters.
struct PLAT_WAIT_LINK {
    CPlatWaiter* pWaiter;
    PLAT_WAIT_LINK* pPrev;
    PLAT_WAIT_LINK* pNext;
    std::uint32_t dwIndex;
};

// The block of one waiting thread, on its stack for the duration of the wait. The waiter
// sleeps on a semaphore of its own, which the setter posts after it has let go of g_WaitLock,
// so the woken thread runs at once instead of waiting for the lock. A satisfied waiter never
// leaves before that post has come: the post is the setter's last touch of the block.
class CPlatWaiter {
public:
    CPlatWaiter(std::uint32_t dwCount, CPlatWaitable* const* ppObjects)
        : m_dwCount(dwCount), m_ppObjects(ppObjects)
    {
        sem_init(&m_Wake, 0, 0);
    }
    ~CPlatWaiter() { sem_destroy(&m_Wake); }
    CPlatWaiter(const CPlatWaiter&) = delete;
    CPlatWaiter& operator=(const CPlatWaiter&) = delete;

    // Appends one link per handle, in index order, so that a handle given twice is reported
    // at its lower index.
    void LinkLocked()
    {
        for (std::uint32_t i = 0; i < m_dwCount; ++i) {
            CPlatWaitable* pObject = m_ppObjects[i];
            PLAT_WAIT_LINK& link = m_Links[i];
            link.pWaiter = this;
            link.dwIndex = i;
            link.pNext = nullptr;
            link.pPrev = pObject->m_pLastWaiter;
            if (pObject->m_pLastWaiter != nullptr) {
                pObject->m_pLastWaiter->pNext = &link;
            } else {
                pObject->m_pFirstWaiter = &link;
            }
            pObject->m_pLastWaiter = &link;
        }
    }

    void UnlinkLocked()
    {
        for (std::uint32_t i = 0; i < m_dwCount; ++i) {
            CPlatWaitable* pObject = m_ppObjects[i];
            PLAT_WAIT_LINK& link = m_Links[i];
            (link.pPrev != nullptr ? link.pPrev->pNext : pObject->m_pFirstWaiter) = link.pNext;
            (link.pNext != nullptr ? link.pNext->pPrev : pObject->m_pLastWaiter) = link.pPrev;
        }
    }

    // Hands the signal of index dwIndex to this waiter, which takes no other signal from now
    // on, and queues it on *ppWakeList for a post once the lock is released.
    void SatisfyLocked(std::uint32_t dwIndex, CPlatWaiter** ppWakeList)
    {
        m_dwSignalled = dwIndex;
        UnlinkLocked();
        m_pNextToWake = *ppWakeList;
        *ppWakeList = this;
    }

    // Posts every waiter of a wake list; with g_WaitLock released.
    static void WakeAll(CPlatWaiter* pWakeList)
    {
        while (pWakeList != nullptr) {
            CPlatWaiter* pNext = pWakeList->m_pNextToWake;  // the block may go once posted
            sem_post(&pWakeList->m_Wake);
            pWakeList = pNext;
        }
    }

    // Sleeps until a signal is handed over or the deadline passes; PLAT_WAIT_OBJECT_0 + index
    // or PLAT_WAIT_TIMEOUT. Entered with the lock held, left with it released.
    std::uint32_t Sleep(CWaitLockGuard& lock, std::uint32_t dwMilliseconds)
    {
        LinkLocked();
        if (dwMilliseconds == PLAT_INFINITE) {
            lock.Unlock();
            WaitForPost();
            return PLAT_WAIT_OBJECT_0 + m_dwSignalled;
        }
        const timespec deadline = PlatMonotonicDeadline(dwMilliseconds);
        lock.Unlock();
        int nResult = 0;
        do {
            nResult = sem_clockwait(&m_Wake, CLOCK_MONOTONIC, &deadline);
        } while (nResult != 0 && errno == EINTR);
        if (nResult == 0) {
            PlatTsanAcquire(&m_Wake);  // sem_post's release, which the sanitizer cannot pair
        }
        // Looked at again under the lock: a signal handed over as the time ran out counts.
        lock.Lock();
        const std::uint32_t dwSignalled = m_dwSignalled;
        if (dwSignalled == NOT_SIGNALLED) {
            UnlinkLocked();
            return PLAT_WAIT_TIMEOUT;
        }
        lock.Unlock();
        if (nResult != 0) {
            WaitForPost();  // the setter is about to post: it must be done with the block
        }
        return PLAT_WAIT_OBJECT_0 + dwSignalled;
    }

private:
    void WaitForPost()
    {
        while (sem_wait(&m_Wake) != 0) {
            // EINTR: a signal handler ran; the post is still to come.
        }
    }

    sem_t m_Wake;
    const std::uint32_t m_dwCount;
    CPlatWaitable* const* const m_ppObjects;
    // Guarded by g_WaitLock until the post; the waiter reads it after the post.
    std::uint32_t m_dwSignalled = NOT_SIGNALLED;
    CPlatWaiter* m_pNextToWake = nullptr;
    PLAT_WAIT_LINK m_Links[PLAT_MAXIMUM_WAIT_OBJECTS];
};

void CPlatWaitable::Set()
{
    CPlatWaiter* pWakeList = nullptr;
    {
        CWaitLockGuard lock;
        if (m_bManualReset) {
            m_bSignalled.store(true, std::memory_order_release);
            while (m_pFirstWaiter != nullptr) {
                m_pFirstWaiter->pWaiter->SatisfyLocked(m_pFirstWaiter->dwIndex, &pWakeList);
            }
        } else if (m_pFirstWaiter != nullptr) {
            // Consumed by the longest waiting thread; the event stays unsignalled.
            m_pFirstWaiter->pWaiter->SatisfyLocked(m_pFirstWaiter->dwIndex, &pWakeList);
        } else {
            m_bSignalled.store(true, std::memory_order_release);
        }
    }
    CPlatWaiter::WakeAll(pWakeList);
}

void CPlatWaitable::Reset()
{
    CWaitLockGuard lock;
    m_bSignalled.store(false, std::memory_order_release);
}

std::uint32_t PlatWaitAny(std::uint32_t dwCount, CPlatWaitable* const* ppObjects,
                          std::uint32_t dwMilliseconds)
{
    // A poll of one object is answered by one load when it consumes nothing: the state seen is
    // the state at that moment. (Across several objects no single load gives one moment.)
    if (dwMilliseconds == 0 && dwCount == 1) {
        const bool bSignalled = ppObjects[0]->m_bSignalled.load(std::memory_order_acquire);
        if (!bSignalled) {
            return PLAT_WAIT_TIMEOUT;
        }
        if (ppObjects[0]->m_bManualReset) {
            return PLAT_WAIT_OBJECT_0;
        }
    }
    CWaitLockGuard lock;
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        CPlatWaitable* pObject = ppObjects[i];
        if (pObject->m_bSignalled.load(std::memory_order_relaxed)) {
            if (!pObject->m_bManualReset) {
                pObject->m_bSignalled.store(false, std::memory_order_relaxed);
            }
            return PLAT_WAIT_OBJECT_0 + i;
        }
    }
    if (dwMilliseconds == 0) {
        return PLAT_WAIT_TIMEOUT;
    }
    CPlatWaiter waiter(dwCount, ppObjects);
    return waiter.Sleep(lock, dwMilliseconds);
}
