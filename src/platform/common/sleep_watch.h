// A test hook: counts the times one thread, named by a test, falls asleep in a wait or a lock
// of this layer that nothing has satisfied yet, so that the test can prove what that thread has
// not done (a thread asleep there does nothing until it is woken) without a timed look. One
// thread is watched at a time. Disarmed (the default), a path about to sleep pays one relaxed
// load.
#pragma once

#include <atomic>
#include <cstdint>

// The watched thread's id, 0 when disarmed.
extern std::atomic<std::uint32_t> g_dwPlatSleepWatchThread;

// Watches the thread of that id (0 disarms); its count of sleeps starts again at 0 either way.
void PlatSleepWatchArm(std::uint32_t dwThreadId);
// Waits, at most dwMilliseconds, until the watched thread has fallen asleep dwSleeps times since
// it was armed: 1 when it has, 0 on the time-out. May be called before the thread is armed.
int PlatSleepWatchWait(std::uint32_t dwSleeps, std::uint32_t dwMilliseconds);

// Counts one sleep of the calling thread if it is the watched one.
void PlatSleepWatchCount();

// The hook of a path that is about to sleep: a wait that found nothing signalled and has taken
// effect (a signal from now on is handed to it), a lock that another thread holds. It takes a
// lock of its own only, under which nothing of this layer runs, so a caller may hold its locks.
inline void PlatSleepWatchFallingAsleep()
{
    if (g_dwPlatSleepWatchThread.load(std::memory_order_relaxed) != 0) {
        PlatSleepWatchCount();
    }
}
