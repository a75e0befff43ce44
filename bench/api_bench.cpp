// What the exported functions add to the driver: Aud3GetGain's round trip minus the driver's own
// Control, beside one bare system call; the I2C mutex of Aud3SetGain, in system calls; and a
// failed call with the error records read back, per record, beside one successful call, at
// several fill levels of the error ring. Figures are medians of batches, anchors measured in
// between, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/api_frame.h"
#include "audcap/audcap.h"
#include "bench_driver.h"
#include "bench_support.h"

namespace audcap_bench {

namespace {

constexpr int BATCHES = 31;
constexpr int CALLS = 2000;

void BM_Aud3GetGainOverhead(benchmark::State& state)
{
    CBenchSetUp setUp;
    if (!setUp) {
        state.SkipWithError("Aud3Setup failed");
        return;
    }
    CBenchDriver& driver = BenchDriver();
    std::vector<double> added;
    std::vector<double> syscalls;
    for (auto _ : state) {
        for (int b = 0; b < BATCHES; ++b) {
            const double dApi = TimePerCall(CALLS, [] {
                std::uint32_t dwGain = 0;
                benchmark::DoNotOptimize(Aud3GetGain(0, 1, &dwGain));
            });
            const double dDirect = TimePerCall(CALLS, [&] {
                AUD3_PROPERTY property;
                std::memset(&property, 0, sizeof(property));
                property.dwMask = AUD_PROP_GAIN;
                property.dwChannel = 1;
                std::uint32_t dwReturned = 0;
                benchmark::DoNotOptimize(driver.Control(AUD_IOCTL(AUD_CMD_GET_PROPERTY), &property, sizeof(property),
                                                        &property, sizeof(property), &dwReturned));
            });
            added.push_back(dApi - dDirect);
            syscalls.push_back(BareSyscallNs(1, CALLS));
        }
    }
    ReportRatio(state, "", Percentile(added, 0.5), Percentile(syscalls, 0.5));
}
BENCHMARK(BM_Aud3GetGainOverhead)->Iterations(1)->Unit(benchmark::kMillisecond);

// Aud3SetGain exactly, and the same frame and command without the I2C mutex.
std::int32_t SetGainWithoutMutex(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwGain)
{
    AUD3_PROPERTY property;
    std::memset(&property, 0, sizeof(property));
    property.dwMask = AUD_PROP_GAIN;
    property.dwBoard = dwBoard;
    property.dwChannel = dwChannel;
    property.dwGain = dwGain;
    return ApiNoThrow([&] {
        CApiFrame frame("Aud3SetGain");
        return Aud3Control(AUD_CMD_SET_PROPERTY, &property, sizeof(property), nullptr, 0, nullptr);
    });
}

void BM_Aud3SetGainI2cMutex(benchmark::State& state)
{
    CBenchSetUp setUp;
    if (!setUp) {
        state.SkipWithError("Aud3Setup failed");
        return;
    }
    std::vector<double> added;
    std::vector<double> syscalls;
    for (auto _ : state) {
        for (int b = 0; b < BATCHES; ++b) {
            const double dWith = TimePerCall(CALLS, [] { benchmark::DoNotOptimize(Aud3SetGain(0, 1, 100)); });
            const double dWithout =
                TimePerCall(CALLS, [] { benchmark::DoNotOptimize(SetGainWithoutMutex(0, 1, 100)); });
            added.push_back(dWith - dWithout);
            syscalls.push_back(BareSyscallNs(1, CALLS));
        }
    }
    // The figure in system calls, shown without a goal: what the kernel-held lock costs.
    const double dAdded = Percentile(added, 0.5);
    const double dSyscall = Percentile(syscalls, 0.5);
    ReportRatio(state, "", dAdded, dSyscall);
}
BENCHMARK(BM_Aud3SetGainI2cMutex)->Iterations(1)->Unit(benchmark::kMillisecond);

// A gain the driver refuses after queueing state.range(0) error records, then Aud3GetErrorCode
// until the end mark: ns per record handed over (the records and the end mark), beside one
// successful Aud3GetGain.
void BM_FailedCallAndErrors(benchmark::State& state)
{
    CBenchSetUp setUp;
    if (!setUp) {
        state.SkipWithError("Aud3Setup failed");
        return;
    }
    CBenchDriver& driver = BenchDriver();
    const auto dwRecords = static_cast<std::uint32_t>(state.range(0));
    constexpr int ROUNDS = 40;
    std::vector<double> perRecord;
    std::vector<double> success;
    bool bWrong = false;
    for (auto _ : state) {
        for (int b = 0; b < BATCHES; ++b) {
            std::int64_t llTotal = 0;
            for (int r = 0; r < ROUNDS; ++r) {
                driver.QueueErrors(dwRecords);
                const std::int64_t llStart = NowNs();
                benchmark::DoNotOptimize(Aud3SetGain(0, 1, BENCH_GAIN_MAX + 1));
                std::uint32_t dwHanded = 0;
                ERROR_RECORD record;
                do {
                    Aud3GetErrorCode(&record);
                    ++dwHanded;
                } while (record.dwCode != ERR_NO_MORE_ERRORS && dwHanded <= dwRecords + 1);
                llTotal += NowNs() - llStart;
                bWrong = bWrong || dwHanded != dwRecords + 1;
            }
            perRecord.push_back(static_cast<double>(llTotal) / (ROUNDS * (dwRecords + 1.0)));
            success.push_back(TimePerCall(CALLS / 4, [] {
                std::uint32_t dwGain = 0;
                benchmark::DoNotOptimize(Aud3GetGain(0, 1, &dwGain));
            }));
        }
    }
    if (bWrong) {
        state.SkipWithError("the records handed over are not the ones queued");
        return;
    }
    ReportRatio(state, "", Percentile(perRecord, 0.5), Percentile(success, 0.5));
}
BENCHMARK(BM_FailedCallAndErrors)->Arg(1)->Arg(16)->Arg(64)->Arg(127)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
