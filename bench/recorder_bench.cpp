// The recorder's cost: CPU time of the whole process per second of audio through the tool's
// capture pipeline (stream, capture loop, one WAV file per channel on disk) beside the library's
// own capture of the same channels (a callback that only counts the blocks), in the same run,
// for 16 and 64 channels of 48 kHz 16-bit audio at intervals of 10 and 100 ms. Both are driven
// interval by interval by the virtual card's generate request as fast as they take the audio,
// the next interval once the last is taken, so the figures are CPU time per second of audio
// whatever the clock does; the card's own ticks add a few intervals, counted like the others.
// The same on the card's own clock, as a recording runs (3 s of audio, so a few seconds each),
// shows what waiting for the clock adds to both.
//
// Beside them, the floor under the recorder: the library's capture plus what handing the files'
// bytes to the kernel costs by itself (the same files made again and written with write() and
// pwrite() in the very blocks the recorder writes them, from a buffer nothing else touches), so
// that the table shows how far above what it must do at least the recorder is.
//
// And beside the recorder on the card's clock, its peer: arecord writing the same files (one
// WAV file per channel, `arecord -I`) from the build's ALSA device at the same period, in the
// same run, its CPU time taken from the kernel's account of the child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/stream.h"
#include "audcap/virtual_card.h"
#include "bench_driver.h"
#include "arecord_run.h"
#include "bench_support.h"
#include "file_set.h"
#include "recorder.h"

namespace audcap_bench {

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t BITS = 16;
// Per run of the generated pacing: opening and closing the files, and the first touch of the
// stream's ring and the files' blocks, weigh little.
constexpr double AUDIO_SECONDS = 30.0;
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

// What a recorder run wrote: one file per channel, each a header and the samples.
struct RECORDING {
    double dblCpuPerAudioSecond = 0;  // 0: the capture did not run to its end
    std::uint64_t qwFileBytes = 0;    // of each file
    std::uint64_t qwSampleBytes = 0;  // of each file
};

// The tool's pipeline on the same channels: CPU seconds per second of audio, and the files.
RECORDING Record(std::uint32_t dwChannels, std::uint32_t dwIntervalMs, const std::filesystem::path& folder, bool bClock)
{
    CRecorderCard card(dwChannels);
    if (!card) {
        return {};
    }
    const std::vector<CAPTURE_CHANNEL> vecChannels = Channels(dwChannels);
    AUDCAP_STREAM_CONFIG config{sizeof(AUDCAP_STREAM_CONFIG), dwChannels, vecChannels.data(), RATE, BITS, dwIntervalMs,
                                std::max<std::uint32_t>(4, 2000 / dwIntervalMs), CAPTURE_METHOD_CALLBACK,
                                AUDCAP_STREAM_STAMPS_SEQUENCE, AUDCAP_STREAM_CARD_BOARD, 0};
    audcap::CStream stream;
    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    if (stream.Open(config) != AUDCAP_STREAM_OK || stream.GetInfo(&info) != AUDCAP_STREAM_OK) {
        return {};
    }
    const auto nIntervals = static_cast<std::uint64_t>((bClock ? CLOCK_AUDIO_SECONDS : AUDIO_SECONDS) * 1000 / dwIntervalMs);
    const std::uint64_t qwTotal = nIntervals * info.dwPeriodFrames;
    std::filesystem::remove_all(folder);
    CFileSet files({vecChannels, {RATE, BITS}, EFileFormat::Wav, false, folder.string(),
                    CNamePattern::Default(false, false), std::nullopt, qwTotal},
                   {});
    if (!files.Prepare()) {
        return {};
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
    std::error_code error;
    const std::uint64_t qwFileBytes = std::filesystem::file_size(folder / "board0_ch00.wav", error);
    std::filesystem::remove_all(folder);
    if (eEnd != ECaptureEnd::Complete || !bFinished || error) {
        return {};
    }
    const std::uint64_t qwFrames = recorder.Stats().qwFrames;
    return {dblCpu / (static_cast<double>(qwFrames) / RATE), qwFileBytes, qwFrames * (BITS / 8)};
}

// The bytes of a recording handed to the kernel and nothing else, as the recorder's files hand
// them over: each file made, its header written, then every second a second of samples to each
// file in turn and each header written again, the last second's rest, the files closed. CPU
// seconds per second of audio, or 0.
double WriteCpuPerAudioSecond(std::uint32_t dwFiles, const RECORDING& recording, const std::filesystem::path& folder)
{
    const std::uint64_t qwHeaderBytes = recording.qwFileBytes - recording.qwSampleBytes;
    const std::uint64_t qwSecondBytes = RATE * (BITS / 8);
    std::vector<std::uint8_t> vecBytes(std::max(qwSecondBytes, qwHeaderBytes), 1);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    bool bWritten = true;
    const auto Write = [&](int nFd, std::uint64_t qwBytes, off_t llAt) {
        bWritten = bWritten && pwrite(nFd, vecBytes.data(), qwBytes, llAt) == static_cast<ssize_t>(qwBytes);
    };
    const double dblStart = ProcessCpuSeconds();
    std::vector<int> vecFds;
    for (std::uint32_t i = 0; i < dwFiles; ++i) {
        const std::string strPath = (folder / ("floor" + std::to_string(i) + ".wav")).string();
        vecFds.push_back(open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        bWritten = bWritten && vecFds.back() >= 0;
        Write(vecFds.back(), qwHeaderBytes, 0);
    }
    for (std::uint64_t qwDone = 0; qwDone < recording.qwSampleBytes && bWritten; qwDone += qwSecondBytes) {
        const std::uint64_t qwBytes = std::min(qwSecondBytes, recording.qwSampleBytes - qwDone);
        for (int nFd : vecFds) {
            Write(nFd, qwBytes, static_cast<off_t>(qwHeaderBytes + qwDone));
        }
        for (int nFd : vecFds) {
            Write(nFd, qwHeaderBytes, 0);
        }
    }
    for (int nFd : vecFds) {
        bWritten = close(nFd) == 0 && bWritten;
    }
    const double dblCpu = ProcessCpuSeconds() - dblStart;
    std::filesystem::remove_all(folder);
    const double dblAudio = static_cast<double>(recording.qwSampleBytes) / qwSecondBytes;
    return bWritten && dblAudio > 0 ? dblCpu / dblAudio : 0;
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
    std::vector<double> vecFloors;
    for (auto _ : state) {
        for (int r = 0; r < (bClock ? 1 : RUNS); ++r) {
            vecAnchors.push_back(LibraryCpuPerAudioSecond(dwChannels, dwIntervalMs, bClock) * 1e3);
            const RECORDING recording = Record(dwChannels, dwIntervalMs, folder, bClock);
            vecFigures.push_back(recording.dblCpuPerAudioSecond * 1e3);
            const double dblWrite = recording.qwFileBytes != 0 ? WriteCpuPerAudioSecond(dwChannels, recording, folder) : 0;
            vecFloors.push_back(dblWrite != 0 ? vecAnchors.back() + dblWrite * 1e3 : 0);
        }
    }
    for (const std::vector<double>* pvec : {&vecFigures, &vecAnchors, &vecFloors}) {
        if (std::count(pvec->begin(), pvec->end(), 0.0) != 0) {
            state.SkipWithError("a capture or the writing of its bytes did not run to its end");
            return;
        }
    }
    // ms of CPU per second of audio, the median of the runs.
    const double dblFigure = Percentile(vecFigures, 0.5);
    const double dblAnchor = Percentile(vecAnchors, 0.5);
    const double dblFloor = Percentile(vecFloors, 0.5);
    ReportRatio(state, "", dblFigure, dblAnchor);
    ReportRatio(state, "_floor", dblFloor, dblAnchor);
    ReportRatio(state, "_above_floor", dblFigure, dblFloor);
}
BENCHMARK(BM_RecorderCpuPerAudioSecond)
    ->ArgsProduct({{16, 64}, {10, 100}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#ifdef AUDCAP_ALSA_BUILD_CONF

// The recorder on the card's clock beside arecord -I on the same channels and period. arecord's
// figure is the difference of a long and a short run, per second of audio between them, so
// that its start (the configuration, the device's set-up) and end weigh as little as the
// recorder's stream opening, which its figure leaves out.
void BM_RecorderVsArecord(benchmark::State& state)
{
    constexpr std::uint32_t SHORT_SECONDS = 1;
    constexpr std::uint32_t LONG_SECONDS = 4;
    constexpr int CLOCK_RUNS = 3;
    const auto dwChannels = static_cast<std::uint32_t>(state.range(0));
    const auto dwIntervalMs = static_cast<std::uint32_t>(state.range(1));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("audcap_arecord_bench_" + std::to_string(getpid()));
    std::vector<double> vecFigures;
    std::vector<double> vecAnchors;
    for (auto _ : state) {
        for (int r = 0; r < CLOCK_RUNS; ++r) {
            vecFigures.push_back(Record(dwChannels, dwIntervalMs, folder, true).dblCpuPerAudioSecond * 1e3);
            const double dblShort = ArecordCpuSeconds(dwChannels, dwIntervalMs, SHORT_SECONDS, folder);
            const double dblLong = ArecordCpuSeconds(dwChannels, dwIntervalMs, LONG_SECONDS, folder);
            vecAnchors.push_back(dblShort > 0 && dblLong > dblShort
                                     ? (dblLong - dblShort) / (LONG_SECONDS - SHORT_SECONDS) * 1e3
                                     : 0);
        }
    }
    if (std::count(vecFigures.begin(), vecFigures.end(), 0.0) + std::count(vecAnchors.begin(), vecAnchors.end(), 0.0) != 0) {
        state.SkipWithError("the recorder or arecord did not run to its end");
        return;
    }
    ReportRatio(state, "", Percentile(vecFigures, 0.5), Percentile(vecAnchors, 0.5));
}
BENCHMARK(BM_RecorderVsArecord)->ArgsProduct({{16, 64}, {10, 100}})->Iterations(1)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

}  // namespace audcap_bench
