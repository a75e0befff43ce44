// arecord runs for the benchmarks.
#include "arecord_run.h"

#ifdef AUDCAP_ALSA_BUILD_CONF

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audcap/audcap.h"

namespace audcap_bench {

namespace {

// RATE and BITS feed both the arecord arguments and the size check at the end; BITS has to agree
// with the S16_LE spelled out in the arguments.
constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t BITS = 16;

}  // namespace

// Needs dwChannels of at least 1, because the channel range below subtracts 1 from an unsigned
// value. The folder is emptied before the run and removed after it, so it must hold nothing else.
double ArecordCpuSeconds(std::uint32_t dwChannels, std::uint32_t dwIntervalMs, std::uint32_t dwSeconds,
                         const std::filesystem::path& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // alsa-lib's configuration without its hooks, which would load the machine's, and the
    // build's device; HOME in the folder, the library's lock directory the benchmark's own.
    const std::string strConf = (folder / "alsa.conf").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // arecord starts.
    std::ofstream(strConf) << "</usr/share/alsa/alsa.conf>\n!@hooks []\n<" << AUDCAP_ALSA_BUILD_CONF << ">\n";
    const char* pszLockDir = std::getenv("AUDCAP_LOCK_DIR");
    std::vector<std::string> vecEnv{"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "ALSA_CONFIG_PATH=" + strConf,
                                    std::string("AUDCAP_LOCK_DIR=") + (pszLockDir != nullptr ? pszLockDir : "")};
    // Rounds up, so a partly used board still counts: with 16 channels per board, 17 channels give
    // 2 boards.
    const std::uint32_t dwBoards = (dwChannels + AUD_CHANNELS_PER_BOARD - 1) / AUD_CHANNELS_PER_BOARD;
    const std::string strDevice = "audcap:BOARD=all,CHANNELS=0-" + std::to_string(std::min(dwChannels, 16u) - 1) +
                                  ",VIRTUAL=1,VIRTUAL_BOARDS=" + std::to_string(dwBoards) + ",QUIET=1";
    // arecord takes these times in microseconds: an interval of 10 ms becomes 10000, beside a
    // fixed buffer of 2 s.
    std::vector<std::string> vecArgs{"arecord", "-q", "-D", strDevice, "-I", "-c", std::to_string(dwChannels), "-r",
                                     std::to_string(RATE), "-f", "S16_LE", "--period-time",
                                     std::to_string(dwIntervalMs * 1000), "--buffer-time", "2000000", "-d",
                                     std::to_string(dwSeconds), "-t", "wav", (folder / "rec.wav").string()};
    // These pointers lead into the strings above, so neither string vector may change until the
    // spawn has returned.
    std::vector<char*> vecArgv;
    std::vector<char*> vecEnvp;
    for (std::string& strArg : vecArgs) {
        vecArgv.push_back(strArg.data());
    }
    for (std::string& strVar : vecEnv) {
        vecEnvp.push_back(strVar.data());
    }
    vecArgv.push_back(nullptr);
    vecEnvp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int nSpawned = posix_spawn(&pid, "/usr/bin/arecord", &actions, nullptr, vecArgv.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    int nStatus = 0;
    rusage usage{};
    // The wait is reached only after a successful spawn; wait4 reaps the child and fills in that
    // child's own usage.
    const bool bRan = nSpawned == 0 && wait4(pid, &nStatus, 0, &usage) == pid && WIFEXITED(nStatus) &&
                      WEXITSTATUS(nStatus) == 0;
    std::error_code error;
    // Read before the folder goes; on failure the size is the largest value, so error must be
    // tested too.
    const std::uint64_t qwBytes = std::filesystem::file_size(folder / "rec.wav.0", error);
    std::filesystem::remove_all(folder);
    // For 5 seconds the first channel's file must hold at least 5 * 48000 * 2 = 480000 bytes.
    if (!bRan || error || qwBytes < static_cast<std::uint64_t>(dwSeconds) * RATE * (BITS / 8)) {
        return 0;
    }
    const auto Seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace audcap_bench

#endif
