// The stream's own cost, without the card's clock: blocks handed to the assembler as the
// capture callback hands them over, each period written strided into the ring, published and
// copied out by the reader's calls (the level's system calls included), producer and reader
// alternating on one thread so that only the stream's work is timed. Beside it, in the same run,
// a plain memcpy of the same bytes: frames per second for 1, 16 and 64 channels, the process CPU
// time per second of 64-channel 48 kHz 16-bit audio, and heap allocations per period.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "stream/stream_assembler.h"
#include "stream/stream_ring.h"

namespace audcap_bench {

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t INTERVAL_MS = 10;
constexpr std::uint32_t PERIOD = RATE * INTERVAL_MS / 1000;  // frames
constexpr std::uint32_t PERIODS_PER_SECOND = 1000 / INTERVAL_MS;
constexpr std::uint32_t RING_PERIODS = 8;
constexpr int RUNS = 7;

std::int64_t ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A stream's ring and assembler for dwChannels channels of 16-bit samples, the card's blocks
// and the reader's buffer.
class CStreamRig {
public:
    explicit CStreamRig(std::uint32_t dwChannels)
        : m_dwChannels(dwChannels), m_Blocks(dwChannels, std::vector<std::int16_t>(PERIOD)),
          m_Frames(static_cast<std::size_t>(PERIOD) * dwChannels)
    {
        std::vector<AUDCAP_STREAM_CHANNEL> channels;
        for (std::uint32_t i = 0; i < dwChannels; ++i) {
            channels.push_back({i / 16, i % 16});
            for (std::uint32_t f = 0; f < PERIOD; ++f) {
                m_Blocks[i][f] = static_cast<std::int16_t>(i * 100 + f);
            }
        }
        m_bOpen = m_Ring.Open(RING_PERIODS, PERIOD, dwChannels * 2) == RING_OPEN_OK;
        m_Assembler.Configure(channels.data(), dwChannels, 2, PERIOD, INTERVAL_MS, RING_PERIODS, true);
    }
    bool IsOpen() const { return m_bOpen; }

    // One period in and out.
    void Period()
    {
        for (std::uint32_t i = 0; i < m_dwChannels; ++i) {
            m_Assembler.Deliver(AUD_CHANNEL_ID(i / 16, i % 16), m_llSequence, m_Blocks[i].data(), PERIOD * 2);
        }
        ++m_llSequence;
        m_Ring.Read(m_Frames.data(), PERIOD);
        m_Ring.SyncLevel();
        benchmark::DoNotOptimize(m_Frames.data());
    }

    // The anchor: the same bytes, block by block, copied once.
    void Copy()
    {
        auto* pbyOut = reinterpret_cast<std::uint8_t*>(m_Frames.data());
        for (std::uint32_t i = 0; i < m_dwChannels; ++i) {
            std::memcpy(pbyOut + static_cast<std::size_t>(i) * PERIOD * 2, m_Blocks[i].data(), PERIOD * 2);
        }
        benchmark::ClobberMemory();
    }

private:
    std::uint32_t m_dwChannels;
    std::vector<std::vector<std::int16_t>> m_Blocks;
    std::vector<std::int16_t> m_Frames;
    CStreamRing m_Ring;
    CStreamAssembler m_Assembler{m_Ring};
    std::int64_t m_llSequence = 0;
    bool m_bOpen = false;
};

// The median over RUNS of the time fnPeriod takes for nPeriods periods, by the clock given.
template <typename FClock, typename FPeriod>
double MedianNs(int nPeriods, FClock fnClock, FPeriod fnPeriod)
{
    std::vector<double> times;
    for (int r = 0; r < RUNS; ++r) {
        const std::int64_t llStart = fnClock();
        for (int i = 0; i < nPeriods; ++i) {
            fnPeriod();
        }
        times.push_back(static_cast<double>(fnClock() - llStart));
    }
    return Percentile(times, 0.5);
}

void BM_StreamFramesPerSecond(benchmark::State& state)
{
    const auto dwChannels = static_cast<std::uint32_t>(state.range(0));
    CStreamRig rig(dwChannels);
    if (!rig.IsOpen()) {
        state.SkipWithError("no ring");
        return;
    }
    constexpr int PERIODS = 2000;
    for (auto _ : state) {
        // A first round warms the ring up and counts the heap allocations.
        const std::uint64_t llBefore = AllocationCount();
        for (int i = 0; i < PERIODS; ++i) {
            rig.Period();
        }
        state.counters["allocs_per_period"] = static_cast<double>(AllocationCount() - llBefore) / PERIODS;
        const double dStreamNs = MedianNs(PERIODS, NowNs, [&] { rig.Period(); });
        const double dCopyNs = MedianNs(PERIODS, NowNs, [&] { rig.Copy(); });
        ReportRatio(state, "", PERIODS * PERIOD * 1e9 / dStreamNs, PERIODS * PERIOD * 1e9 / dCopyNs);
    }
}
BENCHMARK(BM_StreamFramesPerSecond)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU milliseconds per second of audio: ten seconds of 64 channels through the stream, and
// through memcpy.
void BM_StreamCpuPerSecondOfAudio(benchmark::State& state)
{
    CStreamRig rig(64);
    if (!rig.IsOpen()) {
        state.SkipWithError("no ring");
        return;
    }
    constexpr int SECONDS = 10;
    for (auto _ : state) {
        const double dStreamNs = MedianNs(SECONDS * PERIODS_PER_SECOND, ProcessCpuNs, [&] { rig.Period(); });
        const double dCopyNs = MedianNs(SECONDS * PERIODS_PER_SECOND, ProcessCpuNs, [&] { rig.Copy(); });
        ReportRatio(state, "", dStreamNs / SECONDS / 1e6, dCopyNs / SECONDS / 1e6);
    }
}
BENCHMARK(BM_StreamCpuPerSecondOfAudio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
