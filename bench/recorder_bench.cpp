// The recorder's cost: CPU time of the whole process per second of audio through the tool's
// capture pipeline (stream, capture loop, one WAV file per channel on disk) beside the library's
// own capture of the same channels (a callback that only counts the blocks), in the same run,
// for 16 and 64 channels of 48 kHz 16-bit audio at intervals of 10 and 100 ms. Both are driven
// interval by interval by the virtual card's generate request as fast as they take the audio,
// the next interval once the last is taken, so the figures are CPU time per second of audio
// whatever the clock does; the card's own ticks add a few intervals, counted like the others.
// The same on the card's own clock, as a recording runs (3 s of audio, so a few seconds each),
// shows what waiting for the clock adds to both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/stream.h"
#include "audcap/virtual_card.h"
#include "bench_driver.h"
#include "bench_support.h"
#include "file_set.h"
#include "recorder.h"

namespace audcap_bench {

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t BITS = 16;
// Per run of the generated pacing: opening and closing the files weigh little.
constexpr double AUDIO_SECONDS = 10.0;
constexpr int RUNS = 3;
constexpr double CLOCK_AUDIO_SECONDS = 3.0;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool Generate()
{
    audcap::VCARD_DIRECT_BLOCK block = {audcap::VCARD_DIRECT_GENERATE, {0, 0, 0}, 0};
    return Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), nullptr, 0, nullptr) != 0;
}

// The virtual card under the library's device name, with as many boards as the channels need
// and sequence stamps, so that blocks generated faster than the clock line up by their number.
class CRecorderCard {
public:
    explicit CRecorderCard(std::uint32_t dwChannels)
    {
        audcap::VirtualCardConfig config;
        config.dwBoardCount = (dwChannels + AUD_CHANNELS_PER_BOARD - 1) / AUD_CHANNELS_PER_BOARD;
        config.bSequenceStamps = true;
        m_bInstalled = audcap::InstallVirtualCard(config, AUD_DEVICE_NAME);
    }
    ~CRecorderCard()
    {
        if (m_bInstalled) {
            audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
        }
    }
    CRecorderCard(const CRecorderCard&) = delete;
    CRecorderCard& operator=(const CRecorderCard&) = delete;
    explicit operator bool() const { return m_bInstalled; }

private:
    CBenchDriverAside m_Aside;
    bool m_bInstalled = false;
};

std::vector<CAPTURE_CHANNEL> Channels(std::uint32_t dwCount)
{
    std::vector<CAPTURE_CHANNEL> vecChannels;
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        vecChannels.push_back({i / AUD_CHANNELS_PER_BOARD, i % AUD_CHANNELS_PER_BOARD});
    }
    return vecChannels;
}

// Counts delivered blocks for the library-only capture; the driving thread waits on it and is
// woken once an interval, as the recorder's loop is.
struct BLOCK_COUNT {
    std::mutex Lock;
    std::condition_variable Changed;
    std::uint64_t qwBlocks = 0;
    std::uint32_t dwChannels = 1;
};

std::int32_t AUDCAP_STDCALL OnCapture(std::uint32_t, AUDIO_CAPTURE_INFO*, void* pUserData)
{
    auto* pCount = static_cast<BLOCK_COUNT*>(pUserData);
    bool bIntervalDone = false;
    {
        std::lock_guard<std::mutex> lock(pCount->Lock);
        bIntervalDone = ++pCount->qwBlocks % pCount->dwChannels == 0;
    }
    if (bIntervalDone) {
        pCount->Changed.notify_one();
    }
    return 1;
}

// The library's capture of the channels: CPU seconds per second of audio, or 0.
double LibraryCpuPerAudioSecond(std::uint32_t dwChannels, std::uint32_t dwIntervalMs, bool bClock)
{
    CRecorderCard card(dwChannels);
    if (!card || !Aud3Setup()) {
        return 0;
    }
    BLOCK_COUNT count;
    count.dwChannels = dwChannels;
    bool bReady = Aud3SetCallbackInterval(dwIntervalMs) != 0 &&
                  Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, &OnCapture, nullptr, &count) != 0;
    for (const CAPTURE_CHANNEL& channel : Channels(dwChannels)) {
        bReady = bReady && Aud3SetSampleFreq(channel.dwBoard, channel.dwChannel, RATE) &&
                 Aud3SetBitsPerSample(channel.dwBoard, channel.dwChannel, BITS) &&
                 Aud3SetCaptureEnable(channel.dwBoard, channel.dwChannel, 1);
    }
    if (!bReady || !Aud3Run()) {
        Aud3Endup();
        return 0;
    }
    const auto nIntervals = static_cast<std::uint64_t>((bClock ? CLOCK_AUDIO_SECONDS : AUDIO_SECONDS) * 1000 / dwIntervalMs);
    const double dblStart = ProcessCpuSeconds();
    std::uint64_t qwFirst = 0;
    {
        std::lock_guard<std::mutex> lock(count.Lock);
        qwFirst = count.qwBlocks;
    }
    // On the card's clock only the last interval is waited for.
    for (std::uint64_t k = bClock ? nIntervals : 1; k <= nIntervals && (bClock || Generate()); ++k) {
        std::unique_lock<std::mutex> lock(count.Lock);
        count.Changed.wait_for(lock, std::chrono::seconds(30), [&] { return count.qwBlocks >= qwFirst + k * dwChannels; });
    }
    const double dblCpu = ProcessCpuSeconds() - dblStart;
    std::uint64_t qwBlocks = 0;
    {
        std::lock_guard<std::mutex> lock(count.Lock);
        qwBlocks = count.qwBlocks - qwFirst;
    }
    Aud3Stop();
    Aud3Endup();
    const double dblAudio = static_cast<double>(qwBlocks) / dwChannels * dwIntervalMs / 1000.0;
    return dblAudio > 0 ? dblCpu / dblAudio : 0;
}

// The tool's pipeline on the same channels: CPU seconds per second of audio, or 0.
double RecorderCpuPerAudioSecond(std::uint32_t dwChannels, std::uint32_t dwIntervalMs, const std::filesystem::path& folder,
                                 bool bClock)
{
    CRecorderCard card(dwChannels);
    if (!card) {
        return 0;
    }
    const std::vector<CAPTURE_CHANNEL> vecChannels = Channels(dwChannels);
    AUDCAP_STREAM_CONFIG config{sizeof(AUDCAP_STREAM_CONFIG), dwChannels, vecChannels.data(), RATE, BITS, dwIntervalMs,
                                std::max<std::uint32_t>(4, 2000 / dwIntervalMs), CAPTURE_METHOD_CALLBACK,
                                AUDCAP_STREAM_STAMPS_SEQUENCE};
    audcap::CStream stream;
    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    if (stream.Open(config) != AUDCAP_STREAM_OK || stream.GetInfo(&info) != AUDCAP_STREAM_OK) {
        return 0;
    }
    const auto nIntervals = static_cast<std::uint64_t>((bClock ? CLOCK_AUDIO_SECONDS : AUDIO_SECONDS) * 1000 / dwIntervalMs);
    const std::uint64_t qwTotal = nIntervals * info.dwPeriodFrames;
    std::filesystem::remove_all(folder);
    CFileSet files({vecChannels, {RATE, BITS}, EFileFormat::Wav, false, folder.string(),
                    CNamePattern::Default(false, false), std::nullopt, qwTotal},
                   {});
    if (!files.Prepare()) {
        return 0;
    }
    // The next interval is generated on the loop's own thread once it has kept the last, as a
    // card's clock would pace it; the first when the loop first finds nothing to read.
    std::uint64_t qwGenerated = 0;
    RECORDER_SETTINGS settings{qwTotal, {}, [&](const CAPTURE_STATS& stats) {
                                   if (!bClock && stats.qwFrames >= qwGenerated * info.dwPeriodFrames && Generate()) {
                                       ++qwGenerated;
                                   }
                               }};
    CRecorder recorder(stream, info, files, nullptr, vecChannels, std::move(settings));
    const double dblStart = ProcessCpuSeconds();
    const ECaptureEnd eEnd = recorder.Run();
    const bool bFinished = files.Finish();
    const double dblCpu = ProcessCpuSeconds() - dblStart;
    stream.Close();
    std::filesystem::remove_all(folder);
    if (eEnd != ECaptureEnd::Complete || !bFinished) {
        return 0;
    }
    return dblCpu / (static_cast<double>(recorder.Stats().qwFrames) / RATE);
}

void BM_RecorderCpuPerAudioSecond(benchmark::State& state)
{
    const auto dwChannels = static_cast<std::uint32_t>(state.range(0));
    const auto dwIntervalMs = static_cast<std::uint32_t>(state.range(1));
    const bool bClock = state.range(2) != 0;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("audcap_recorder_bench_" + std::to_string(getpid()));
    std::vector<double> vecFigures;
    std::vector<double> vecAnchors;
    for (auto _ : state) {
        for (int r = 0; r < (bClock ? 1 : RUNS); ++r) {
            vecAnchors.push_back(LibraryCpuPerAudioSecond(dwChannels, dwIntervalMs, bClock) * 1e3);
            vecFigures.push_back(RecorderCpuPerAudioSecond(dwChannels, dwIntervalMs, folder, bClock) * 1e3);
        }
    }
    if (std::count(vecFigures.begin(), vecFigures.end(), 0.0) != 0 || std::count(vecAnchors.begin(), vecAnchors.end(), 0.0) != 0) {
        state.SkipWithError("a capture did not run to its end");
        return;
    }
    // ms of CPU per second of audio, the median of the runs.
    ReportRatio(state, "", Percentile(vecFigures, 0.5), Percentile(vecAnchors, 0.5));
}
BENCHMARK(BM_RecorderCpuPerAudioSecond)
    ->ArgsProduct({{16, 64}, {10, 100}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
