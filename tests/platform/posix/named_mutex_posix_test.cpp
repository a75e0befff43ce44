// The POSIX named mutex against what another local user can leave under its names or do to its
// lock objects: each is refused with a clear error instead of a hang, an abort or a false
// ownership, and a stopped holder is given up on at the wait limit.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    {"MissingIsMade", false, "opened", [](const std::string&) {}},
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
        EXPECT_EQ(st.st_mode & 07777, 03770u);  // group-shared, set-group-id and sticky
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
