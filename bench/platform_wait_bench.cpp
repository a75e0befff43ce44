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

// One waiter thread takes both wakes in turn, the platform's and the condition variable's, so
// that where the scheduler put it weighs on the figure and the anchor alike.
struct WAKE_SHARED {
    PLAT_HANDLE hHandles[3];  // quit (manual), stop (manual), data (auto)
    PLAT_HANDLE hWoken;       // auto: the waiter has recorded its platform wake
    std::atomic<std::int64_t> llWokeNs{0};
    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Woken;
    bool bSignalled = false;  // guarded by Lock, with bWoken and llCondWokeNs
    bool bWoken = false;
    std::int64_t llCondWokeNs = 0;
};

std::uint32_t Waiter(void* pArgument)
{
    auto* pShared = static_cast<WAKE_SHARED*>(pArgument);
    while (true) {
        const std::uint32_t dwResult = PlatWaitForMultipleObjects(3, pShared->hHandles, PLAT_INFINITE);
        if (dwResult != PLAT_WAIT_OBJECT_0 + 2) {
            return 0;  // quit, or a failure
        }
        pShared->llWokeNs.store(NowNs(), std::memory_order_relaxed);
        PlatSetEvent(pShared->hWoken);
        std::unique_lock<std::mutex> guard(pShared->Lock);
        pShared->Wake.wait(guard, [&] { return pShared->bSignalled; });
        pShared->llCondWokeNs = NowNs();
        pShared->bSignalled = false;
        pShared->bWoken = true;
        pShared->Woken.notify_one();
    }
}

// The anchor's wake, from just before the notify to the waiter running; ns.
double CondVarWake(WAKE_SHARED& shared)
{
    const std::int64_t llSetNs = NowNs();
    {
        std::lock_guard<std::mutex> guard(shared.Lock);
        shared.bSignalled = true;
    }
    shared.Wake.notify_one();
    std::unique_lock<std::mutex> guard(shared.Lock);
    shared.Woken.wait(guard, [&] { return shared.bWoken; });
    shared.bWoken = false;
    return static_cast<double>(shared.llCondWokeNs - llSetNs);
}

void BM_PlatSetEventWakesWaitOnThree(benchmark::State& state)
{
    WAKE_SHARED shared;
    shared.hHandles[0] = PlatCreateEvent(1, 0, nullptr);
    shared.hHandles[1] = PlatCreateEvent(1, 0, nullptr);
    shared.hHandles[2] = PlatCreateEvent(0, 0, nullptr);
    shared.hWoken = PlatCreateEvent(0, 0, nullptr);
    const PLAT_HANDLE hThread = PlatCreateThread(&Waiter, &shared);
    if (hThread == PLAT_NULL_HANDLE) {
        state.SkipWithError("no waiter thread");
        return;
    }
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        for (int i = 0; i < WAKES; ++i) {
            std::this_thread::sleep_for(SETTLE);
            const std::int64_t llSetNs = NowNs();
            PlatSetEvent(shared.hHandles[2]);
            PlatWaitForSingleObject(shared.hWoken, PLAT_INFINITE);
            figure.push_back(static_cast<double>(shared.llWokeNs.load(std::memory_order_relaxed) - llSetNs));
            std::this_thread::sleep_for(SETTLE);
            anchor.push_back(CondVarWake(shared));
        }
    }
    PlatSetEvent(shared.hHandles[0]);
    PlatJoinThread(hThread, nullptr);
    PlatCloseHandle(hThread);
    for (PLAT_HANDLE h : {shared.hHandles[0], shared.hHandles[1], shared.hHandles[2], shared.hWoken}) {
        PlatCloseHandle(h);
    }
    ReportRatio(state, "", Percentile(figure, 0.5) / 1000.0, Percentile(anchor, 0.5) / 1000.0);
    ReportRatio(state, "_p99", Percentile(figure, 0.99) / 1000.0, Percentile(anchor, 0.99) / 1000.0);
}
BENCHMARK(BM_PlatSetEventWakesWaitOnThree)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
