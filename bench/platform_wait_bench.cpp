// Wake-up latency of a thread blocked in a wait on three handles (quit, stop, data, as the
// capture worker waits), from PlatSetEvent to the waiter running again, beside its anchor: a
// bare condition-variable wake of the same sleeping thread, measured in between in the same run.
// Before each signal the waiter is given time to fall asleep; only the wake itself is timed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/threads.h"

namespace audcap_bench {

namespace {

constexpr int WAKES = 3000;

// The wakes come in the order platform, condition variable, condition variable, platform, so
// that each kind follows each kind equally often: what the waiter and the setter did just
// before a wake (which caches and which idle state they are in) weighs on both alike.
bool IsPlatformWake(int nWake) { return nWake % 4 == 0 || nWake % 4 == 3; }

// One waiter thread takes every wake, and acknowledges each the same way, through the ack
// lock, whichever kind woke it.
struct WAKE_SHARED {
    PLAT_HANDLE hHandles[3];  // quit (manual), stop (manual), data (auto)
    std::mutex Lock;
    std::condition_variable Wake;
    bool bSignalled = false;  // guarded by Lock
    std::mutex AckLock;
    std::condition_variable Acked;
    int nAcked = -1;  // guarded by AckLock, with llWokeNs: the last wake taken
    std::int64_t llWokeNs = 0;
};

std::uint32_t Waiter(void* pArgument)
{
    auto* pShared = static_cast<WAKE_SHARED*>(pArgument);
    for (int nWake = 0;; ++nWake) {
        if (IsPlatformWake(nWake)) {
            if (PlatWaitForMultipleObjects(3, pShared->hHandles, PLAT_INFINITE) != PLAT_WAIT_OBJECT_0 + 2) {
                return 0;  // quit, or a failure
            }
        } else {
            std::unique_lock<std::mutex> guard(pShared->Lock);
            pShared->Wake.wait(guard, [&] { return pShared->bSignalled; });
            pShared->bSignalled = false;
        }
        const std::int64_t llWokeNs = NowNs();
        std::lock_guard<std::mutex> ack(pShared->AckLock);
        pShared->llWokeNs = llWokeNs;
        pShared->nAcked = nWake;
        pShared->Acked.notify_one();
    }
}

// Signals wake nWake of its kind and waits for the acknowledgement; ns from just before the
// signal to the waiter running.
double Wake(WAKE_SHARED& shared, int nWake)
{
    const std::int64_t llSetNs = NowNs();
    if (IsPlatformWake(nWake)) {
        PlatSetEvent(shared.hHandles[2]);
    } else {
        {
            std::lock_guard<std::mutex> guard(shared.Lock);
            shared.bSignalled = true;
        }
        shared.Wake.notify_one();
    }
    std::unique_lock<std::mutex> ack(shared.AckLock);
    shared.Acked.wait(ack, [&] { return shared.nAcked == nWake; });
    return static_cast<double>(shared.llWokeNs - llSetNs);
}

void BM_PlatSetEventWakesWaitOnThree(benchmark::State& state)
{
    WAKE_SHARED shared;
    shared.hHandles[0] = PlatCreateEvent(1, 0, nullptr);
    shared.hHandles[1] = PlatCreateEvent(1, 0, nullptr);
    shared.hHandles[2] = PlatCreateEvent(0, 0, nullptr);
    const PLAT_HANDLE hThread = PlatCreateThread(&Waiter, &shared);
    if (hThread == PLAT_NULL_HANDLE) {
        state.SkipWithError("no waiter thread");
        return;
    }
    std::vector<double> figure;
    std::vector<double> anchor;
    int nWake = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2 * WAKES; ++i, ++nWake) {
            std::this_thread::sleep_for(SETTLE);
            const double dNs = Wake(shared, nWake);
            (IsPlatformWake(nWake) ? figure : anchor).push_back(dNs);
        }
    }
    // The waiter's next wait is a platform one (the sequence ends on a whole period of four).
    PlatSetEvent(shared.hHandles[0]);
    PlatJoinThread(hThread, nullptr);
    PlatCloseHandle(hThread);
    for (PLAT_HANDLE h : shared.hHandles) {
        PlatCloseHandle(h);
    }
    ReportRatio(state, "", Percentile(figure, 0.5) / 1000.0, Percentile(anchor, 0.5) / 1000.0);
    ReportRatio(state, "_p99", Percentile(figure, 0.99) / 1000.0, Percentile(anchor, 0.99) / 1000.0);
}
BENCHMARK(BM_PlatSetEventWakesWaitOnThree)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
