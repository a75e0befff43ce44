// Starting a program as a child with an environment of its own.
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

// Prepares the child's descriptors as spawn file actions, builds the null-terminated argument and
// environment arrays, spawns, then releases what the parent no longer needs. The arrays borrow the
// callers' strings, which outlive the call.
int StartChild(const std::vector<std::string>& vecArgv, const std::vector<std::string>& vecEnv,
               const std::filesystem::path& folder, int* pnStdout, const std::string& strName)
{
    int anPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe's ends out of other children; the copy that dup2 makes as
    // descriptor 1 lacks the flag and survives.
    if (pnStdout != nullptr && pipe2(anPipe, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pnStdout != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, anPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, (folder / (strName + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, (folder / (strName + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Actions run in order: changing folder after the opens lets a relative folder resolve against
    // the parent's directory.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> vecArgs;
    for (const std::string& strArg : vecArgv) {
        vecArgs.push_back(const_cast<char*>(strArg.c_str()));
    }
    vecArgs.push_back(nullptr);
    std::vector<char*> vecEnvp;
    for (const std::string& strVar : vecEnv) {
        vecEnvp.push_back(const_cast<char*>(strVar.c_str()));
    }
    vecEnvp.push_back(nullptr);
    pid_t pid = -1;
    const int nError = posix_spawnp(&pid, vecArgs[0], &actions, nullptr, vecArgs.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pnStdout != nullptr) {
        // With the parent's writing end left open, the reader would never see end of file.
        close(anPipe[1]);
        *pnStdout = nError == 0 ? anPipe[0] : (close(anPipe[0]), -1);
    }
    return nError == 0 ? pid : -1;
}
