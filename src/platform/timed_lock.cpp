// The timed recursive lock (timed_lock.h) over a critical section and an auto-reset event.
#include "platform/timed_lock.h"

#include "platform/events.h"
#include "platform/threads.h"

CPlatTimedLock::CPlatTimedLock() : m_hReleased(PlatCreateEvent(0, 0, nullptr)) {}

CPlatTimedLock::~CPlatTimedLock()
{
    if (m_hReleased != PLAT_NULL_HANDLE) {
        PlatCloseHandle(m_hReleased);
    }
}

int CPlatTimedLock::Enter(std::uint32_t dwMilliseconds)
{
    const std::uint32_t dwSelf = PlatCurrentThreadId();
    CPlatLockGuard guard(m_State);
    if (m_dwOwner == dwSelf) {
        ++m_dwDepth;
        return 1;
    }
    while (m_dwOwner != 0) {
        ++m_dwWaiters;
        m_State.Leave();
        const std::uint32_t dwResult = PlatWaitForSingleObject(m_hReleased, dwMilliseconds);
        m_State.Enter();
        --m_dwWaiters;
        if (dwResult != PLAT_WAIT_OBJECT_0 && m_dwOwner != 0) {
            return 0;
        }
    }
    m_dwOwner = dwSelf;
    m_dwDepth = 1;
    return 1;
}

void CPlatTimedLock::Leave()
{
    CPlatLockGuard guard(m_State);
    if (m_dwOwner != PlatCurrentThreadId() || --m_dwDepth != 0) {
        return;
    }
    m_dwOwner = 0;
    if (m_dwWaiters != 0) {
        PlatSetEvent(m_hReleased);
    }
}
