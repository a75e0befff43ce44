// Set and consume of each thread's own auto-reset event, by 1, 4 and 8 threads at once. The
// events share nothing, so whatever a thread pays beyond the 1-thread figure comes from state
// the waits share. Beside each, in the same run and with as many threads, the same work on an
// event made of one mutex and one condition variable per object, which shares nothing either.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/events.h"
#include "platform/handles.h"

namespace audcap_bench {

namespace {

constexpr int PAIRS = 500000;  // set + consume, per thread and measurement
constexpr int RUNS = 7;
constexpr int THREAD_COUNTS[] = {1, 4, 8};
constexpr int MAX_THREADS = 8;

// The anchor: an auto-reset event of one mutex and one condition variable.
class CCondVarEvent {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_bSignalled = true;
        }
        m_Signalled.notify_one();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        m_Signalled.wait(guard, [&] { return m_bSignalled; });
        m_bSignalled = false;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Signalled;
    bool m_bSignalled = false;  // guarded by m_Lock
};

// One thread's events, a cache line of their own.
struct alignas(64) OWN_EVENTS {
    PLAT_HANDLE hEvent = PLAT_NULL_HANDLE;  // auto-reset
    CCondVarEvent condVar;
};

// ns per set + consume on each of nThreads threads running at once from one start signal, the
// median of the threads; fnPair(t) makes one pair on thread t's own event.
template <class FPair>
double PairNs(int nThreads, FPair fnPair)
{
    return MedianOfThreads(nThreads, [&](int t) { return TimePerCall(PAIRS, [&] { fnPair(t); }); });
}

void BM_OwnAutoResetEventSetAndWait(benchmark::State& state)
{
    const auto events = std::make_unique<OWN_EVENTS[]>(MAX_THREADS);
    for (int t = 0; t < MAX_THREADS; ++t) {
        events[t].hEvent = PlatCreateEvent(0, 0, nullptr);
        if (events[t].hEvent == PLAT_NULL_HANDLE) {
            state.SkipWithError("no event");
            return;
        }
    }
    const auto platformPair = [&](int t) {
        PlatSetEvent(events[t].hEvent);
        benchmark::DoNotOptimize(PlatWaitForSingleObject(events[t].hEvent, PLAT_INFINITE));
    };
    const auto condVarPair = [&](int t) {
        events[t].condVar.Set();
        events[t].condVar.Wait();
    };
    std::map<int, std::vector<double>> figure;
    std::map<int, std::vector<double>> anchor;
    for (auto _ : state) {
        // Interleaved, so that a stretch of load on the machine weighs on every count alike.
        for (int r = 0; r < RUNS; ++r) {
            for (int nThreads : THREAD_COUNTS) {
                figure[nThreads].push_back(PairNs(nThreads, platformPair));
                anchor[nThreads].push_back(PairNs(nThreads, condVarPair));
            }
        }
    }
    for (int t = 0; t < MAX_THREADS; ++t) {
        PlatCloseHandle(events[t].hEvent);
    }
    const double dAlone = Percentile(figure[1], 0.5);
    for (int nThreads : THREAD_COUNTS) {
        const std::string szThreads = "_" + std::to_string(nThreads);
        const double dFigure = Percentile(figure[nThreads], 0.5);
        ReportRatio(state, szThreads, dFigure, Percentile(anchor[nThreads], 0.5));
        if (nThreads != 1) {
            ReportRatio(state, szThreads + "vs1", dFigure, dAlone);
        }
    }
}
BENCHMARK(BM_OwnAutoResetEventSetAndWait)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
