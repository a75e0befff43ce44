// The built tool run as a process, for what needs a real one: signals, kill -9, standard output
// on a full disk or a pipe into sox, a terminal that is resized. Every run forces the virtual
// card, so that no test ever touches a user's board.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

inline const std::string TOOL_PATH = AUDCAP_TOOL_PATH;

inline std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How often strPart stands in strText (overlapping times counted).
inline std::size_t Count(const std::string& strText, const std::string& strPart)
{
    std::size_t nCount = 0;
    for (std::size_t nAt = strText.find(strPart); nAt != std::string::npos; nAt = strText.find(strPart, nAt + 1)) {
        ++nCount;
    }
    return nCount;
}

// The exit code, or 128 + the signal that ended the process, as a shell reports it.
inline int ExitCode(int nStatus) { return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus); }

struct SHELL_RUN {
    int nExit;
    std::string strOut;
    std::string strErr;
};

// Runs a bash script (set -euo pipefail) in folder, with the built tool first on the PATH as
// `audcap` and the virtual card forced through AUDCAP_VIRTUAL_BOARDS.
inline SHELL_RUN RunShell(const std::string& strScript, const std::filesystem::path& folder,
                          const std::string& strVirtualBoards = "1")
{
    const std::filesystem::path script = folder / ".script.sh";
    std::ofstream(script) << "set -euo pipefail\n"
                          << "export PATH='" << std::filesystem::path(TOOL_PATH).parent_path().string() << "':\"$PATH\"\n"
                          << "export AUDCAP_VIRTUAL_BOARDS=" << strVirtualBoards << "\n"
                          << "cd '" << folder.string() << "'\n"
                          << strScript << "\n";
    const std::string strCommand = "bash '" + script.string() + "' > '" + (folder / ".out").string() + "' 2> '" +
                                   (folder / ".err").string() + "'";
    const int nStatus = std::system(strCommand.c_str());
    return {ExitCode(nStatus), FileText(folder / ".out"), FileText(folder / ".err")};
}

// The tool left running with the given arguments and the virtual card, its standard output on
// a pipe read line by line, its standard error in a file.
class CToolProcess {
public:
    CToolProcess(const std::vector<std::string>& vecArgs, const std::filesystem::path& errFile) : m_ErrFile(errFile)
    {
        int anPipe[2] = {-1, -1};
        EXPECT_EQ(pipe2(anPipe, O_CLOEXEC), 0);
        const int nErr = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, anPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, nErr, STDERR_FILENO);
        std::vector<std::string> vecAll{TOOL_PATH, "--virtual"};
        vecAll.insert(vecAll.end(), vecArgs.begin(), vecArgs.end());
        std::vector<char*> vecArgv;
        for (std::string& strArg : vecAll) {
            vecArgv.push_back(strArg.data());
        }
        vecArgv.push_back(nullptr);
        // The card is the option's: a setting in the test's own environment does not reach it.
        std::vector<char*> vecEnv;
        for (char** ppVar = environ; *ppVar != nullptr; ++ppVar) {
            if (std::string(*ppVar).rfind("AUDCAP_VIRTUAL_BOARDS=", 0) != 0) {
                vecEnv.push_back(*ppVar);
            }
        }
        vecEnv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_Pid, TOOL_PATH.c_str(), &actions, nullptr, vecArgv.data(), vecEnv.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(anPipe[1]);
        close(nErr);
        m_nOut = anPipe[0];
    }
    ~CToolProcess()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            Wait();
        }
        close(m_nOut);
    }
    CToolProcess(const CToolProcess&) = delete;
    CToolProcess& operator=(const CToolProcess&) = delete;

    // The next line of standard output; empty when it ended or nothing came within the bound.
    std::string ReadLine(std::chrono::seconds bound = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const std::size_t nEnd = m_strPending.find('\n');
            if (nEnd != std::string::npos) {
                std::string strLine = m_strPending.substr(0, nEnd);
                m_strPending.erase(0, nEnd + 1);
                return strLine;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd descriptor{m_nOut, POLLIN, 0};
            char achBuffer[4096];
            if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            const ssize_t nRead = read(m_nOut, achBuffer, sizeof(achBuffer));
            if (nRead <= 0) {
                return {};
            }
            m_strPending.append(achBuffer, static_cast<std::size_t>(nRead));
        }
    }

    void Signal(int nSignal) { kill(m_Pid, nSignal); }

    // Waits for the end; the exit code or 128 + the signal.
    int Wait()
    {
        int nStatus = 0;
        waitpid(m_Pid, &nStatus, 0);
        m_Pid = -1;
        return ExitCode(nStatus);
    }

    std::string Stderr() const { return FileText(m_ErrFile); }

private:
    pid_t m_Pid = -1;
    int m_nOut = -1;
    std::filesystem::path m_ErrFile;
    std::string m_strPending;
};

// Waits until bReady holds, checking again whenever something in folder changes (the gate is
// the files themselves, not a time); false when it did not hold within the bound.
inline bool WaitForFolder(const std::filesystem::path& folder, const std::function<bool()>& fnReady,
                          std::chrono::seconds bound = std::chrono::seconds(30))
{
    const int nNotify = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(nNotify, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool bReady = fnReady();
    while (!bReady) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor{nNotify, POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char achEvents[4096];
        (void)!read(nNotify, achEvents, sizeof(achEvents));
        bReady = fnReady();
    }
    close(nNotify);
    return bReady;
}
