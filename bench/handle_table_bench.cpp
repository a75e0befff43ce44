// Handle lookups from several threads at once: every call on a handle starts with one, so a
// lookup that serialises the threads shows here first. Four threads each poll their own
// manual-reset event (a 0 ms wait: one lookup and one load), beside the same poll made by one
// thread alone in the same run; the ratio is what running together costs each of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "platform/events.h"
#include "platform/handles.h"

namespace audcap_bench {

namespace {

constexpr int POLLS = 1000000;
constexpr int THREADS = 4;
constexpr int RUNS = 5;

// ns per poll of each of nThreads threads polling at the same time, from one start signal.
double PollNs(int nThreads, const std::vector<PLAT_HANDLE>& events)
{
    return MedianOfThreads(nThreads, [&](int t) {
        const PLAT_HANDLE hEvent = events[static_cast<std::size_t>(t)];
        return TimePerCall(POLLS, [&] { benchmark::DoNotOptimize(PlatWaitForSingleObject(hEvent, 0)); });
    });
}

void BM_HandleLookupFromFourThreads(benchmark::State& state)
{
    std::vector<PLAT_HANDLE> events;
    for (int t = 0; t < THREADS; ++t) {
        events.push_back(PlatCreateEvent(1, 0, nullptr));
    }
    std::vector<double> figure;
    std::vector<double> anchor;
    for (auto _ : state) {
        for (int r = 0; r < RUNS; ++r) {
            anchor.push_back(PollNs(1, events));
            figure.push_back(PollNs(THREADS, events));
        }
    }
    for (PLAT_HANDLE hEvent : events) {
        PlatCloseHandle(hEvent);
    }
    ReportRatio(state, "", Percentile(figure, 0.5), Percentile(anchor, 0.5));
}
BENCHMARK(BM_HandleLookupFromFourThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
