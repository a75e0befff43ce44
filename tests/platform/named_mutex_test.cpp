// Conformance of the system-wide named mutex: shared with another process (the helper program,
// started as a child process and driven through pipes), abandoned when its holder dies,
// recursive for its owner, refused to others, open to every user, and safe with any name.
#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <process.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "child_process.h"
#include "platform_test_util.h"
#include "support/generous_bound.h"
#include "support/unique_name.h"

using audcap_test::GENEROUS_MS;
using audcap_test::UniqueName;

namespace {

// The helper's command that waits for the mutex within the generous bound.
const std::string TRY_GENEROUSLY = "try " + std::to_string(GENEROUS_MS);

#if defined(_WIN32)
// True when no mutex of that name exists any more.
bool NameIsGone(const std::string& name)
{
    const HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (hMutex != nullptr) {
        CloseHandle(hMutex);
        return false;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}
#else
// The test run's lock directory (tests/support/lock_directory.cpp).
std::string LockDirectory() { return getenv("AUDCAP_LOCK_DIR"); }

// The lock directory's entries whose name contains the token.
std::vector<std::string> LockEntriesWith(const std::string& token)
{
    std::vector<std::string> found;
    if (DIR* pDir = opendir(LockDirectory().c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            if (std::strstr(pEntry->d_name, token.c_str()) != nullptr) {
                found.emplace_back(pEntry->d_name);
            }
        }
        closedir(pDir);
    }
    return found;
}
#endif

// The system removes a mutex with its last handle. The POSIX lock objects stay in their
// directory by design (named_mutex.h), so there is nothing to check there.
void ExpectNameGone(const std::string& name)
{
#if defined(_WIN32)
    EXPECT_TRUE(NameIsGone(name));
#else
    (void)name;
#endif
}

// The helper program as a child process: one command line in, one answer line out.
class CHelperProcess {
public:
    explicit CHelperProcess(const std::string& mutexName) : m_Child(AUDCAP_named_mutex_helper_PATH, mutexName)
    {
        EXPECT_EQ(ReadLine(), "opened");
    }

    std::string Ask(const std::string& command) { return m_Child.Ask(command); }
    // The next answer; empty when the child has gone.
    std::string ReadLine() { return m_Child.ReadLine(); }
    void Send(const std::string& command) { m_Child.Send(command); }
    // Lets the child end on its own ("exit": no release, no close) and reaps it.
    void Exit()
    {
        Send("exit");
        m_Child.Reap();
    }
    void Kill() { m_Child.Kill(); }

private:
    CChildProcess m_Child;
};

class NamedMutexTest : public testing::Test {
protected:
    void SetUp() override
    {
#if !defined(_WIN32)
        signal(SIGPIPE, SIG_IGN);  // a dead helper must fail the test, not end it
#endif
        m_dwHandlesAtStart = PlatLiveHandleCount();
    }
    void TearDown() override { EXPECT_EQ(PlatLiveHandleCount(), m_dwHandlesAtStart); }

    std::uint32_t m_dwHandlesAtStart = 0;
};

TEST_F(NamedMutexTest, HeldByAnotherProcessBlocksUntilReleased)
{
    const std::string name = UniqueName("shared");
    CScopedHandle hMutex(PlatCreateMutex(0, name.c_str()));
    ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
    CHelperProcess child(name);
    ASSERT_EQ(child.Ask("take"), "object");
    EXPECT_EQ(PlatWaitForSingleObject(hMutex, 0), PLAT_WAIT_TIMEOUT);
    std::uint32_t dwResult = 0;
    const double dElapsed = ElapsedMs([&] { dwResult = PlatWaitForSingleObject(hMutex, 100); });
    EXPECT_EQ(dwResult, PLAT_WAIT_TIMEOUT);
    EXPECT_GE(dElapsed, 100.0);
    // Not ours to release.
    EXPECT_EQ(PlatReleaseMutex(hMutex), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NOT_OWNER);

    ASSERT_EQ(child.Ask("release"), "released");
    ASSERT_EQ(PlatWaitForSingleObject(hMutex, GENEROUS_MS), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(child.Ask("try 30"), "timeout");
    EXPECT_EQ(child.Ask("release"), "refused");
    ASSERT_EQ(PlatReleaseMutex(hMutex), 1);
    EXPECT_EQ(child.Ask(TRY_GENEROUSLY), "object");
    EXPECT_EQ(child.Ask("release"), "released");
}

// A process blocked in the wait is released when the holder releases, not only when it tries
// again: the helper says when its wait has fallen asleep.
TEST_F(NamedMutexTest, BlockedWaiterInAnotherProcessGetsItOnRelease)
{
    const std::string name = UniqueName("blocked");
    CScopedHandle hMutex(PlatCreateMutex(1, name.c_str()));
    ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
    CHelperProcess child(name);
    ASSERT_EQ(child.Ask("take asleep"), "asleep");
    ASSERT_EQ(PlatReleaseMutex(hMutex), 1);
    EXPECT_EQ(child.ReadLine(), "object");
    EXPECT_EQ(child.Ask("release"), "released");
}

struct DEATH_CASE {
    const char* pszName;
    bool bKill;  // SIGKILL, else the child ends by itself without releasing
};

class NamedMutexDeathTest : public NamedMutexTest, public testing::WithParamInterface<DEATH_CASE> {};

TEST_P(NamedMutexDeathTest, HolderDyingAbandonsItToTheNextWaiter)
{
    const std::string name = UniqueName("abandon");
    {
        CScopedHandle hMutex(PlatCreateMutex(0, name.c_str()));
        ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
        {
            CHelperProcess child(name);
            ASSERT_EQ(child.Ask("take"), "object");
            ASSERT_EQ(PlatWaitForSingleObject(hMutex, 0), PLAT_WAIT_TIMEOUT);
            if (GetParam().bKill) {
                child.Kill();
            } else {
                child.Exit();
            }
        }
        ASSERT_EQ(PlatWaitForSingleObject(hMutex, GENEROUS_MS), PLAT_WAIT_ABANDONED_0);
        // Owned now, made consistent: recursive like any other, and abandoned only once.
        EXPECT_EQ(PlatWaitForSingleObject(hMutex, 0), PLAT_WAIT_OBJECT_0);
        EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
        EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
        EXPECT_EQ(PlatWaitForSingleObject(hMutex, 0), PLAT_WAIT_OBJECT_0);
        EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
        CHelperProcess next(name);
        EXPECT_EQ(next.Ask(TRY_GENEROUSLY), "object");
        EXPECT_EQ(next.Ask("release"), "released");
    }
    // The dead child's share went with it: the last handle closed removes the name.
    ExpectNameGone(name);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedMutexDeathTest,
                         testing::Values(DEATH_CASE{"Exit", false}, DEATH_CASE{"Kill", true}),
                         [](const testing::TestParamInfo<DEATH_CASE>& info) { return info.param.pszName; });

TEST_F(NamedMutexTest, RecursiveForItsOwnerAndRefusedToOthers)
{
    const std::string name = UniqueName("recursive");
    CScopedHandle hMutex(PlatCreateMutex(0, name.c_str()));
    ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(PlatWaitForSingleObject(hMutex, i == 0 ? PLAT_INFINITE : 0), PLAT_WAIT_OBJECT_0);
    }
    auto OtherThread = [&](auto fn) {
        CTestThread other(fn);
        return other.Join();
    };
    EXPECT_EQ(OtherThread([&] { return PlatWaitForSingleObject(hMutex, 0); }), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(OtherThread([&] { return PlatWaitForSingleObject(hMutex, 20); }), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(OtherThread([&] {
                  return PlatReleaseMutex(hMutex) == 0 ? PlatGetLastError() : PLAT_ERROR_SUCCESS;
              }),
              PLAT_ERROR_NOT_OWNER);
    EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
    EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
    EXPECT_EQ(OtherThread([&] { return PlatWaitForSingleObject(hMutex, 0); }), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
    EXPECT_EQ(PlatReleaseMutex(hMutex), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NOT_OWNER);
    EXPECT_EQ(OtherThread([&] {
                  const std::uint32_t dwResult = PlatWaitForSingleObject(hMutex, 0);
                  PlatReleaseMutex(hMutex);
                  return dwResult;
              }),
              PLAT_WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, ThreadEndingWhileHoldingItAbandonsIt)
{
    const std::string name = UniqueName("thread");
    CScopedHandle hMutex(PlatCreateMutex(0, name.c_str()));
    ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
    CTestThread holder([&] {
        PlatWaitForSingleObject(hMutex, PLAT_INFINITE);
        return PlatWaitForSingleObject(hMutex, PLAT_INFINITE);  // two levels, never released
    });
    ASSERT_EQ(holder.Join(), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatWaitForSingleObject(hMutex, GENEROUS_MS), PLAT_WAIT_ABANDONED_0);
    EXPECT_EQ(PlatReleaseMutex(hMutex), 1);
    EXPECT_EQ(PlatReleaseMutex(hMutex), 0);  // the dead thread's levels are not ours
    hMutex.Close();
    ExpectNameGone(name);
}

TEST_F(NamedMutexTest, SecondCreateOpensTheSameMutex)
{
    const std::string name = UniqueName("open");
    CScopedHandle hFirst(PlatCreateMutex(1, name.c_str()));
    ASSERT_NE(hFirst, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SUCCESS);
    CScopedHandle hSecond(PlatCreateMutex(1, name.c_str()));
    ASSERT_NE(hSecond, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ALREADY_EXISTS);
    EXPECT_NE(hFirst.Get(), hSecond.Get());
    // Held once, by the creator: the opener's initial-owner request is not granted.
    EXPECT_EQ(PlatReleaseMutex(hSecond), 1);
    EXPECT_EQ(PlatReleaseMutex(hFirst), 0);
    CTestThread other([&] {
        const std::uint32_t dwResult = PlatWaitForSingleObject(hFirst, 0);
        PlatReleaseMutex(hSecond);
        return dwResult;
    });
    EXPECT_EQ(other.Join(), PLAT_WAIT_OBJECT_0);
    hFirst.Close();
    hSecond.Close();
    ExpectNameGone(name);
}

TEST_F(NamedMutexTest, CannotBeWaitedOnInAGroup)
{
    CScopedHandle hMutex(PlatCreateMutex(0, UniqueName("group").c_str()));
    CScopedHandle hEvent(PlatCreateEvent(1, 1, nullptr));
    const PLAT_HANDLE handles[] = {hEvent, hMutex};
    EXPECT_EQ(PlatWaitForMultipleObjects(2, handles, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NOT_SUPPORTED);
}

#if defined(_WIN32)
// Everyone may open it with all rights, as a plain CreateMutex of another program asks for,
// whatever the creator's default security.
TEST_F(NamedMutexTest, OpenToEveryUser)
{
    const std::string name = UniqueName("mode");
    CScopedHandle hMutex(PlatCreateMutex(0, name.c_str()));
    ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
    const HANDLE hRead = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(hRead, nullptr);
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(hRead, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pDacl, nullptr,
                              &pDescriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(hRead);
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD dwSidSize = sizeof(everyone);
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &dwSidSize));
    ACCESS_MASK granted = 0;
    ASSERT_NE(pDacl, nullptr);
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        void* pAce = nullptr;
        if (GetAce(pDacl, i, &pAce) && static_cast<ACE_HEADER*>(pAce)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
            if (EqualSid(&pAllowed->SidStart, everyone)) {
                granted |= pAllowed->Mask;
            }
        }
    }
    LocalFree(pDescriptor);
    EXPECT_EQ(granted & MUTEX_ALL_ACCESS, static_cast<ACCESS_MASK>(MUTEX_ALL_ACCESS));
}
#else
// Open to the lock directory's group, and to no one else, whatever the creator's umask.
TEST_F(NamedMutexTest, SharedWithTheDirectoryGroupWhateverTheUmask)
{
    const std::string name = UniqueName("mode");
    const mode_t oldMask = umask(077);
    CScopedHandle hMutex(PlatCreateMutex(0, name.c_str()));
    umask(oldMask);
    ASSERT_NE(hMutex, PLAT_NULL_HANDLE);
    const std::vector<std::string> entries = LockEntriesWith(name);
    ASSERT_EQ(entries.size(), 2u);  // the lock and its held mark
    for (const std::string& entry : entries) {
        struct stat st {};
        ASSERT_EQ(stat((LockDirectory() + "/" + entry).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << entry;
    }
}
#endif

// The name is outside input: it cannot reach a path, and names that differ stay different.
TEST_F(NamedMutexTest, NameCannotEscapeAndDistinctNamesStayDistinct)
{
    const std::string token = "audcap-escape-" + std::to_string(getpid());
#if defined(_WIN32)
    // A backslash would reach into the object directory: Local\x must not be Local's x.
    CScopedHandle hEscape(PlatCreateMutex(0, ("Local\\" + token).c_str()));
    ASSERT_NE(hEscape, PLAT_NULL_HANDLE);
    EXPECT_TRUE(NameIsGone("Local\\" + token));
    EXPECT_TRUE(NameIsGone(token));
#else
    CScopedHandle hEscape(PlatCreateMutex(0, ("../../../../tmp/" + token).c_str()));
    ASSERT_NE(hEscape, PLAT_NULL_HANDLE);
    struct stat st {};
    EXPECT_NE(stat(("/tmp/" + token).c_str(), &st), 0);
    EXPECT_EQ(LockEntriesWith(token).size(), 2u);
#endif

    const std::string base = UniqueName("distinct");
    CScopedHandle hSlash(PlatCreateMutex(0, (base + "a/b").c_str()));
    CScopedHandle hEscaped(PlatCreateMutex(0, (base + "a%2Fb").c_str()));
    CScopedHandle hBackslash(PlatCreateMutex(0, (base + "a\\b").c_str()));
    ASSERT_NE(hSlash, PLAT_NULL_HANDLE);
    ASSERT_NE(hEscaped, PLAT_NULL_HANDLE);
    ASSERT_NE(hBackslash, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SUCCESS);  // a new mutex, not an opened one
    ASSERT_EQ(PlatWaitForSingleObject(hSlash, 0), PLAT_WAIT_OBJECT_0);
    CTestThread other([&] {
        const std::uint32_t dwA = PlatWaitForSingleObject(hEscaped, 0);
        const std::uint32_t dwB = PlatWaitForSingleObject(hBackslash, 0);
        PlatReleaseMutex(hEscaped);
        PlatReleaseMutex(hBackslash);
        return dwA | dwB;
    });
    EXPECT_EQ(other.Join(), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatReleaseMutex(hSlash), 1);
}

TEST_F(NamedMutexTest, RefusesMissingAndOverlongNames)
{
    EXPECT_EQ(PlatCreateMutex(0, nullptr), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatCreateMutex(0, ""), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatCreateMutex(0, std::string(300, 'x').c_str()), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILENAME_EXCED_RANGE);
    // The limit: 235 plain bytes; escaped bytes take more room, so 100 spaces are too many.
    const std::string prefix = UniqueName("longest");
    const std::string longest = prefix + std::string(235 - prefix.size(), 'x');
    CScopedHandle hLongest(PlatCreateMutex(0, longest.c_str()));
    EXPECT_NE(hLongest, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatCreateMutex(0, (longest + "x").c_str()), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(PlatCreateMutex(0, std::string(100, ' ').c_str()), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
