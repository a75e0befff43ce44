// Signalling and waiting for the POSIX backend's waitable objects (waitable.h).
#include "platform/posix/waitable.h"

#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/common/sleep_watch.h"
#include "platform/events.h"
#include "platform/posix/handle_pin.h"
#include "platform/posix/monotonic_deadline.h"
#include "platform/posix/thread_sanitizer.h"

namespace {

// The state word of an object (in its home slot): the tag, the value of the object's first
// handle, in bits 32 to 63, and the bits below.
constexpr unsigned TAG_SHIFT = 32;
constexpr std::uint64_t TAG_MASK = ~std::uint64_t{0} << TAG_SHIFT;
constexpr std::uint64_t SIGNALLED = 1;
// The state is the lock holder's: set while a waiter is linked (a set must hand over under the
// lock) and while a holder of the lock looks at the state. A lock-free change is a compare-and-
// swap from a state without it, so it fails from the moment the holder sets it.
// At rest (no holder), it is set exactly when the list of waiters is not empty, and SIGNALLED
// only when the list is empty: a waiter links itself only to unsignalled objects, and a set
// that finds no waiter to take its signal has dropped every link on its way.
constexpr std::uint64_t GUARDED = 2;
// Fixed for the object's life, for the paths that see only the word.
constexpr std::uint64_t MANUAL_RESET = 4;
constexpr std::uint64_t EVENT = 8;  // an event, not a thread
// Bits 4 to 31 count the writes: every write but the holder's setting of GUARDED stores a new
// count, so that a state read twice with the same value was not written in between.
constexpr std::uint64_t ONE_WRITE = 16;
constexpr std::uint64_t COUNT_MASK = 0xFFFFFFF0u;

// The state one write after qwState, with the given SIGNALLED and GUARDED bits.
constexpr std::uint64_t NextState(std::uint64_t qwState, std::uint64_t qwBits)
{
    return (qwState & (TAG_MASK | MANUAL_RESET | EVENT)) | (((qwState & COUNT_MASK) + ONE_WRITE) & COUNT_MASK) |
           qwBits;
}

constexpr std::uint64_t TagOf(PLAT_HANDLE hObject) { return std::uint64_t{hObject} << TAG_SHIFT; }

constexpr std::uint64_t EventBitOf(PLAT_OBJECT_KIND eKind) { return eKind == PLAT_KIND_EVENT ? EVENT : 0; }

// The tag and EVENT bit of the word of an object of kind eKind whose first handle is hHome.
constexpr std::uint64_t KindOf(PLAT_OBJECT_KIND eKind, PLAT_HANDLE hHome) { return TagOf(hHome) | EventBitOf(eKind); }

// A waiter's result until a signal is handed over or its time-out takes effect, and the
// answer of a lock-free path that leaves the decision to the lock.
constexpr std::uint32_t PENDING = 0xFFFFFFFFu;
constexpr std::uint32_t TIMED_OUT = 0xFFFFFFFEu;

// The lock-free paths, for states that no holder of the lock guards, on words whose values
// count only while they carry the tag of the handle given (waitable.h).
//
// A set or reset of a word whose tag and EVENT bit are qwKind (KindOf); false (nothing done)
// when the lock must decide. Stored even when unchanged: a set of a signalled event still
// releases what its caller wrote before to the consumer of the signal.
bool TryStoreUnlocked(std::atomic<std::uint64_t>& state, std::uint64_t qwKind, bool bSignalled)
{
    std::uint64_t qwState = state.load();
    while ((qwState & (TAG_MASK | EVENT | GUARDED)) == qwKind) {
        if (state.compare_exchange_weak(qwState, NextState(qwState, bSignalled ? SIGNALLED : 0))) {
            return true;
        }
    }
    return false;
}

// Takes the signal of a word read signalled as qwState: nothing to do for a manual-reset
// object, one compare-and-swap for an auto-reset one that succeeds only if the word was not
// written since. False when the lock must decide.
bool TakeSignalUnlocked(std::atomic<std::uint64_t>& state, std::uint64_t qwState)
{
    return (qwState & MANUAL_RESET) != 0 ||
           ((qwState & GUARDED) == 0 && state.compare_exchange_strong(qwState, NextState(qwState, 0)));
}

// A wait on one object that need not block: its result as PlatWaitAny gives it, or PENDING
// when the lock must decide. One read of the state is the moment the wait takes effect.
std::uint32_t TryWaitOneUnlocked(std::atomic<std::uint64_t>& state, PLAT_HANDLE hTag, bool bPoll)
{
    const std::uint64_t qwState = state.load();
    if ((qwState & TAG_MASK) != TagOf(hTag)) {
        return PENDING;
    }
    if ((qwState & SIGNALLED) == 0) {
        return bPoll ? PLAT_WAIT_TIMEOUT : PENDING;
    }
    return TakeSignalUnlocked(state, qwState) ? PLAT_WAIT_OBJECT_0 : PENDING;
}

// The same on several objects. The states up to the first signalled one, in index order; read
// again, those before it must be unchanged. Then none of them was signalled at the moment the
// signalled one was read, which is the moment the wait takes effect: the compare-and-swap that
// consumes an auto-reset signal succeeds only if that object was not written since either.
std::uint32_t TryWaitAnyUnlocked(std::uint32_t dwCount, std::atomic<std::uint64_t>* const* ppStates,
                                 const PLAT_HANDLE* phTags, bool bPoll)
{
    std::uint64_t qwStates[PLAT_MAXIMUM_WAIT_OBJECTS];
    std::uint32_t dwFirst = 0;
    for (; dwFirst < dwCount; ++dwFirst) {
        qwStates[dwFirst] = ppStates[dwFirst]->load();
        if ((qwStates[dwFirst] & TAG_MASK) != TagOf(phTags[dwFirst])) {
            return PENDING;
        }
        if ((qwStates[dwFirst] & SIGNALLED) != 0) {
            break;
        }
    }
    if (dwFirst == dwCount && !bPoll) {
        return PENDING;  // the wait blocks: only the lock can link it
    }
    for (std::uint32_t i = 0; i < dwFirst; ++i) {
        if (ppStates[i]->load() != qwStates[i]) {
            return PENDING;
        }
    }
    if (dwFirst == dwCount) {
        return PLAT_WAIT_TIMEOUT;
    }
    return TakeSignalUnlocked(*ppStates[dwFirst], qwStates[dwFirst]) ? PLAT_WAIT_OBJECT_0 + dwFirst : PENDING;
}

}  // namespace

// One handle of one waiting thread, linked into the object's list of waiters.
struct PLAT_WAIT_LINK {
    CPlatWaiter* pWaiter;
    PLAT_WAIT_LINK* pPrev;  // guarded by the object's lock
    PLAT_WAIT_LINK* pNext;  // guarded by the object's lock
    std::uint32_t dwIndex;
    // Cleared under the object's lock as the link leaves the list, after the object's last
    // touch of the waiter through it; the waiter reads it without the lock.
    std::atomic<bool> bLinked;
};

// The block of one waiting thread, on its stack for the duration of the wait. The waiter
// sleeps on a semaphore of its own, which the setter posts after it has let go of the object's
// lock, so the woken thread runs at once instead of waiting for the lock. A satisfied waiter
// never leaves before that post has come: the post is the setter's last touch of the block.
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

    // PLAT_WAIT_OBJECT_0 + the lowest signalled index, or PLAT_WAIT_TIMEOUT.
    std::uint32_t Wait(std::uint32_t dwMilliseconds)
    {
        const std::uint32_t dwResult = TakeOrLink(dwMilliseconds == 0);
        if (dwResult != PENDING) {
            return dwResult;
        }
        PlatSleepWatchFallingAsleep();
        return Sleep(dwMilliseconds);
    }

    // Hands the signal of index dwIndex to this waiter unless it is satisfied or timed out
    // already; if it takes it, queues it on *ppWakeList to be posted once the lock is released.
    // Under the lock of the object handing over.
    bool TryHandOver(std::uint32_t dwIndex, CPlatWaiter** ppWakeList)
    {
        std::uint32_t dwPending = PENDING;
        if (!m_dwResult.compare_exchange_strong(dwPending, dwIndex, std::memory_order_release,
                                                std::memory_order_relaxed)) {
            return false;
        }
        m_pNextToWake = *ppWakeList;
        *ppWakeList = this;
        return true;
    }

    // Posts every waiter of a wake list; with no lock held.
    static void WakeAll(CPlatWaiter* pWakeList)
    {
        while (pWakeList != nullptr) {
            CPlatWaiter* pNext = pWakeList->m_pNextToWake;  // the block may go once posted
            sem_post(&pWakeList->m_Wake);
            pWakeList = pNext;
        }
    }

private:
    // With the locks of every object held, in address order and each object once: takes the
    // signal of the lowest signalled index, or links one waiter link per handle in index order
    // (so that a handle given twice is handed over at its lower index). The result, PENDING
    // once linked.
    std::uint32_t TakeOrLink(bool bPoll)
    {
        CPlatWaitable* pLocked[PLAT_MAXIMUM_WAIT_OBJECTS];
        CPlatWaitable** const ppEnd = std::copy_n(m_ppObjects, m_dwCount, pLocked);
        std::sort(pLocked, ppEnd, std::less<>());
        CPlatWaitable** const ppUniqueEnd = std::unique(pLocked, ppEnd);
        for (CPlatWaitable** pp = pLocked; pp != ppUniqueEnd; ++pp) {
            (*pp)->LockState();
        }
        std::uint32_t dwResult = bPoll ? PLAT_WAIT_TIMEOUT : PENDING;
        for (std::uint32_t i = 0; i < m_dwCount; ++i) {
            CPlatWaitable* pObject = m_ppObjects[i];
            if (pObject->IsSignalledLocked()) {
                if (!pObject->m_bManualReset) {
                    pObject->SetSignalledLocked(false);
                }
                dwResult = PLAT_WAIT_OBJECT_0 + i;
                break;
            }
        }
        if (dwResult == PENDING) {
            for (std::uint32_t i = 0; i < m_dwCount; ++i) {
                LinkLocked(m_ppObjects[i], i);
            }
        }
        for (CPlatWaitable** pp = pLocked; pp != ppUniqueEnd; ++pp) {
            (*pp)->UnlockState();
        }
        return dwResult;
    }

    void LinkLocked(CPlatWaitable* pObject, std::uint32_t dwIndex)
    {
        PLAT_WAIT_LINK& link = m_Links[dwIndex];
        link.pWaiter = this;
        link.dwIndex = dwIndex;
        link.pNext = nullptr;
        link.pPrev = pObject->m_pLastWaiter;
        link.bLinked.store(true, std::memory_order_relaxed);
        (pObject->m_pLastWaiter != nullptr ? pObject->m_pLastWaiter->pNext : pObject->m_pFirstWaiter) = &link;
        pObject->m_pLastWaiter = &link;
    }

    // Sleeps until a signal is handed over or the deadline passes, then takes its links off
    // the objects that still list them; PLAT_WAIT_OBJECT_0 + index or PLAT_WAIT_TIMEOUT.
    std::uint32_t Sleep(std::uint32_t dwMilliseconds)
    {
        if (dwMilliseconds == PLAT_INFINITE) {
            WaitForPost();
        } else {
            const timespec deadline = PlatMonotonicDeadline(dwMilliseconds);
            int nResult = 0;
            do {
                nResult = sem_clockwait(&m_Wake, CLOCK_MONOTONIC, &deadline);
            } while (nResult != 0 && errno == EINTR);
            if (nResult == 0) {
                PlatTsanAcquire(&m_Wake);  // sem_post's release, which the sanitizer cannot pair
            } else {
                // The time-out takes effect only if no signal was handed over meanwhile; one
                // that was is reported, once its setter is done with the block.
                std::uint32_t dwPending = PENDING;
                if (!m_dwResult.compare_exchange_strong(dwPending, TIMED_OUT, std::memory_order_relaxed)) {
                    WaitForPost();
                }
            }
        }
        UnlinkAll();
        const std::uint32_t dwResult = m_dwResult.load(std::memory_order_acquire);
        return dwResult == TIMED_OUT ? PLAT_WAIT_TIMEOUT : PLAT_WAIT_OBJECT_0 + dwResult;
    }

    void WaitForPost()
    {
        while (sem_wait(&m_Wake) != 0) {
            // EINTR: a signal handler ran; the post is still to come.
        }
    }

    // One object's lock at a time. A link already dropped by a set is not the object's any more.
    void UnlinkAll()
    {
        for (std::uint32_t i = 0; i < m_dwCount; ++i) {
            PLAT_WAIT_LINK& link = m_Links[i];
            if (link.bLinked.load(std::memory_order_acquire)) {
                CPlatWaitable* pObject = m_ppObjects[i];
                pObject->LockState();
                if (link.bLinked.load(std::memory_order_relaxed)) {
                    pObject->UnlinkLocked(&link);
                }
                pObject->UnlockState();
            }
        }
    }

    sem_t m_Wake;
    const std::uint32_t m_dwCount;
    CPlatWaitable* const* const m_ppObjects;
    // The index handed over, PENDING, or TIMED_OUT: set once, by the first of the setters and
    // the time-out.
    std::atomic<std::uint32_t> m_dwResult{PENDING};
    CPlatWaiter* m_pNextToWake = nullptr;  // the setter's that handed over
    PLAT_WAIT_LINK m_Links[PLAT_MAXIMUM_WAIT_OBJECTS];
};

CPlatWaitable::CPlatWaitable(PLAT_OBJECT_KIND eKind, bool bManualReset, bool bSignalled)
    : CPlatObject(eKind), m_bManualReset(bManualReset), m_bSignalledAtStart(bSignalled)
{
}

CPlatWaitable::~CPlatWaitable()
{
    pthread_mutex_destroy(&m_Lock);
    if (m_hHome != PLAT_NULL_HANDLE) {
        PlatHandleFreeHome(m_hHome);
    }
}

PLAT_HANDLE CPlatWaitable::InsertHome()
{
    const std::uint64_t qwState =
        EventBitOf(GetKind()) | (m_bManualReset ? MANUAL_RESET : 0) | (m_bSignalledAtStart ? SIGNALLED : 0);
    m_hHome = PlatHandleInsertHome(this, static_cast<std::uint32_t>(qwState));
    if (m_hHome != PLAT_NULL_HANDLE) {
        m_pState = &PlatHandleHomeWord(m_hHome);
    }
    return m_hHome;
}

void CPlatWaitable::LockState()
{
    pthread_mutex_lock(&m_Lock);
    m_pState->fetch_or(GUARDED);
}

void CPlatWaitable::UnlockState()
{
    const std::uint64_t qwState = m_pState->load();
    m_pState->store(NextState(qwState, (qwState & SIGNALLED) | (m_pFirstWaiter != nullptr ? GUARDED : 0)));
    pthread_mutex_unlock(&m_Lock);
}

bool CPlatWaitable::IsSignalledLocked() const { return (m_pState->load() & SIGNALLED) != 0; }

void CPlatWaitable::SetSignalledLocked(bool bSignalled)
{
    m_pState->store(NextState(m_pState->load(), GUARDED | (bSignalled ? SIGNALLED : 0)));
}

bool CPlatWaitable::OfferToFirstLocked(CPlatWaiter** ppWakeList)
{
    PLAT_WAIT_LINK* pLink = m_pFirstWaiter;
    const bool bTaken = pLink->pWaiter->TryHandOver(pLink->dwIndex, ppWakeList);
    UnlinkLocked(pLink);
    return bTaken;
}

void CPlatWaitable::UnlinkLocked(PLAT_WAIT_LINK* pLink)
{
    (pLink->pPrev != nullptr ? pLink->pPrev->pNext : m_pFirstWaiter) = pLink->pNext;
    (pLink->pNext != nullptr ? pLink->pNext->pPrev : m_pLastWaiter) = pLink->pPrev;
    pLink->bLinked.store(false, std::memory_order_release);  // the last touch of the link
}

void CPlatWaitable::Set()
{
    if (TryStoreUnlocked(*m_pState, KindOf(GetKind(), m_hHome), true)) {
        return;
    }
    CPlatWaiter* pWakeList = nullptr;
    LockState();
    if (m_bManualReset) {
        SetSignalledLocked(true);
        while (m_pFirstWaiter != nullptr) {
            OfferToFirstLocked(&pWakeList);
        }
    } else {
        // Consumed by the longest waiting thread that still takes a signal; the event stays
        // unsignalled.
        bool bTaken = false;
        while (!bTaken && m_pFirstWaiter != nullptr) {
            bTaken = OfferToFirstLocked(&pWakeList);
        }
        if (!bTaken) {
            SetSignalledLocked(true);
        }
    }
    UnlockState();
    CPlatWaiter::WakeAll(pWakeList);
}

void CPlatWaitable::Reset()
{
    if (TryStoreUnlocked(*m_pState, KindOf(GetKind(), m_hHome), false)) {
        return;
    }
    LockState();
    SetSignalledLocked(false);
    UnlockState();
}

std::uint32_t PlatWaitAny(std::uint32_t dwCount, CPlatWaitable* const* ppObjects,
                          std::uint32_t dwMilliseconds)
{
    std::atomic<std::uint64_t>* pStates[PLAT_MAXIMUM_WAIT_OBJECTS];
    PLAT_HANDLE hTags[PLAT_MAXIMUM_WAIT_OBJECTS];
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        pStates[i] = ppObjects[i]->m_pState;
        hTags[i] = ppObjects[i]->m_hHome;
    }
    const std::uint32_t dwResult = TryWaitAnyUnlocked(dwCount, pStates, hTags, dwMilliseconds == 0);
    if (dwResult != PENDING) {
        return dwResult;
    }
    CPlatWaiter waiter(dwCount, ppObjects);
    return waiter.Wait(dwMilliseconds);
}

bool PlatTryStoreEventUnpinned(PLAT_HANDLE hEvent, bool bSignalled)
{
    std::atomic<std::uint64_t>* pState = PlatHandleHomeWordOf(hEvent);
    return pState != nullptr && TryStoreUnlocked(*pState, KindOf(PLAT_KIND_EVENT, hEvent), bSignalled);
}

bool PlatTryWaitOneUnpinned(PLAT_HANDLE hObject, bool bPoll, std::uint32_t* pdwResult)
{
    std::atomic<std::uint64_t>* pState = PlatHandleHomeWordOf(hObject);
    const std::uint32_t dwResult = pState != nullptr ? TryWaitOneUnlocked(*pState, hObject, bPoll) : PENDING;
    if (dwResult == PENDING) {
        return false;
    }
    *pdwResult = dwResult;
    return true;
}

bool PlatTryWaitUnpinned(std::uint32_t dwCount, const PLAT_HANDLE* phObjects, bool bPoll, std::uint32_t* pdwResult)
{
    std::atomic<std::uint64_t>* pStates[PLAT_MAXIMUM_WAIT_OBJECTS];
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        pStates[i] = PlatHandleHomeWordOf(phObjects[i]);
        if (pStates[i] == nullptr) {
            return false;
        }
    }
    const std::uint32_t dwResult = TryWaitAnyUnlocked(dwCount, pStates, phObjects, bPoll);
    if (dwResult == PENDING) {
        return false;
    }
    *pdwResult = dwResult;
    return true;
}
