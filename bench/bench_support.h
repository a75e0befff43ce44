// What the benchmark groups share: the clock, percentiles, the figure / anchor / ratio
// counters, the bare condition-variable wake every wake-up is measured beside, one bare system
// call, and the heap allocation counter of the bench binary (bench_alloc_count.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audcap_bench {

using CClock = std::chrono::steady_clock;

// Enough for a waiter to be back in its wait and asleep in the kernel.
inline constexpr auto SETTLE = std::chrono::microseconds(50);

inline std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(CClock::now().time_since_epoch()).count();
}

// The value at a fraction (0.5 = median) of the samples; sorts them.
inline double Percentile(std::vector<double>& samples, double dFraction)
{
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(dFraction * static_cast<double>(samples.size())))];
}

// The three counters every benchmark reports: its figure, its anchor's from the same run, and
// figure / anchor. A suffix tells several figures of one benchmark apart ("_p99").
inline void ReportRatio(benchmark::State& state, const std::string& szSuffix, double dFigure, double dAnchor)
{
    state.counters["figure" + szSuffix] = dFigure;
    state.counters["anchor" + szSuffix] = dAnchor;
    state.counters["ratio" + szSuffix] = dAnchor > 0.0 ? dFigure / dAnchor : 0.0;
}

// The anchor of every wake-up: a thread asleep on a std::condition_variable, woken by a notify;
// Wake returns the time from just before the notify to the woken thread running, in ns.
class CCondVarWake {
public:
    CCondVarWake()
        : m_Waiter([this] { Run(); })
    {
    }
    ~CCondVarWake()
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_bQuit = true;
        }
        m_Wake.notify_one();
        m_Waiter.join();
    }
    CCondVarWake(const CCondVarWake&) = delete;
    CCondVarWake& operator=(const CCondVarWake&) = delete;

    // The caller lets the waiter settle first.
    double Wake()
    {
        const std::int64_t llSetNs = NowNs();
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_bSignalled = true;
        }
        m_Wake.notify_one();
        std::unique_lock<std::mutex> guard(m_Lock);
        m_Woken.wait(guard, [&] { return m_bWoken; });
        m_bWoken = false;
        return static_cast<double>(m_llWokeNs - llSetNs);
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        while (true) {
            m_Wake.wait(guard, [&] { return m_bSignalled || m_bQuit; });
            if (m_bQuit) {
                return;
            }
            m_llWokeNs = NowNs();
            m_bSignalled = false;
            m_bWoken = true;
            m_Woken.notify_one();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Woken;
    bool m_bSignalled = false;
    bool m_bWoken = false;
    bool m_bQuit = false;
    std::int64_t m_llWokeNs = 0;
    std::thread m_Waiter;  // last: starts once the state above exists
};

// One system call the kernel refuses (an ioctl on /dev/null), ns per call, the median of
// nBatches batches of nCalls.
double BareSyscallNs(int nBatches = 21, int nCalls = 2000);

// The system call BareSyscallNs times, made once.
void BareSyscall();

// Heap allocations (malloc, calloc, realloc, and operator new through them) made by any thread
// of this process since it started.
std::uint64_t AllocationCount();

// Runs fnCall nCalls times and returns ns per call.
template <typename FCall>
double TimePerCall(int nCalls, FCall fnCall)
{
    const std::int64_t llStart = NowNs();
    for (int i = 0; i < nCalls; ++i) {
        fnCall();
    }
    return static_cast<double>(NowNs() - llStart) / nCalls;
}

// Runs fnThread(t) on nThreads threads at once, released by one start signal, and returns the
// median of the figures they return.
template <typename FThread>
double MedianOfThreads(int nThreads, FThread fnThread)
{
    std::latch start(nThreads + 1);
    std::vector<double> perThread(static_cast<std::size_t>(nThreads));
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            perThread[static_cast<std::size_t>(t)] = fnThread(t);
        });
    }
    start.arrive_and_wait();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return Percentile(perThread, 0.5);
}

}  // namespace audcap_bench
