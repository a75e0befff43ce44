// The load and unload handlers seen from a second process: the named mutexes are shared,
// and loading waits while another holder has the init mutex.
#include "module/globals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/events.h"

extern char** environ;

namespace {

// Starts the helper with its standard output on a pipe; with a lock directory of its own,
// an argument, and a limit on its open files when they are given.
class CHelperProcess {
public:
    explicit CHelperProcess(const std::string& lockDir = "", const char* pszArgument = nullptr, int nFileLimit = 0)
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
        std::vector<std::string> args;
        if (nFileLimit != 0) {
            // Only the standard three, whatever the test runner left open: the limit counts them.
            posix_spawn_file_actions_addclosefrom_np(&actions, 3);
            args = {"/bin/sh", "-c", "ulimit -n " + std::to_string(nFileLimit) + " && exec \"$0\" \"$@\""};
        }
        args.emplace_back(AUDCAP_module_helper_PATH);
        if (pszArgument != nullptr) {
            args.emplace_back(pszArgument);
        }
        std::vector<std::string> environment;
        for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
            if (lockDir.empty() || std::string(*ppEntry).rfind("AUDCAP_LOCK_DIR=", 0) != 0) {
                environment.emplace_back(*ppEntry);
            }
        }
        if (!lockDir.empty()) {
            environment.push_back("AUDCAP_LOCK_DIR=" + lockDir);
        }
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(environment);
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
    static std::vector<char*> Pointers(std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (std::string& text : strings) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }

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

// A lock directory of the test's own, removed with what is in it.
class CScratchDirectory {
public:
    CScratchDirectory()
    {
        std::string pattern = std::string(getenv("AUDCAP_LOCK_DIR")) + "-module-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        m_Path = pattern;
    }
    ~CScratchDirectory()
    {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

enum FORGERY { FORGE_SYMLINK, FORGE_READ_LOCK, FORGE_STOPPED_HOLDER };

// What another local user leaves under one of the library's mutex names, what the loaded
// helper then says about its mutexes, and the message of its failed set-up (empty: set-up
// succeeds on the virtual card).
struct FORGED_MUTEX {
    const char* pszCase;
    const char* pszName;
    FORGERY eForgery;
    const char* pszAttached;
    const char* pszSetupMessage;
};

const FORGED_MUTEX FORGED_MUTEXES[] = {
    {"InitIsSymlink", "TQ8_INIT_MUTEX", FORGE_SYMLINK, "attached 1 0", ""},
    {"I2cIsSymlink", "TQ8_I2C_MUTEX", FORGE_SYMLINK, "attached 1 0",
     "TQ8_I2C_MUTEX could not be created: access denied (error 5)"},
    {"InitReadLocked", "TQ8_INIT_MUTEX", FORGE_READ_LOCK, "attached 1 1", ""},
    {"I2cReadLocked", "TQ8_I2C_MUTEX", FORGE_READ_LOCK, "attached 1 1",
     "TQ8_I2C_MUTEX cannot be taken: access denied (error 5)"},
    {"I2cHeldByAStoppedHolder", "TQ8_I2C_MUTEX", FORGE_STOPPED_HOLDER, "attached 1 1",
     "TQ8_I2C_MUTEX cannot be taken: held too long by another process (error 1460)"},
};

class ForgedMutexTest : public testing::TestWithParam<FORGED_MUTEX> {};

// Before, such objects hung every loading program before main, aborted it out of static
// initialisation, or left set-up waiting forever. Now the library loads and set-up fails with
// the reason.
TEST_P(ForgedMutexTest, LibraryLoadsAndSetupFailsWithTheReason)
{
    const FORGED_MUTEX& forged = GetParam();
    CScratchDirectory scratch;
    const std::string path = scratch.Path() + "/" + forged.pszName;
    int nLockFd = -1;
    if (forged.eForgery == FORGE_SYMLINK) {
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(chmod(path.c_str(), 0660), 0);
        const int nHeld = open((path + ".held").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(nHeld, 0);
        close(nHeld);
        ASSERT_EQ(chmod((path + ".held").c_str(), 0660), 0);
        // A reader's lock, which no holder of the library can have, or a holder that never
        // lets go: its writer open and the lock taken.
        const bool bRead = forged.eForgery == FORGE_READ_LOCK;
        nLockFd = open(path.c_str(), (bRead ? O_RDONLY : O_RDWR) | O_NONBLOCK);
        ASSERT_GE(nLockFd, 0);
        flock lock{};
        lock.l_type = bRead ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        ASSERT_EQ(fcntl(nLockFd, F_OFD_SETLK, &lock), 0);
    }
    CHelperProcess helper(scratch.Path(), "setup");
    const int nExit = helper.Wait();
    const std::string output = helper.ReadAll();
    EXPECT_EQ(nExit, std::string(forged.pszAttached) == "attached 1 1" ? 0 : 1) << output;
    const std::string setup = *forged.pszSetupMessage != '\0'
                                  ? std::string("setup 0 48000a00 ") + forged.pszSetupMessage
                                  : std::string("setup 1 200 ");
    EXPECT_EQ(output, std::string(forged.pszAttached) + "\n" + setup + "\n");
    if (nLockFd >= 0) {
        close(nLockFd);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedMutexTest, testing::ValuesIn(FORGED_MUTEXES),
                         [](const testing::TestParamInfo<FORGED_MUTEX>& info) { return info.param.pszCase; });

// With no descriptor to spare the library still loads (it used to abort), and set-up names
// the reason.
TEST(ModuleTest, LoadsWithoutSpareDescriptorsAndSetupSaysWhy)
{
    CScratchDirectory scratch;
    // Two to spare beyond the standard three: fewer than a named mutex needs, and as many as
    // the sanitizers' own memory checks need.
    CHelperProcess helper(scratch.Path(), "setup", 5);
    EXPECT_EQ(1, helper.Wait());
    EXPECT_EQ("attached 1 0\nsetup 0 48000a00 TQ8_I2C_MUTEX could not be created: not enough memory, handles or "
              "descriptors (error 8)\n",
              helper.ReadAll());
}

}  // namespace
