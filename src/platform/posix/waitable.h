// Waitable objects of the POSIX backend (events and threads) and the wait on any of them.
//
// Each object keeps its signalled state and its list of waiters under a lock of its own, so
// that threads using different objects never meet. A waiting thread keeps a waiter block on
// its stack, with its own semaphore and one link per handle it waits on, registered on each
// object. A set hands the signal to the waiters directly: an auto-reset event to the first
// waiter that still takes one, a manual-reset event or an ending thread to every waiter. A
// waiter takes one signal only: the first hand-over marks its block satisfied (a compare-and-
// swap, under the lock of the object handing over), and every later one passes it by. A signal
// handed over while the waiter's time-out expires is still reported.
//
// Locks: a wait holds the locks of all its objects at once while it looks at them and links
// itself, taking them in address order; every other holder holds one object's lock only. No
// holder takes any other lock meanwhile, so object locks come after every lock of the library.
//
// While no waiter is linked and no holder of the lock is looking, set, reset and the consume
// of a signalled auto-reset event are one compare-and-swap on the state and take no lock. A
// wait that need not block looks at its objects without their locks too: it reads the states
// before the first signalled one twice, so that what it reports held at one moment.
//
// The state word lives in the object's home slot of the handle table (handle_pin.h), so that
// those paths also run from a handle without pinning it: they touch nothing but words that
// carry the handle's tag, and leave everything else to the pinned calls.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/handle_table.h"

struct PLAT_WAIT_LINK;
class CPlatWaiter;

// On cache lines of its own: threads using different objects never write the same line.
class alignas(64) CPlatWaitable : public CPlatObject {
public:
    // Sets the object: an auto-reset one releases one waiter or stays signalled for the next
    // wait; a manual-reset one (and a thread) stays signalled and releases every waiter.
    void Set();
    void Reset();

    // Issues the object's first handle, whose slot becomes its home (PlatHandleInsertHome);
    // null with last error 8 when the table is full. Once, by the creator, before any other
    // use of the object.
    PLAT_HANDLE InsertHome();

protected:
    CPlatWaitable(PLAT_OBJECT_KIND eKind, bool bManualReset, bool bSignalled);
    ~CPlatWaitable() override;

private:
    friend std::uint32_t PlatWaitAny(std::uint32_t dwCount, CPlatWaitable* const* ppObjects,
                                     std::uint32_t dwMilliseconds);
    friend class CPlatWaiter;

    // Takes the lock and holds the state for the holder, who reads and writes it with the
    // *Locked calls until UnlockState publishes it.
    void LockState();
    void UnlockState();
    bool IsSignalledLocked() const;
    void SetSignalledLocked(bool bSignalled);
    // Offers the signal to the waiter of the first link and drops the link; true when the
    // waiter took it.
    bool OfferToFirstLocked(CPlatWaiter** ppWakeList);
    void UnlinkLocked(PLAT_WAIT_LINK* pLink);

    const bool m_bManualReset;
    const bool m_bSignalledAtStart;  // until InsertHome moves it into the word
    // The state word in the home slot, from InsertHome on: the handle's tag, then signalled,
    // guarded and kind bits and a count of writes (waitable.cpp). While guarded, only the
    // holder of m_Lock changes it; otherwise a compare-and-swap may. Every access is sequentially
    // consistent: the lock-free wait on several objects reasons about their states at one moment.
    std::atomic<std::uint64_t>* m_pState = nullptr;
    PLAT_HANDLE m_hHome = PLAT_NULL_HANDLE;  // the first handle, whose slot holds the word
    pthread_mutex_t m_Lock = PTHREAD_MUTEX_INITIALIZER;
    PLAT_WAIT_LINK* m_pFirstWaiter = nullptr;  // guarded by m_Lock, oldest waiter first
    PLAT_WAIT_LINK* m_pLastWaiter = nullptr;   // guarded by m_Lock
};

// Waits until any of dwCount (1 to 64) objects is signalled and returns PLAT_WAIT_OBJECT_0 + i
// for the lowest signalled index i, consuming the signal of an auto-reset event, or
// PLAT_WAIT_TIMEOUT. The caller holds a reference to every object for the whole call and has
// checked the arguments. Blocks; takes no lock but the objects' own, and none for a wait
// that need not block, unless other threads are using its objects at that moment.
std::uint32_t PlatWaitAny(std::uint32_t dwCount, CPlatWaitable* const* ppObjects,
                          std::uint32_t dwMilliseconds);

// The paths that take no lock, from handles without pins, for the calls of events.h: true when
// done, false (nothing done) when a pinned call must decide, for one of the handles is not the
// first handle of an open event (of an event or thread, for the wait), or a holder of an
// object's lock guards its state. A set or reset of an event; a wait that need not block, with
// *pdwResult as PlatWaitAny gives it (bPoll: a wait of 0 ms, which reports a time-out rather
// than block).
bool PlatTryStoreEventUnpinned(PLAT_HANDLE hEvent, bool bSignalled);
bool PlatTryWaitUnpinned(std::uint32_t dwCount, const PLAT_HANDLE* phObjects, bool bPoll, std::uint32_t* pdwResult);
// The same for one handle, which needs no arrays.
bool PlatTryWaitOneUnpinned(PLAT_HANDLE hObject, bool bPoll, std::uint32_t* pdwResult);
