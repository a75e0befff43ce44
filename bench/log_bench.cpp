// The logger's cost beside arecord's: CPU time per second of audio of `audcap log` on 64
// channels of 48 kHz 16-bit audio at 100 ms (one WAV file per channel, hourly segments, the
// journal, the checksums of what it finished) and, in the same run, of arecord writing the same
// 64 channels one file per channel (arecord -I) from the build's ALSA device. Both are real
// processes on the virtual card's own clock; each figure is the difference of a long and a
// short run per second of audio between them, so that starting and stopping weigh nothing.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "arecord_run.h"
#include "bench_support.h"

extern char** environ;

namespace audcap_bench {

namespace {

constexpr std::uint32_t CHANNELS = 64;
constexpr std::uint32_t INTERVAL_MS = 100;
constexpr std::uint32_t SHORT_SECONDS = 1;
constexpr std::uint32_t LONG_SECONDS = 4;

struct LOG_RUN {
    double dblCpuSeconds = 0;
    double dblAudioSeconds = 0;  // from the journal's frames
};

// audcap log for about dwSeconds, stopped by SIGINT; zeros when it did not run to its end.
LOG_RUN RunLogger(std::uint32_t dwSeconds, const std::filesystem::path& folder)
{
    std::filesystem::remove_all(folder);
    std::vector<std::string> vecArgs{AUDCAP_TOOL_PATH, "--quiet", "--virtual-boards", "4", "log", folder.string(),
                                     "--boards", "all", "--channels", "all", "--rate", "48000", "--bits", "16",
                                     "--interval", std::to_string(INTERVAL_MS)};
    std::vector<char*> vecArgv;
    for (std::string& strArg : vecArgs) {
        vecArgv.push_back(strArg.data());
    }
    vecArgv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, AUDCAP_TOOL_PATH, nullptr, nullptr, vecArgv.data(), environ) != 0) {
        return {};
    }
    std::this_thread::sleep_for(std::chrono::seconds(dwSeconds));
    kill(pid, SIGINT);
    int nStatus = 0;
    rusage usage{};
    const bool bRan = wait4(pid, &nStatus, 0, &usage) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    std::ifstream journal(folder / "journal.jsonl");
    const std::string strJournal{std::istreambuf_iterator<char>(journal), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(folder);
    const std::size_t nAt = strJournal.find("\"frames_captured\":");
    if (!bRan || nAt == std::string::npos) {
        return {};
    }
    const auto Seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), std::strtod(strJournal.c_str() + nAt + 18, nullptr) / 48000};
}

void BM_LogCpuPerAudioSecondBesideArecord(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("audcap_log_bench_" + std::to_string(getpid()));
    double dblLog = 0;
    double dblArecord = 0;
    for (auto _ : state) {
        const LOG_RUN shortRun = RunLogger(SHORT_SECONDS, folder);
        const LOG_RUN longRun = RunLogger(LONG_SECONDS, folder);
        if (longRun.dblAudioSeconds > shortRun.dblAudioSeconds && shortRun.dblCpuSeconds > 0) {
            dblLog = (longRun.dblCpuSeconds - shortRun.dblCpuSeconds) /
                     (longRun.dblAudioSeconds - shortRun.dblAudioSeconds) * 1e3;
        }
        const double dblShort = ArecordCpuSeconds(CHANNELS, INTERVAL_MS, SHORT_SECONDS, folder);
        const double dblLong = ArecordCpuSeconds(CHANNELS, INTERVAL_MS, LONG_SECONDS, folder);
        if (dblShort > 0 && dblLong > dblShort) {
            dblArecord = (dblLong - dblShort) / (LONG_SECONDS - SHORT_SECONDS) * 1e3;
        }
    }
    if (dblLog <= 0 || dblArecord <= 0) {
        state.SkipWithError(("audcap log or arecord did not run to its end (" + std::to_string(dblLog) + " ms, " +
                             std::to_string(dblArecord) + " ms)")
                                .c_str());
        return;
    }
    // ms of CPU per second of audio.
    ReportRatio(state, "", dblLog, dblArecord);
}
BENCHMARK(BM_LogCpuPerAudioSecondBesideArecord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
