// The PipeWire graph's cycle jitter with the card as its driver, through the installed fragment
// (plugins/alsa/pipewire-audcap.conf) in a headless session of the benchmark's own: pw-record
// captures from the card's node while pw-profiler logs the time from each cycle's start to the
// next. The anchor, in the same session and the same run, is PipeWire's own timer-driven driver
// (a null source) at the same quantum: what the graph's scheduling alone gives on this machine.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "pipewire_session.h"

extern char** environ;

namespace audcap_bench {

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t CHANNELS = 16;
constexpr std::uint32_t SECONDS = 5;  // of capture logged for each driver

// A timer-driven source of PipeWire's own, at the card node's quantum and format.
const char* const ANCHOR_FRAGMENT = R"(context.objects = [
    { factory = adapter
        args = {
            factory.name       = support.null-audio-sink
            node.name          = "anchor.timer"
            media.class        = "Audio/Source/Virtual"
            audio.rate         = 48000
            audio.position     = [ AUX0 AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7
                                   AUX8 AUX9 AUX10 AUX11 AUX12 AUX13 AUX14 AUX15 ]
            node.driver        = true
            node.force-quantum = 960
        }
    }
]
)";

struct CYCLES {
    double dMeanUs = 0;
    double dSdUs = 0;
    double dWorstUs = 0;  // the largest distance of a cycle from the mean
};

void EndAndReap(int nPid)
{
    kill(nPid, SIGINT);
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
}

// Records SECONDS of frames from strNode and returns the cycles pw-profiler logged meanwhile
// (its first column: microseconds from a cycle's start to the next). A zero mean when the
// capture or the log did not come.
CYCLES MeasureCycles(const std::vector<std::string>& vecEnv, const std::filesystem::path& folder, const std::string& strNode)
{
    std::filesystem::create_directories(folder);
    std::string strMap;
    for (std::uint32_t dw = 0; dw < CHANNELS; ++dw) {
        strMap += (dw == 0 ? "AUX" : ",AUX") + std::to_string(dw);
    }
    int fd = -1;
    const int nRecord = StartChild({"pw-record", "--target", strNode, "--rate", std::to_string(RATE), "--channels",
                                    std::to_string(CHANNELS), "--format", "s16", "--channel-map", strMap, "-"},
                                   vecEnv, folder, &fd, "pw-record");
    if (nRecord < 0) {
        return {};
    }
    std::vector<char> buffer(1 << 16);
    const std::uint64_t qwWanted = std::uint64_t{SECONDS} * RATE * CHANNELS * sizeof(std::int16_t);
    std::uint64_t qwRead = 0;
    int nProfiler = -1;
    while (qwRead < qwWanted) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 60000) <= 0) {
            break;
        }
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        if (nProfiler < 0) {
            // The graph runs: log its cycles from here on.
            nProfiler = StartChild({"pw-profiler"}, vecEnv, folder, nullptr, "pw-profiler");
            qwRead = 0;
        } else {
            qwRead += static_cast<std::uint64_t>(n);
        }
    }
    if (nProfiler > 0) {
        EndAndReap(nProfiler);  // writes its log as it ends
    }
    EndAndReap(nRecord);
    close(fd);
    if (qwRead < qwWanted) {
        return {};
    }
    std::vector<double> vecUs;
    std::ifstream log(folder / "profiler.log");
    for (std::string strLine; std::getline(log, strLine);) {
        const double dUs = std::strtod(strLine.c_str(), nullptr);
        if (dUs > 0) {
            vecUs.push_back(dUs);
        }
    }
    if (vecUs.size() < 3) {
        return {};
    }
    vecUs.erase(vecUs.begin());  // the first cycle counts from before the profiler listened
    CYCLES cycles;
    for (double d : vecUs) {
        cycles.dMeanUs += d / static_cast<double>(vecUs.size());
    }
    for (double d : vecUs) {
        cycles.dSdUs += (d - cycles.dMeanUs) * (d - cycles.dMeanUs) / static_cast<double>(vecUs.size());
        cycles.dWorstUs = std::max(cycles.dWorstUs, std::fabs(d - cycles.dMeanUs));
    }
    cycles.dSdUs = std::sqrt(cycles.dSdUs);
    return cycles;
}

void BM_PipeWireCycleJitter(benchmark::State& state)
{
    char szFolder[] = "/tmp/audcap_pipewire_bench_XXXXXX";
    if (mkdtemp(szFolder) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path folder = szFolder;
    std::filesystem::create_directories(folder / "home");
    {
        // The card's device from the build tree, without the machine's or the user's additions.
        std::ofstream conf(folder / "alsa.conf");
        conf << "</usr/share/alsa/alsa.conf>\n!@hooks []\n<" << AUDCAP_ALSA_BUILD_CONF << ">\n";
        std::ofstream anchor(folder / "70-anchor.conf");
        anchor << ANCHOR_FRAGMENT;
    }
    const std::set<std::string> setDropped{"ALSA_CONFIG_PATH", "AUDCAP_VIRTUAL_BOARDS", "AUDCAP_LOCK_DIR", "HOME",
                                           "XDG_CONFIG_HOME"};
    std::vector<std::string> vecEnv;
    for (char** ppVar = environ; *ppVar != nullptr; ++ppVar) {
        const std::string strVar = *ppVar;
        if (setDropped.count(strVar.substr(0, strVar.find('='))) == 0) {
            vecEnv.push_back(strVar);
        }
    }
    vecEnv.push_back("ALSA_CONFIG_PATH=" + (folder / "alsa.conf").string());
    vecEnv.push_back("HOME=" + (folder / "home").string());
    vecEnv.push_back("AUDCAP_LOCK_DIR=" + (folder / "locks").string());  // the card's named mutexes
    vecEnv.push_back("XDG_CONFIG_HOME=" + (folder / "home" / ".config").string());
    CYCLES card;
    CYCLES anchor;
    {
        CPipeWireSession session(folder / "session", vecEnv, {AUDCAP_PIPEWIRE_FRAGMENT, folder / "70-anchor.conf"}, {});
        if (!session.Start()) {
            state.SkipWithError(session.Error().c_str());
            return;
        }
        std::vector<std::string> vecClientEnv;
        for (const std::string& strVar : vecEnv) {
            const std::string strName = strVar.substr(0, strVar.find('='));
            if (session.Variables().count(strName) == 0 && strName != "LD_PRELOAD") {
                vecClientEnv.push_back(strVar);
            }
        }
        for (const auto& [strName, strValue] : session.Variables()) {
            vecClientEnv.push_back(strName + "=" + strValue);
        }
        for (auto _ : state) {
            card = MeasureCycles(vecClientEnv, folder / "card", "audcap.board0");
            anchor = MeasureCycles(vecClientEnv, folder / "anchor", "anchor.timer");
        }
    }
    if (card.dMeanUs == 0 || anchor.dMeanUs == 0) {
        const std::string strError = "a capture or the profiler's log did not come (see " + folder.string() + ")";
        state.SkipWithError(strError.c_str());
        return;
    }
    std::filesystem::remove_all(folder);
    ReportRatio(state, "", card.dSdUs, anchor.dSdUs);
    ReportRatio(state, "_worst", card.dWorstUs, anchor.dWorstUs);
    ReportRatio(state, "_mean", card.dMeanUs, anchor.dMeanUs);
}
BENCHMARK(BM_PipeWireCycleJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace audcap_bench
