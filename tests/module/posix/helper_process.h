// A helper program of the module tests started as a child process, with its standard output on
// a pipe: the test reads what it printed and how it ended, within a bound.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/child_environment.h"

// Starts a helper program with its standard output on a pipe; with a lock directory of its
// own, an argument, a limit on its open files, and a command it runs under (for example
// setpriv, to run as another user) when they are given.
class CHelperProcess {
public:
    explicit CHelperProcess(const char* pszPath, const std::string& lockDir = "", const char* pszArgument = nullptr,
                            int nFileLimit = 0, const std::vector<std::string>& runUnder = {})
    {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = runUnder;
        if (nFileLimit != 0) {
            // Only the standard three, whatever the test runner left open: the limit counts them.
            posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            args.insert(args.end(), {"/bin/sh", "-c", "ulimit -n " + std::to_string(nFileLimit) + " && exec \"$0\" \"$@\""});
        }
        args.emplace_back(pszPath);
        if (pszArgument != nullptr) {
            args.emplace_back(pszArgument);
        }
        std::vector<std::string> environment = audcap_test::ChildEnvironment(lockDir);
        std::vector<char*> argv = audcap_test::SpawnPointers(args);
        std::vector<char*> envp = audcap_test::SpawnPointers(environment);
        if (posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            ADD_FAILURE() << "spawn";
            m_Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_Fd = fds[0];
    }
    ~CHelperProcess()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Fd >= 0) close(m_Fd);
    }
    CHelperProcess(const CHelperProcess&) = delete;
    CHelperProcess& operator=(const CHelperProcess&) = delete;

    // True when output arrives within the time; false when nothing came.
    bool OutputWithin(int nMilliseconds)
    {
        pollfd pfd{m_Fd, POLLIN, 0};
        return poll(&pfd, 1, nMilliseconds) == 1;
    }
    // One line, its newline included, or what came before the end of the output.
    std::string ReadLine()
    {
        std::string line;
        char c = 0;
        while ((line.empty() || line.back() != '\n') && read(m_Fd, &c, 1) == 1) {
            line.push_back(c);
        }
        return line;
    }
    std::string ReadAll()
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(m_Fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    // Collects the output until the helper closes it (it has ended) or the time is up; true when
    // it ended. The collected text is kept for Output.
    bool EndsWithin(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{m_Fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            char buffer[256];
            const ssize_t n = read(m_Fd, buffer, sizeof(buffer));
            if (n <= 0) {
                return true;
            }
            m_Output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& Output() const { return m_Output; }
    // The exit code, or minus the signal that ended it.
    int Wait()
    {
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    }

private:
    pid_t m_Pid = -1;
    int m_Fd = -1;
    std::string m_Output;
};
