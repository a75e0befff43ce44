// Hooks run with posix_spawn and a time limit kept with a pidfd (no polling of waitpid).
#include "hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// A program is started with a merged environment, waited for up to a time limit, killed with its
// process group when it overruns, and then reaped. RunHook does this in one blocking call, so the
// calling thread stands still while the hook runs. MergeEnvironment and Pointers only prepare the
// null-ended lists that posix_spawnp takes. The outcome, a failed start included, comes back in
// HOOK_RESULT.
extern char** environ;

namespace {

// The environment with the entries given put over it.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& vecEnvironment)
{
    std::vector<std::string> vecAll;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        const std::string strEntry = *ppEntry;
        // The name keeps its '=', so that an own entry PATHS=x does not push out PATH=y.
        const std::string strName = strEntry.substr(0, strEntry.find('=') + 1);
        bool bOverridden = false;
        for (const std::string& strOwn : vecEnvironment) {
            bOverridden = bOverridden || strOwn.compare(0, strName.size(), strName) == 0;
        }
        if (!bOverridden) {
            vecAll.push_back(strEntry);
        }
    }
    vecAll.insert(vecAll.end(), vecEnvironment.begin(), vecEnvironment.end());
    return vecAll;
}

// The pointers lead into the strings' own buffers: vecStrings has to outlive them and must not
// change meanwhile. The null at the end closes the list.
std::vector<char*> Pointers(std::vector<std::string>& vecStrings)
{
    std::vector<char*> vecPointers;
    for (std::string& str : vecStrings) {
        vecPointers.push_back(str.data());
    }
    vecPointers.push_back(nullptr);
    return vecPointers;
}

}  // namespace

HOOK_RESULT RunHook(const std::vector<std::string>& vecArgv, const std::vector<std::string>& vecEnvironment,
                    std::uint32_t dwTimeoutMs)
{
    HOOK_RESULT result;
    if (vecArgv.empty()) {
        result.strError = "no program";
        return result;
    }
    // A copy, because the spawn call wants pointers to writable characters.
    std::vector<std::string> vecArgs = vecArgv;
    std::vector<std::string> vecEnv = MergeEnvironment(vecEnvironment);
    std::vector<char*> vecArgPointers = Pointers(vecArgs);
    std::vector<char*> vecEnvPointers = Pointers(vecEnv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a hook that hangs is killed with what it started; the
    // logger's stop signals are not passed on.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    // Signals the logger ignores would stay ignored in the new program; these four go back to
    // their default action.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited too; with an empty one the hook can receive signals the calling
    // thread blocks.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the group, the default actions and the mask set above would have no
    // effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int nSpawn = posix_spawnp(&pid, vecArgPointers[0], &actions, &attributes, vecArgPointers.data(),
                                    vecEnvPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (nSpawn != 0) {
        // The spawn call returns the error number itself instead of setting errno.
        result.strError = vecArgv[0] + ": " + std::strerror(nSpawn);
        return result;
    }
    result.bStarted = true;
    const int nPidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (nPidFd >= 0) {
        // A pidfd becomes readable when its process ends, so poll wakes at the exit or at the time
        // limit.
        pollfd waiter{nPidFd, POLLIN, 0};
        int nReady = 0;
        do {
            // Worked out anew in each turn, so that a signal does not restart the limit:
            // interrupted after 4000 of 10000 ms, poll waits 6000 more.
            const auto left = std::chrono::milliseconds(dwTimeoutMs) - (std::chrono::steady_clock::now() - started);
            const auto llLeftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            nReady = llLeftMs <= 0 ? 0 : poll(&waiter, 1, static_cast<int>(llLeftMs));
        } while (nReady < 0 && errno == EINTR);
        if (nReady == 0) {
            result.bTimedOut = true;
            // The minus sign addresses the whole group, whose number is the pid because the group
            // was asked for as 0.
            kill(-pid, SIGKILL);
        }
        close(nPidFd);
    }
    int nStatus = 0;
    // Needed after a kill as well, or the child would stay as a zombie; nSignal is then that of
    // the kill.
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    result.llMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(nStatus)) {
        result.nExit = WEXITSTATUS(nStatus);
    } else if (WIFSIGNALED(nStatus)) {
        result.nSignal = WTERMSIG(nStatus);
    }
    return result;
}
