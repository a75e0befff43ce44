// The capture path: from the driver setting the data event to the capture callback running on
// the worker, beside a bare condition-variable wake measured in between; and records per second
// through the callback method and the event method (64 channels, dwMore chains) beside a loop
// that only fetches the records from the driver, with the heap allocations per record.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "audcap/audcap.h"
#include "bench_driver.h"
#include "bench_support.h"
#include "platform/events.h"
#include "platform/handles.h"

namespace audcap_bench {

namespace {

constexpr int WAKES = 2000;
constexpr std::uint32_t CHAIN = BENCH_CHANNELS;  // one record per channel and interval
constexpr std::uint32_t RECORDS = CHAIN * 2000;
constexpr int RUNS = 5;

struct CALLBACK_SHARED {
    PLAT_HANDLE hDone = PLAT_NULL_HANDLE;  // auto: set when dwTarget records have arrived
    std::atomic<std::int64_t> llLastNs{0};
    std::uint32_t dwSeen = 0;  // on the worker only
    std::uint32_t dwTarget = 1;
};

std::int32_t AUDCAP_STDCALL OnCapture(std::uint32_t /*dwChannelId*/, AUDIO_CAPTURE_INFO* /*pInfo*/, void* pUserData)
{
    auto* pShared = static_cast<CALLBACK_SHARED*>(pUserData);
    if (++pShared->dwSeen == pShared->dwTarget) {
        pShared->llLastNs.store(NowNs(), std::memory_order_relaxed);
        pShared->dwSeen = 0;
        PlatSetEvent(pShared->hDone);
    }
    return 1;
}

// Set up and running in the given method, with OnCapture registered in the callback method.
class CRunning {
public:
    CRunning(std::uint32_t dwMethod, CALLBACK_SHARED* pShared)
    {
        if (!m_SetUp) {
            return;
        }
        if (dwMethod == CAPTURE_METHOD_CALLBACK &&
            !Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, &OnCapture, nullptr, pShared)) {
            return;
        }
        m_bRunning = Aud3SetCaptureMethod(dwMethod) != 0 && Aud3Run() != 0;
    }
    ~CRunning()
    {
        if (m_bRunning) {
            Aud3Stop();
        }
    }
    CRunning(const CRunning&) = delete;
    CRunning& operator=(const CRunning&) = delete;
    explicit operator bool() const { return m_bRunning; }

private:
    CBenchSetUp m_SetUp;
    bool m_bRunning = false;
};

void BM_DataEventToCallback(benchmark::State& state)
{
    CALLBACK_SHARED shared;
    shared.hDone = PlatCreateEvent(0, 0, nullptr);
    std::vector<double> figure;
    std::vector<double> anchor;
    {
        CCondVarWake condVar;
        CRunning running(CAPTURE_METHOD_CALLBACK, &shared);
        if (!running) {
            state.SkipWithError("no capture in the callback method");
            PlatCloseHandle(shared.hDone);
            return;
        }
        CBenchDriver& driver = BenchDriver();
        for (auto _ : state) {
            for (int i = 0; i < WAKES; ++i) {
                driver.Feed(1, 1, false);
                std::this_thread::sleep_for(SETTLE);
                const std::int64_t llSetNs = NowNs();
                audcap::SignalEvent(driver.DataEvent());
                PlatWaitForSingleObject(shared.hDone, PLAT_INFINITE);
                figure.push_back(static_cast<double>(shared.llLastNs.load(std::memory_order_relaxed) - llSetNs));
                std::this_thread::sleep_for(SETTLE);
                anchor.push_back(condVar.Wake());
            }
        }
    }
    PlatCloseHandle(shared.hDone);
    ReportRatio(state, "", Percentile(figure, 0.5) / 1000.0, Percentile(anchor, 0.5) / 1000.0);
    ReportRatio(state, "_p99", Percentile(figure, 0.99) / 1000.0, Percentile(anchor, 0.99) / 1000.0);
}
BENCHMARK(BM_DataEventToCallback)->Iterations(1)->Unit(benchmark::kMillisecond);

// The anchor of the records-per-second figures: a loop that only fetches from the driver (in
// the crossing mode set), its chains' signals going to an event of its own that nobody waits
// on. One run after each run of the figure, so that a stretch of load on the machine weighs on
// both alike; the library's data event is registered with the driver again after it.
class CFetchOnly {
public:
    CFetchOnly() : m_hEvent(PlatCreateEvent(0, 0, nullptr)) {}
    ~CFetchOnly() { PlatCloseHandle(m_hEvent); }
    CFetchOnly(const CFetchOnly&) = delete;
    CFetchOnly& operator=(const CFetchOnly&) = delete;

    void Run()
    {
        CBenchDriver& driver = BenchDriver();
        const audcap::Handle hLibrary = driver.DataEvent();
        driver.SetDataEvent(m_hEvent);
        driver.Feed(RECORDS, CHAIN, true);
        const std::int64_t llStart = NowNs();
        for (std::uint32_t i = 0; i < RECORDS; ++i) {
            DRIVER_AUDIO_DATA record;
            std::memset(&record, 0, sizeof(record));
            std::uint32_t dwReturned = 0;
            driver.Control(AUD_IOCTL(AUD_CMD_GET_DATA), &record, sizeof(record), &record, sizeof(record),
                           &dwReturned);
            benchmark::DoNotOptimize(record);
        }
        m_Rates.push_back(RECORDS * 1e9 / static_cast<double>(NowNs() - llStart));
        driver.SetDataEvent(hLibrary);
    }

    void Report(benchmark::State& state, std::vector<double>& rates, std::uint64_t llAllocations)
    {
        ReportRatio(state, "", Percentile(rates, 0.5), Percentile(m_Rates, 0.5));
        state.counters["allocs_per_record"] =
            static_cast<double>(llAllocations) / (RUNS * static_cast<double>(RECORDS));
    }

private:
    const PLAT_HANDLE m_hEvent;
    std::vector<double> m_Rates;
};

// Arg 0: the bench driver answers in-process; 1: every request makes a system call too.
class CCrossing {
public:
    explicit CCrossing(const benchmark::State& state) { BenchDriver().SetKernelCrossing(state.range(0) != 0); }
    ~CCrossing() { BenchDriver().SetKernelCrossing(false); }
    CCrossing(const CCrossing&) = delete;
    CCrossing& operator=(const CCrossing&) = delete;
};

void BM_CallbackMethodRecordsPerSecond(benchmark::State& state)
{
    const CCrossing crossing(state);
    CALLBACK_SHARED shared;
    shared.hDone = PlatCreateEvent(0, 0, nullptr);
    shared.dwTarget = RECORDS;
    std::vector<double> rates;
    std::uint64_t llAllocations = 0;
    CFetchOnly fetchOnly;
    {
        CRunning running(CAPTURE_METHOD_CALLBACK, &shared);
        if (!running) {
            state.SkipWithError("no capture in the callback method");
            PlatCloseHandle(shared.hDone);
            return;
        }
        CBenchDriver& driver = BenchDriver();
        for (auto _ : state) {
            for (int r = 0; r < RUNS; ++r) {
                driver.Feed(RECORDS, CHAIN, true);
                const std::uint64_t llBefore = AllocationCount();
                const std::int64_t llStart = NowNs();
                audcap::SignalEvent(driver.DataEvent());
                PlatWaitForSingleObject(shared.hDone, PLAT_INFINITE);
                const std::int64_t llEnd = shared.llLastNs.load(std::memory_order_relaxed);
                llAllocations += AllocationCount() - llBefore;
                rates.push_back(RECORDS * 1e9 / static_cast<double>(llEnd - llStart));
                fetchOnly.Run();
            }
        }
    }
    PlatCloseHandle(shared.hDone);
    fetchOnly.Report(state, rates, llAllocations);
}
BENCHMARK(BM_CallbackMethodRecordsPerSecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EventMethodRecordsPerSecond(benchmark::State& state)
{
    const CCrossing crossing(state);
    std::vector<double> rates;
    std::uint64_t llAllocations = 0;
    bool bLost = false;
    CFetchOnly fetchOnly;
    {
        CRunning running(CAPTURE_METHOD_EVENT, nullptr);
        if (!running) {
            state.SkipWithError("no capture in the event method");
            return;
        }
        CBenchDriver& driver = BenchDriver();
        for (auto _ : state) {
            for (int r = 0; r < RUNS; ++r) {
                driver.Feed(RECORDS, CHAIN, true);
                const std::uint64_t llBefore = AllocationCount();
                const std::int64_t llStart = NowNs();
                audcap::SignalEvent(driver.DataEvent());
                for (std::uint32_t i = 0; i < RECORDS; ++i) {
                    AUDIO_CAPTURE_INFO info;
                    bLost = bLost || Aud3QueryWaitAudio(&info) == 0;
                }
                const std::int64_t llEnd = NowNs();
                llAllocations += AllocationCount() - llBefore;
                rates.push_back(RECORDS * 1e9 / static_cast<double>(llEnd - llStart));
                fetchOnly.Run();
            }
        }
    }
    if (bLost) {
        state.SkipWithError("a wait for data came back without a record");
        return;
    }
    fetchOnly.Report(state, rates, llAllocations);
}
BENCHMARK(BM_EventMethodRecordsPerSecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
