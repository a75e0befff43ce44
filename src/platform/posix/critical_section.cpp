// The recursive critical section (critical_section.h): a pthread mutex with its owner and depth,
// kept in the object's own storage. The layer counts the recursion itself, so that a leave by
// a thread that does not hold it can be told apart and ignored.
#include "platform/critical_section.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/common/sleep_watch.h"
#include "platform/threads.h"

namespace {

struct PLAT_CRITICAL_SECTION {
    pthread_mutex_t Mutex;
    std::atomic<std::uint32_t> dwOwner;  // thread id of the holder, 0 when free
    std::uint32_t dwDepth;               // touched only by the holder
};

static_assert(sizeof(PLAT_CRITICAL_SECTION) <= sizeof(CPlatCriticalSection),
              "the critical section's storage must hold its state");
static_assert(alignof(PLAT_CRITICAL_SECTION) <= 16, "the storage is 16-aligned");

PLAT_CRITICAL_SECTION* StateOf(unsigned char* pStorage)
{
    return std::launder(reinterpret_cast<PLAT_CRITICAL_SECTION*>(pStorage));
}

}  // namespace

CPlatCriticalSection::CPlatCriticalSection()
{
    PLAT_CRITICAL_SECTION* pState = new (m_Storage) PLAT_CRITICAL_SECTION{};
    pthread_mutex_init(&pState->Mutex, nullptr);
}

CPlatCriticalSection::~CPlatCriticalSection()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    pthread_mutex_destroy(&pState->Mutex);
    pState->~PLAT_CRITICAL_SECTION();
}

void CPlatCriticalSection::Enter()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    const std::uint32_t dwSelf = PlatCurrentThreadId();
    // Only this thread stores its own id, so seeing it proves that this thread holds it.
    if (pState->dwOwner.load(std::memory_order_relaxed) != dwSelf) {
        // Tried first, so that the sleep watch hears only of an Enter that sleeps.
        if (pthread_mutex_trylock(&pState->Mutex) != 0) {
            PlatSleepWatchFallingAsleep();
            pthread_mutex_lock(&pState->Mutex);
        }
        pState->dwOwner.store(dwSelf, std::memory_order_relaxed);
    }
    ++pState->dwDepth;
}

void CPlatCriticalSection::Leave()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    if (pState->dwOwner.load(std::memory_order_relaxed) != PlatCurrentThreadId()) {
        return;  // not the holder's: changes nothing
    }
    if (--pState->dwDepth == 0) {
        pState->dwOwner.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&pState->Mutex);
    }
}

int CPlatCriticalSection::TryEnter()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    const std::uint32_t dwSelf = PlatCurrentThreadId();
    if (pState->dwOwner.load(std::memory_order_relaxed) != dwSelf) {
        if (pthread_mutex_trylock(&pState->Mutex) != 0) {
            return 0;
        }
        pState->dwOwner.store(dwSelf, std::memory_order_relaxed);
    }
    ++pState->dwDepth;
    return 1;
}
