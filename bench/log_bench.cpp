// The logger's cost beside arecord's: CPU time per second of audio of `audcap log` on 64
// channels of 48 kHz 16-bit audio (one WAV file per channel, hourly segments, the journal)
// and, in the same run and at the same time, of arecord writing the same 64 channels one file
// per channel (arecord -I) through the ALSA device of the build. Both are real processes on the
// virtual card's own clock, each with a card of its own; their CPU is the children's rusage.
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
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace audcap_bench {

namespace {

constexpr int AUDIO_SECONDS = 5;

pid_t Spawn(std::vector<std::string> vecArgs, const std::vector<std::string>& vecEnvironment)
{
    std::vector<std::string> vecEnv;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        vecEnv.emplace_back(*ppEntry);
    }
    vecEnv.insert(vecEnv.end(), vecEnvironment.begin(), vecEnvironment.end());
    std::vector<char*> vecArgv;
    for (std::string& strArg : vecArgs) {
        vecArgv.push_back(strArg.data());
    }
    vecArgv.push_back(nullptr);
    std::vector<char*> vecEnvp;
    for (std::string& strEntry : vecEnv) {
        vecEnvp.push_back(strEntry.data());
    }
    vecEnvp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, vecArgv[0], nullptr, nullptr, vecArgv.data(), vecEnvp.data()) == 0 ? pid : -1;
}

// CPU seconds of the child when it ended with status 0, else 0.
double WaitCpu(pid_t pid)
{
    int nStatus = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &nStatus, 0, &usage) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        return 0;
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_LogCpuPerAudioSecondBesideArecord(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("audcap_log_bench_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "arecord");
    // arecord finds the build's device through a configuration of the run's own.
    std::ofstream(folder / "alsa.conf") << "</usr/share/alsa/alsa.conf>\n!@hooks []\n<" << AUDCAP_ALSA_BUILD_CONF
                                        << ">\n";
    double dblLog = 0;
    double dblArecord = 0;
    for (auto _ : state) {
        const pid_t logger = Spawn({AUDCAP_TOOL_PATH, "--quiet", "--virtual-boards", "4", "log",
                                    (folder / "log").string(), "--boards", "all", "--channels", "all", "--rate",
                                    "48000", "--bits", "16", "--interval", "100"},
                                   {});
        const pid_t arecord =
            Spawn({"arecord", "-q", "-D", "audcap:BOARD=all,CHANNELS=all,VIRTUAL=1,VIRTUAL_BOARDS=4,QUIET=1", "-c", "64",
                   "-r", "48000", "-f", "S16_LE", "-I", "-d", std::to_string(AUDIO_SECONDS),
                   (folder / "arecord/a.wav").string()},
                  {"ALSA_CONFIG_PATH=" + (folder / "alsa.conf").string()});
        dblArecord = WaitCpu(arecord);
        // The logger as long as arecord, from its own start: what it captured is in its journal.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (logger > 0) {
            kill(logger, SIGINT);
        }
        dblLog = WaitCpu(logger);
    }
    const std::string strJournal = [&] {
        std::ifstream in(folder / "log/journal.jsonl");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    std::filesystem::remove_all(folder);
    const std::size_t nAt = strJournal.find("\"frames_captured\":");
    const double dblLogSeconds = nAt == std::string::npos ? 0 : std::strtod(strJournal.c_str() + nAt + 18, nullptr) / 48000;
    if (dblLog == 0 || dblArecord == 0 || dblLogSeconds == 0) {
        state.SkipWithError("audcap log or arecord did not run to its end");
        return;
    }
    // ms of CPU per second of audio.
    ReportRatio(state, "", dblLog / dblLogSeconds * 1e3, dblArecord / AUDIO_SECONDS * 1e3);
}
BENCHMARK(BM_LogCpuPerAudioSecondBesideArecord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
