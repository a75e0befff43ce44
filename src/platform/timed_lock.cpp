// The timed recursive lock (timed_lock.h) over an owner word and an auto-reset event.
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

bool CPlatTimedLock::TryTake(std::uint32_t dwSelf)
{
    std::uint32_t dwFree = 0;
    return m_dwOwner.compare_exchange_strong(dwFree, dwSelf);
}

int CPlatTimedLock::Enter(std::uint32_t dwMilliseconds)
{
    const std::uint32_t dwSelf = PlatCurrentThreadId();
    // Only this thread stores its own id, so seeing it proves that this thread holds the lock.
    if (m_dwOwner.load(std::memory_order_relaxed) == dwSelf) {
        ++m_dwDepth;
        return 1;
    }
    while (!TryTake(dwSelf)) {
        // The last look before the wait, once counted: a Leave after it sees the count.
        m_dwWaiters.fetch_add(1);
        if (TryTake(dwSelf)) {
            m_dwWaiters.fetch_sub(1);
            break;
        }
        const std::uint32_t dwResult = PlatWaitForSingleObject(m_hReleased, dwMilliseconds);
        m_dwWaiters.fetch_sub(1);
        // Not let go within the bound, or no event to wait on: one more look decides.
        if (dwResult != PLAT_WAIT_OBJECT_0) {
            if (!TryTake(dwSelf)) {
                return 0;
            }
            break;
        }
    }
    m_dwDepth = 1;
    return 1;
}

void CPlatTimedLock::Leave()
{
    if (m_dwOwner.load(std::memory_order_relaxed) != PlatCurrentThreadId() || --m_dwDepth != 0) {
        return;
    }
    m_dwOwner.store(0);
    if (m_dwWaiters.load() != 0) {
        PlatSetEvent(m_hReleased);
    }
}
