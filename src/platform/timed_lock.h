// A process-local lock that its owner thread may take again, whose waiters give up when the
// holder does not let go within a bound: the library's API and lifecycle locks, so that a call
// queued behind a request that never returns fails instead of hanging. Built on atomics and an
// auto-reset event; it calls nothing of the system itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handles.h"

class CPlatTimedLock {
public:
    CPlatTimedLock();
    ~CPlatTimedLock();
    CPlatTimedLock(const CPlatTimedLock&) = delete;
    CPlatTimedLock& operator=(const CPlatTimedLock&) = delete;

    // 1 when the calling thread holds the lock (again, when it held it already); each 1 is
    // paired with one Leave. 0 when the lock did not change hands for dwMilliseconds at a
    // stretch: the bound starts again whenever the holder lets go and another thread takes
    // it first. PLAT_INFINITE waits without limit. Also 0 at once, instead of waiting, when
    // the event could not be created.
    int Enter(std::uint32_t dwMilliseconds);
    // A Leave by a thread that does not hold it is ignored.
    void Leave();

private:
    bool TryTake(std::uint32_t dwSelf);

    // Thread id of the holder, 0 when free: taken with one compare-and-swap and let go with one
    // store, so that a lock nobody waits for costs no other lock; taken again by its holder
    // without either.
    std::atomic<std::uint32_t> m_dwOwner{0};
    std::uint32_t m_dwDepth = 0;  // the holder's alone
    // Threads that count themselves here before their last look at m_dwOwner and wait for
    // m_hReleased after it. Both sides are sequentially consistent: a Leave that stores 0 and
    // then finds no waiter counted is seen by that last look, so no waiter sleeps through it.
    std::atomic<std::uint32_t> m_dwWaiters{0};
    // Auto-reset: set when the lock is let go while a thread waits; a waiter it wakes looks
    // again, so a signal that finds the lock taken again costs one more wait.
    const PLAT_HANDLE m_hReleased;
};
