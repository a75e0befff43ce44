// The recursive critical section (critical_section.h): a system critical section with the
// owner and depth kept beside it, in the object's own storage. The owner is recorded so that a
// leave by a thread that does not hold it can be told apart and ignored (the system's own
// leave would corrupt the section).
#include "platform/critical_section.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/common/sleep_watch.h"
#include "platform/win32/windows_headers.h"

namespace {

struct PLAT_CRITICAL_SECTION {
    CRITICAL_SECTION Section;
    std::atomic<DWORD> dwOwner;  // thread id of the holder, 0 when free
    std::uint32_t dwDepth;       // touched only by the holder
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
    InitializeCriticalSection(&pState->Section);
}

CPlatCriticalSection::~CPlatCriticalSection()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    DeleteCriticalSection(&pState->Section);
    pState->~PLAT_CRITICAL_SECTION();
}

void CPlatCriticalSection::Enter()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    const DWORD dwSelf = GetCurrentThreadId();
    // Only this thread stores its own id, so seeing it proves that this thread holds it.
    if (pState->dwOwner.load(std::memory_order_relaxed) != dwSelf) {
        // Tried first, so that the sleep watch hears only of an Enter that sleeps.
        if (!TryEnterCriticalSection(&pState->Section)) {
            PlatSleepWatchFallingAsleep();
            EnterCriticalSection(&pState->Section);
        }
        pState->dwOwner.store(dwSelf, std::memory_order_relaxed);
    }
    ++pState->dwDepth;
}

void CPlatCriticalSection::Leave()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    if (pState->dwOwner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        return;  // not the holder's: changes nothing
    }
    if (--pState->dwDepth == 0) {
        pState->dwOwner.store(0, std::memory_order_relaxed);
        LeaveCriticalSection(&pState->Section);
    }
}

int CPlatCriticalSection::TryEnter()
{
    PLAT_CRITICAL_SECTION* pState = StateOf(m_Storage);
    const DWORD dwSelf = GetCurrentThreadId();
    if (pState->dwOwner.load(std::memory_order_relaxed) != dwSelf) {
        if (!TryEnterCriticalSection(&pState->Section)) {
            return 0;
        }
        pState->dwOwner.store(dwSelf, std::memory_order_relaxed);
    }
    ++pState->dwDepth;
    return 1;
}
