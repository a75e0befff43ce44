// The load and unload handlers seen from a second process: the named mutexes are shared,
// and loading waits while another holder has the init mutex.
#include "module/globals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/events.h"

extern char** environ;

namespace {

// Starts the helper with its standard output on a pipe.
class CHelperProcess {
public:
    CHelperProcess()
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
        char* argv[] = {const_cast<char*>(AUDCAP_module_helper_PATH), nullptr};
        if (posix_spawn(&m_Pid, AUDCAP_module_helper_PATH, &actions, nullptr, argv, environ) != 0) {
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
    std::string ReadAll()
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(m_Fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    int Wait()
    {
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_Pid = -1;
    int m_Fd = -1;
};

TEST(ModuleTest, ASecondProcessOpensTheSameMutexesAndAttaches)
{
    CHelperProcess helper;
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ("attached 1 1\n", helper.ReadAll());
}

TEST(ModuleTest, LoadingWaitsWhileAnotherHolderHasTheInitMutex)
{
    // This process holds the init mutex, as another process loading the library would.
    ASSERT_EQ(PLAT_WAIT_OBJECT_0, g_InitMutex.Wait(PLAT_INFINITE));
    CHelperProcess helper;
    EXPECT_FALSE(helper.OutputWithin(300)) << "the helper attached while the init mutex was held";
    ASSERT_EQ(1, g_InitMutex.Release());
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ("attached 1 1\n", helper.ReadAll());
}

}  // namespace
