// The system wait of the Windows backend (wait.h).
#include "platform/win32/wait.h"

#include "platform/common/sleep_watch.h"

// With a finite time-out the function loops: each pass waits for what is left until a deadline
// fixed at entry, so an early time-out from the system only leads to another, shorter wait.
DWORD PlatWinWaitAny(DWORD dwCount, const HANDLE* phObjects, DWORD dwMilliseconds)
{
    // The system does not tell whether a wait sleeps: for the sleep watch, look first.
    if (dwMilliseconds != 0 && g_dwPlatSleepWatchThread.load(std::memory_order_relaxed) != 0) {
        // This look may already consume a signal, such as an auto-reset event's, so its result has
        // to be returned and not waited for again. A failure returns here too, uncounted.
        const DWORD dwNow = WaitForMultipleObjects(dwCount, phObjects, FALSE, 0);
        if (dwNow != WAIT_TIMEOUT) {
            return dwNow;
        }
        PlatSleepWatchCount();
    }
    if (dwMilliseconds == 0 || dwMilliseconds == INFINITE) {
        return WaitForMultipleObjects(dwCount, phObjects, FALSE, dwMilliseconds);
    }
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // Rounded up to a whole tick: 5 ms at 1024 ticks per second is 5.12 ticks and becomes 6.
    const std::int64_t llDeadline =
        now.QuadPart + (static_cast<std::int64_t>(dwMilliseconds) * frequency.QuadPart + 999) / 1000;
    DWORD dwWait = dwMilliseconds;
    while (true) {
        const DWORD dwResult = WaitForMultipleObjects(dwCount, phObjects, FALSE, dwWait);
        if (dwResult != WAIT_TIMEOUT) {
            return dwResult;
        }
        QueryPerformanceCounter(&now);
        if (now.QuadPart >= llDeadline) {
            return WAIT_TIMEOUT;
        }
        // Rounded up as well, so a remainder below one millisecond waits 1 ms instead of spinning
        // with 0.
        const std::int64_t llLeftMs = ((llDeadline - now.QuadPart) * 1000 + frequency.QuadPart - 1) / frequency.QuadPart;
        dwWait = static_cast<DWORD>(llLeftMs > 0 ? llLeftMs : 1);
    }
}
