// A helper program run as a child process for the cross-process tests: its standard input and
// output on pipes, one line per command and per answer. POSIX: posix_spawn and pipes; Windows:
// CreateProcess with inherited pipe handles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_environment.h"
#endif

class CChildProcess {
public:
    // Starts pszPath with one argument; failures are test failures.
    CChildProcess(const char* pszPath, const std::string& argument);
#if !defined(_WIN32)
    // The same with the lock directory of the child's named mutexes set to pszLockDir, and run
    // under a command (for example setpriv, to run as another user) when one is given.
    CChildProcess(const char* pszPath, const std::string& argument, const std::string& lockDir,
                  const std::vector<std::string>& runUnder = {});
    pid_t Pid() const { return m_Pid; }
#endif
    ~CChildProcess()
    {
        if (IsRunning()) {
            Kill();
        }
        CloseEnds();
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    void Send(const std::string& command);
    // The next answer line (a CR before the newline dropped); empty when the child has gone.
    std::string ReadLine();
    // Relies on one answer line per command: a second line from the child would be taken as the
    // answer to the next command.
    std::string Ask(const std::string& command)
    {
        Send(command);
        return ReadLine();
    }
    // Ends it at once, like SIGKILL, and reaps it.
    void Kill();
    // Waits for it to end and reaps it.
    void Reap();

private:
    bool IsRunning() const;
    void CloseEnds();
#if !defined(_WIN32)
    void Start(const char* pszPath, const std::string& argument, char** ppEnvironment,
               const std::vector<std::string>& runUnder = {});
#endif

#if defined(_WIN32)
    HANDLE m_hProcess = nullptr;
    HANDLE m_hTo = nullptr;    // the child's standard input
    HANDLE m_hFrom = nullptr;  // its standard output
#else
    pid_t m_Pid = -1;
    int m_nTo = -1;
    int m_nFrom = -1;
#endif
};

#if defined(_WIN32)

inline CChildProcess::CChildProcess(const char* pszPath, const std::string& argument)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE hChildIn = nullptr;
    HANDLE hChildOut = nullptr;
    EXPECT_TRUE(CreatePipe(&hChildIn, &m_hTo, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&m_hFrom, &hChildOut, &inherit, 0));
    // Both ends were created inheritable. Without this the child would also hold the writing end
    // of its own input, and would not see that input end when the parent closes it.
    SetHandleInformation(m_hTo, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_hFrom, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = hChildIn;
    startup.hStdOutput = hChildOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string commandLine;
    // The quotes keep a path or an argument with spaces in one piece; neither may hold a quote of
    // its own.
    commandLine.append("\"").append(pszPath).append("\" \"").append(argument).append("\"");
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(pszPath, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &process))
        << "cannot start " << pszPath << ": error " << GetLastError();
    // The parent must drop its copies of the child's ends: while it held the writing end of the
    // output, ReadLine would wait for ever once the child has gone.
    CloseHandle(hChildIn);
    CloseHandle(hChildOut);
    if (process.hThread != nullptr) {
        CloseHandle(process.hThread);
    }
    m_hProcess = process.hProcess;
}

inline void CChildProcess::Send(const std::string& command)
{
    const std::string line = command + "\n";
    DWORD dwWritten = 0;
    EXPECT_TRUE(WriteFile(m_hTo, line.data(), static_cast<DWORD>(line.size()), &dwWritten, nullptr));
    EXPECT_EQ(dwWritten, line.size());
}

inline std::string CChildProcess::ReadLine()
{
    std::string line;
    char c = 0;
    DWORD dwRead = 0;
    // Reads one byte at a time so as not to take anything beyond the newline: with the lines ok
    // and done waiting, the first call returns ok and the next one done.
    while (ReadFile(m_hFrom, &c, 1, &dwRead, nullptr) && dwRead == 1 && c != '\n') {
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

inline void CChildProcess::Kill()
{
    TerminateProcess(m_hProcess, 9);
    Reap();
}

inline void CChildProcess::Reap()
{
    // Blocks without limit, so the child must have been killed or told to end.
    WaitForSingleObject(m_hProcess, INFINITE);
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
}

inline bool CChildProcess::IsRunning() const { return m_hProcess != nullptr; }

inline void CChildProcess::CloseEnds()
{
    if (m_hTo != nullptr) {
        CloseHandle(m_hTo);
    }
    if (m_hFrom != nullptr) {
        CloseHandle(m_hFrom);
    }
}

#else

inline CChildProcess::CChildProcess(const char* pszPath, const std::string& argument)
{
    Start(pszPath, argument, environ);
}

inline CChildProcess::CChildProcess(const char* pszPath, const std::string& argument, const std::string& lockDir,
                                    const std::vector<std::string>& runUnder)
{
    std::vector<std::string> entries = audcap_test::ChildEnvironment(lockDir);
    Start(pszPath, argument, audcap_test::SpawnPointers(entries).data(), runUnder);
}

inline void CChildProcess::Start(const char* pszPath, const std::string& argument, char** ppEnvironment,
                                 const std::vector<std::string>& runUnder)
{
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    EXPECT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> args = runUnder;
    args.emplace_back(pszPath);
    args.push_back(argument);
    std::vector<char*> argv = audcap_test::SpawnPointers(args);
    EXPECT_EQ(posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), ppEnvironment), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    m_nTo = toChild[1];
    m_nFrom = fromChild[0];
}

inline void CChildProcess::Send(const std::string& command)
{
    const std::string line = command + "\n";
    EXPECT_EQ(write(m_nTo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

inline std::string CChildProcess::ReadLine()
{
    std::string line;
    char c = 0;
    // End of output (0) or an error (-1) ends the loop as well, so a line cut short by the child's
    // end is returned as far as it came.
    while (read(m_nFrom, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

inline void CChildProcess::Kill()
{
    kill(m_Pid, SIGKILL);
    Reap();
}

inline void CChildProcess::Reap()
{
    int nStatus = 0;
    waitpid(m_Pid, &nStatus, 0);
    // Cleared so that the destructor does not signal a process id that the system may since have
    // given to another process.
    m_Pid = -1;
}

inline bool CChildProcess::IsRunning() const { return m_Pid > 0; }

inline void CChildProcess::CloseEnds()
{
    close(m_nTo);
    close(m_nFrom);
}

#endif
