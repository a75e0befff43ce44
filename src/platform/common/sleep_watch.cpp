// The sleep watch of the tests (sleep_watch.h).
#include "platform/common/sleep_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/threads.h"

constinit std::atomic<std::uint32_t> g_dwPlatSleepWatchThread{0};

namespace {

struct SLEEP_WATCH {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::uint32_t dwSleeps = 0;  // guarded by Mutex
};

// Built on first use: a test may arm it from a constructor of its own, before main.
SLEEP_WATCH& Watch()
{
    static SLEEP_WATCH s_Watch;
    return s_Watch;
}

}  // namespace

void PlatSleepWatchArm(std::uint32_t dwThreadId)
{
    SLEEP_WATCH& watch = Watch();
    std::lock_guard<std::mutex> lock(watch.Mutex);
    watch.dwSleeps = 0;
    g_dwPlatSleepWatchThread.store(dwThreadId, std::memory_order_relaxed);
}

int PlatSleepWatchWait(std::uint32_t dwSleeps, std::uint32_t dwMilliseconds)
{
    SLEEP_WATCH& watch = Watch();
    std::unique_lock<std::mutex> lock(watch.Mutex);
    return watch.Changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                  [&] { return watch.dwSleeps >= dwSleeps; })
               ? 1
               : 0;
}

void PlatSleepWatchCount()
{
    SLEEP_WATCH& watch = Watch();
    std::lock_guard<std::mutex> lock(watch.Mutex);
    // Tested under the lock: an arm for another thread may have come since the caller looked.
    if (g_dwPlatSleepWatchThread.load(std::memory_order_relaxed) == PlatCurrentThreadId()) {
        ++watch.dwSleeps;
        watch.Changed.notify_all();
    }
}
