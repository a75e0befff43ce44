// The POSIX named mutex against what another local user can leave under its names or do to its
// lock objects: each is refused with a clear error instead of a hang, an abort or a false
// ownership, and a stopped holder is given up on at the wait limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/child_process.h"
#include "platform/platform_test_util.h"
#include "support/scratch_directory.h"
#include "support/unique_name.h"

using audcap_test::CScratchDirectory;
using audcap_test::UniqueName;

namespace {

// The test run's lock directory (tests/support/lock_directory.cpp).
std::string LockDirectory() { return getenv("AUDCAP_LOCK_DIR"); }

// A user other than the caller and outside its groups; only root can give objects to it.
constexpr uid_t STRANGER = 54321;

void MakeFifo(const std::string& path, mode_t mode)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void MakeFile(const std::string& path, mode_t mode, const char* pszContent = "")
{
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(nFd, 0) << path;
    const std::size_t n = std::strlen(pszContent);
    ASSERT_EQ(write(nFd, pszContent, n), static_cast<ssize_t>(n));
    close(nFd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Valid objects of a mutex, as the layer makes them.
void MakeMutexObjects(const std::string& path)
{
    MakeFifo(path, 0660);
    MakeFile(path + ".held", 0660);
}

struct HOSTILE_OBJECT {
    const char* pszName;
    bool bNeedsRoot;                          // gives an object away with chown
    void (*pfnMake)(const std::string& path);  // the lock's path; its held mark is path + ".held"
};

const HOSTILE_OBJECT HOSTILE_OBJECTS[] = {
    {"LockIsSymlink", false,
     [](const std::string& path) {
         MakeFifo(path + ".real", 0660);
         MakeFile(path + ".held", 0660);
         ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
     }},
    {"LockIsDirectory", false,
     [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0770), 0);
         MakeFile(path + ".held", 0660);
     }},
    {"LockIsRegularFile", false,
     [](const std::string& path) {
         MakeFile(path, 0660);
         MakeFile(path + ".held", 0660);
     }},
    {"LockOpenToOthers", false,
     [](const std::string& path) {
         MakeFifo(path, 0666);
         MakeFile(path + ".held", 0660);
     }},
    {"LockOwnerOnly", false,
     [](const std::string& path) {
         MakeFifo(path, 0600);
         MakeFile(path + ".held", 0660);
     }},
    {"HeldMarkIsFifo", false,
     [](const std::string& path) {
         MakeFifo(path, 0660);
         MakeFifo(path + ".held", 0660);
     }},
    {"HeldMarkIsSymlink", false,
     [](const std::string& path) {
         MakeFifo(path, 0660);
         MakeFile(path + ".other", 0660);
         ASSERT_EQ(symlink((path + ".other").c_str(), (path + ".held").c_str()), 0);
     }},
    {"HeldMarkReadableByOthers", false,
     [](const std::string& path) {
         MakeFifo(path, 0660);
         MakeFile(path + ".held", 0644);
     }},
    {"LockOfAStranger", true,
     [](const std::string& path) {
         MakeMutexObjects(path);
         ASSERT_EQ(chown(path.c_str(), STRANGER, STRANGER), 0);
     }},
    // A hard link makes two names one lock (ln TQ8_INIT_MUTEX TQ8_I2C_MUTEX), or brings in an
    // object from elsewhere.
    {"LockWithASecondLink", false,
     [](const std::string& path) {
         MakeMutexObjects(path);
         ASSERT_EQ(link(path.c_str(), (path + "-other").c_str()), 0);
     }},
    {"HeldMarkWithASecondLink", false,
     [](const std::string& path) {
         MakeMutexObjects(path);
         ASSERT_EQ(link((path + ".held").c_str(), (path + "-other.held").c_str()), 0);
     }},
};

class HostileObjectTest : public testing::TestWithParam<HOSTILE_OBJECT> {};

TEST_P(HostileObjectTest, IsRefusedWithAccessDenied)
{
    if (GetParam().bNeedsRoot && geteuid() != 0) {
        GTEST_SKIP() << "only root can give an object to another user";
    }
    const std::string name = UniqueName(GetParam().pszName);
    GetParam().pfnMake(LockDirectory() + "/" + name);
    if (HasFatalFailure()) {
        return;
    }
    const std::uint32_t dwHandles = PlatLiveHandleCount();
    EXPECT_EQ(PlatCreateMutex(0, name.c_str()), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatLiveHandleCount(), dwHandles);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileObjectTest, testing::ValuesIn(HOSTILE_OBJECTS),
                         [](const testing::TestParamInfo<HOSTILE_OBJECT>& info) { return info.param.pszName; });

struct HOSTILE_DIRECTORY {
    const char* pszName;
    bool bNeedsRoot;
    const char* pszOpened;                     // the helper's first answer
    void (*pfnMake)(const std::string& path);  // the lock directory the helper is given
};

const HOSTILE_DIRECTORY HOSTILE_DIRECTORIES[] = {
    {"Symlink", false, "failed 5",
     [](const std::string& path) {
         ASSERT_EQ(mkdir((path + ".real").c_str(), 0700), 0);
         ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
     }},
    {"WritableByOthers", false, "failed 5",
     [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chmod(path.c_str(), 01777), 0);
     }},
    {"RegularFile", false, "failed 5", [](const std::string& path) { MakeFile(path, 0600); }},
    {"OfAStranger", true, "failed 5",
     [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0770), 0);
         ASSERT_EQ(chown(path.c_str(), STRANGER, STRANGER), 0);
     }},
    // Its owner could rename a held object away and put another in its place.
    {"OfAUserOfTheCallersGroup", true, "failed 5",
     [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0770), 0);
         ASSERT_EQ(chown(path.c_str(), STRANGER, getegid()), 0);
         ASSERT_EQ(chmod(path.c_str(), 03770), 0);
     }},
    // Every user of the group could remove or replace every other's objects.
    {"GroupWritableWithoutSticky", false, "failed 5",
     [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chmod(path.c_str(), 02770), 0);
     }},
    {"GroupWritableAndSticky", false, "opened",
     [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chmod(path.c_str(), 03770), 0);
     }},
    {"MissingIsMadePrivate", false, "opened", [](const std::string&) {}},
};

class HostileDirectoryTest : public testing::TestWithParam<HOSTILE_DIRECTORY> {};

TEST_P(HostileDirectoryTest, IsRefusedWithAccessDenied)
{
    if (GetParam().bNeedsRoot && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    signal(SIGPIPE, SIG_IGN);
    CScratchDirectory scratch;
    const std::string dir = scratch.Path() + "/locks";
    GetParam().pfnMake(dir);
    if (HasFatalFailure()) {
        return;
    }
    CChildProcess child(AUDCAP_named_mutex_helper_PATH, "audcap-test-directory", dir);
    EXPECT_EQ(child.ReadLine(), GetParam().pszOpened);
    if (std::string(GetParam().pszOpened) == "opened") {
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        if (std::string(GetParam().pszName) == "MissingIsMadePrivate") {
            EXPECT_EQ(st.st_mode & 07777, 0700u);  // the caller's alone
        }
        EXPECT_EQ(child.Ask("take"), "object");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDirectoryTest, testing::ValuesIn(HOSTILE_DIRECTORIES),
                         [](const testing::TestParamInfo<HOSTILE_DIRECTORY>& info) { return info.param.pszName; });

class NamedMutexPosixTest : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        m_Name = UniqueName("forged");
        m_hMutex = PlatCreateMutex(0, m_Name.c_str());
        ASSERT_NE(m_hMutex, PLAT_NULL_HANDLE);
    }
    void TearDown() override { PlatCloseHandle(m_hMutex); }

    std::string LockPath() const { return LockDirectory() + "/" + m_Name; }

    std::string m_Name;
    PLAT_HANDLE m_hMutex = PLAT_NULL_HANDLE;
};

// A read lock needs no writer, so no holder of this layer can have it: an outsider's. The wait
// refuses it at once instead of waiting, without limit or until the wait limit.
TEST_F(NamedMutexPosixTest, ReadLockOfAnOutsiderIsRefused)
{
    const int nFd = open(LockPath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(nFd, 0);
    flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(nFd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, PLAT_INFINITE), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    close(nFd);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatReleaseMutex(m_hMutex), 1);
}

// The held mark only ever chooses between taken and abandoned: garbage in it, or bytes pushed
// into the lock's FIFO, make no one an owner and keep no one out.
TEST_F(NamedMutexPosixTest, GarbageInItsObjectsDecidesNoOwnership)
{
    const int nHeld = open((LockPath() + ".held").c_str(), O_WRONLY);
    ASSERT_GE(nHeld, 0);
    ASSERT_EQ(pwrite(nHeld, "\xFF\xFF\xFF\xFF", 4, 0), 4);
    close(nHeld);
    const int nWriter = open(LockPath().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(nWriter, 0);
    ASSERT_EQ(write(nWriter, "garbage", 7), 7);

    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, 0), PLAT_WAIT_ABANDONED_0);
    CTestThread other([&] { return PlatWaitForSingleObject(m_hMutex, 50); });
    EXPECT_EQ(other.Join(), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(PlatReleaseMutex(m_hMutex), 1);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatReleaseMutex(m_hMutex), 1);
    close(nWriter);
}

// A lock linked under a second name while open is one lock for two names from then on: the
// next wait refuses it rather than take what another name also stands for.
TEST_F(NamedMutexPosixTest, ALinkMadeWhileItIsOpenEndsItsUse)
{
    ASSERT_EQ(PlatWaitForSingleObject(m_hMutex, 0), PLAT_WAIT_OBJECT_0);
    ASSERT_EQ(PlatReleaseMutex(m_hMutex), 1);
    ASSERT_EQ(link(LockPath().c_str(), (LockPath() + "-other").c_str()), 0);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ACCESS_DENIED);
    ASSERT_EQ(unlink((LockPath() + "-other").c_str()), 0);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatReleaseMutex(m_hMutex), 1);
}

// In a directory the trust rule accepts (root's, the group's, sticky), a user of the group
// cannot move another's held lock aside and put one of his own in its place (mv -f): the
// holder keeps it, and a second user still waits for it instead of finding it abandoned.
TEST(NamedMutexSharedTest, AUserOfTheGroupCannotReplaceAHeldLock)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the other side as another user";
    }
    signal(SIGPIPE, SIG_IGN);
    CScratchDirectory scratch;
    const std::string dir = scratch.Path() + "/shared";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, STRANGER), 0);
    ASSERT_EQ(chmod(dir.c_str(), 03770), 0);
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    const std::string name = UniqueName("held");
    const std::vector<std::string> member = {"/usr/bin/setpriv", "--reuid=" + std::to_string(STRANGER + 1),
                                             "--regid=" + std::to_string(STRANGER), "--clear-groups"};
    CChildProcess victim(AUDCAP_named_mutex_helper_PATH, name, dir);
    ASSERT_EQ(victim.ReadLine(), "opened");
    ASSERT_EQ(victim.Ask("take"), "object");
    const std::string lock = dir + "/" + name;
    const std::string replace = "mkfifo -m 0660 '" + lock + ".new' && mv -f '" + lock + ".new' '" + lock + "'";
    std::vector<std::string> attack = member;
    attack.insert(attack.end(), {"/bin/sh", "-c", replace});
    std::vector<char*> argv = audcap_test::SpawnPointers(attack);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_NE(nStatus, 0) << "the lock was replaced";
    CChildProcess other(AUDCAP_named_mutex_helper_PATH, name, dir, member);
    ASSERT_EQ(other.ReadLine(), "opened");
    EXPECT_EQ(other.Ask("try 0"), "timeout");
    EXPECT_EQ(victim.Ask("release"), "released");
    EXPECT_EQ(other.Ask("try 0"), "object");
}

// A stopped holder never lets go: a wait longer than the limit gives up at the limit with a
// reason of its own, a shorter one times out as asked; once the holder goes on, it is served.
TEST_F(NamedMutexPosixTest, StoppedHolderIsGivenUpOnAtTheWaitLimit)
{
    CChildProcess child(AUDCAP_named_mutex_helper_PATH, m_Name);
    ASSERT_EQ(child.ReadLine(), "opened");
    ASSERT_EQ(child.Ask("take"), "object");
    ASSERT_EQ(kill(child.Pid(), SIGSTOP), 0);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, 20), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, PLAT_INFINITE), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_TIMEOUT);
    ASSERT_EQ(kill(child.Pid(), SIGCONT), 0);
    child.Send("release");
    EXPECT_EQ(PlatWaitForSingleObject(m_hMutex, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(child.ReadLine(), "released");
    EXPECT_EQ(PlatReleaseMutex(m_hMutex), 1);
}

}  // namespace
