// Waitable objects of the POSIX backend (events and threads) and the wait on any of them.
//
// One lock, g_WaitLock inside waitable.cpp, guards the signalled state and the waiter lists of
// every waitable object. A waiting thread keeps a waiter block on its stack, with its own
// semaphore and one link per handle it waits on, registered on each object. A set hands the
// signal to the waiters directly, under the lock: an auto-reset event to the first waiter in
// its list (which is then unlinked from all its objects, so it takes no other signal), a
// manual-reset event or an ending thread to every waiter. The waiter never has to rescan, and
// a signal handed over while its time-out expires is still reported.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handle_table.h"

struct PLAT_WAIT_LINK;

class CPlatWaitable : public CPlatObject {
public:
    // Sets the object: an auto-reset one releases one waiter or stays signalled for the next
    // wait; a manual-reset one (and a thread) stays signalled and releases every waiter.
    void Set();
    void Reset();

protected:
    CPlatWaitable(PLAT_OBJECT_KIND eKind, bool bManualReset, bool bSignalled)
        : CPlatObject(eKind), m_bManualReset(bManualReset), m_bSignalled(bSignalled)
    {
    }

private:
    friend std::uint32_t PlatWaitAny(std::uint32_t dwCount, CPlatWaitable* const* ppObjects,
                                     std::uint32_t dwMilliseconds);
    friend class CPlatWaiter;

    const bool m_bManualReset;
    // Written under g_WaitLock; atomic so that a poll (a wait of 0 ms) on one object can read
    // it without the lock.
    std::atomic<bool> m_bSignalled;
    PLAT_WAIT_LINK* m_pFirstWaiter = nullptr;
    PLAT_WAIT_LINK* m_pLastWaiter = nullptr;
};

// Waits until any of dwCount (1 to 64) objects is signalled and returns PLAT_WAIT_OBJECT_0 + i
// for the lowest signalled index i, consuming the signal of an auto-reset event, or
// PLAT_WAIT_TIMEOUT. The caller holds a reference to every object for the whole call and has
// checked the arguments. Blocks; takes no lock but g_WaitLock, and not even that for a poll of
// one object that consumes nothing (unsignalled, or manual-reset).
std::uint32_t PlatWaitAny(std::uint32_t dwCount, CPlatWaitable* const* ppObjects,
                          std::uint32_t dwMilliseconds);
