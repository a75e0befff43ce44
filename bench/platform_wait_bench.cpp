// Wake-up latency of a thread blocked in a wait on three handles (quit, stop, data, as the
// capture worker waits), from PlatSetEvent to the waiter running again; beside it, its anchor:
// a bare condition-variable hand-off between two threads. Before each signal the waiter is
// given time to fall asleep; only the hand-off itself is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/handles.h"
#include "platform/threads.h"

namespace {

using CClock = std::chrono::steady_clock;

// Enough for the waiter to be back in its wait and asleep in the kernel.
constexpr auto SETTLE = std::chrono::microseconds(50);
constexpr int ITERATIONS = 3000;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(CClock::now().time_since_epoch()).count();
}

// Reports one wake-up and keeps it for the percentiles.
void RecordWake(benchmark::State& state, std::vector<double>& samplesUs, std::int64_t llSetNs,
                std::int64_t llWokeNs)
{
    const double dSeconds = static_cast<double>(llWokeNs - llSetNs) * 1e-9;
    state.SetIterationTime(dSeconds);
    samplesUs.push_back(dSeconds * 1e6);
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& samplesUs)
{
    if (samplesUs.empty()) {
        return;
    }
    std::sort(samplesUs.begin(), samplesUs.end());
    const auto At = [&](double dFraction) {
        return samplesUs[std::min(samplesUs.size() - 1,
                                  static_cast<std::size_t>(dFraction * samplesUs.size()))];
    };
    state.counters["p50_us"] = At(0.50);
    state.counters["p99_us"] = At(0.99);
}

struct WAKE_SHARED {
    PLAT_HANDLE hHandles[3];  // quit (manual), stop (manual), data (auto)
    PLAT_HANDLE hWoken;       // auto: the waiter has recorded its wake-up
    std::atomic<std::int64_t> llWokeNs{0};
};

std::uint32_t PlatWaiter(void* pArgument)
{
    auto* pShared = static_cast<WAKE_SHARED*>(pArgument);
    while (true) {
        const std::uint32_t dwResult = PlatWaitForMultipleObjects(3, pShared->hHandles, PLAT_INFINITE);
        if (dwResult != PLAT_WAIT_OBJECT_0 + 2) {
            return 0;  // quit, or a failure
        }
        pShared->llWokeNs.store(NowNs(), std::memory_order_relaxed);
        PlatSetEvent(pShared->hWoken);
    }
}

void BM_PlatSetEventWakesWaitOnThree(benchmark::State& state)
{
    WAKE_SHARED shared;
    shared.hHandles[0] = PlatCreateEvent(1, 0, nullptr);
    shared.hHandles[1] = PlatCreateEvent(1, 0, nullptr);
    shared.hHandles[2] = PlatCreateEvent(0, 0, nullptr);
    shared.hWoken = PlatCreateEvent(0, 0, nullptr);
    const PLAT_HANDLE hThread = PlatCreateThread(&PlatWaiter, &shared);
    if (hThread == PLAT_NULL_HANDLE) {
        state.SkipWithError("no waiter thread");
        return;
    }
    std::vector<double> samplesUs;
    samplesUs.reserve(ITERATIONS);
    for (auto _ : state) {
        std::this_thread::sleep_for(SETTLE);
        const std::int64_t llSetNs = NowNs();
        PlatSetEvent(shared.hHandles[2]);
        PlatWaitForSingleObject(shared.hWoken, PLAT_INFINITE);
        RecordWake(state, samplesUs, llSetNs, shared.llWokeNs.load(std::memory_order_relaxed));
    }
    PlatSetEvent(shared.hHandles[0]);
    PlatJoinThread(hThread, nullptr);
    PlatCloseHandle(hThread);
    for (PLAT_HANDLE h : {shared.hHandles[0], shared.hHandles[1], shared.hHandles[2], shared.hWoken}) {
        PlatCloseHandle(h);
    }
    ReportPercentiles(state, samplesUs);
}
BENCHMARK(BM_PlatSetEventWakesWaitOnThree)
    ->UseManualTime()
    ->Iterations(ITERATIONS)
    ->Unit(benchmark::kMicrosecond);

// The anchor: the same hand-off with one std::condition_variable each way.
void BM_CondVarHandOff(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable woken;
    bool bSignalled = false;
    bool bWoken = false;
    bool bQuit = false;
    std::int64_t llWokeNs = 0;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> guard(lock);
        while (true) {
            wake.wait(guard, [&] { return bSignalled || bQuit; });
            if (bQuit) {
                return;
            }
            llWokeNs = NowNs();
            bSignalled = false;
            bWoken = true;
            woken.notify_one();
        }
    });
    std::vector<double> samplesUs;
    samplesUs.reserve(ITERATIONS);
    for (auto _ : state) {
        std::this_thread::sleep_for(SETTLE);
        const std::int64_t llSetNs = NowNs();
        {
            std::lock_guard<std::mutex> guard(lock);
            bSignalled = true;
        }
        wake.notify_one();
        std::unique_lock<std::mutex> guard(lock);
        woken.wait(guard, [&] { return bWoken; });
        bWoken = false;
        RecordWake(state, samplesUs, llSetNs, llWokeNs);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        bQuit = true;
    }
    wake.notify_one();
    waiter.join();
    ReportPercentiles(state, samplesUs);
}
BENCHMARK(BM_CondVarHandOff)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMicrosecond);

}  // namespace
