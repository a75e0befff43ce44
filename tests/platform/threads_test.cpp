// Conformance of threads: start, exit code, the waitable handle, joins, and closing the handle
// of a thread that still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/threads.h"
#include "platform_test_util.h"

namespace {

struct GATED_THREAD {
    PLAT_HANDLE hGo;
    PLAT_HANDLE hDone;  // set by the thread just before it returns; may be null
    std::uint32_t dwExitCode;
    std::uint32_t dwThreadId;
};

std::uint32_t GatedProc(void* pArgument)
{
    auto* pGated = static_cast<GATED_THREAD*>(pArgument);
    pGated->dwThreadId = PlatCurrentThreadId();
    PlatWaitForSingleObject(pGated->hGo, PLAT_INFINITE);
    // Done tells the test it may go: nothing of *pGated is touched after it.
    const std::uint32_t dwExitCode = pGated->dwExitCode;
    if (pGated->hDone != PLAT_NULL_HANDLE) {
        PlatSetEvent(pGated->hDone);
    }
    return dwExitCode;
}

TEST(ThreadTest, HandleIsSignalledWhenTheThreadEnds)
{
    CScopedHandle hGo(PlatCreateEvent(1, 0, nullptr));
    GATED_THREAD gated{hGo, PLAT_NULL_HANDLE, 0x12345678u, 0};
    CScopedHandle hThread(PlatCreateThread(&GatedProc, &gated));
    ASSERT_NE(hThread, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatWaitForSingleObject(hThread, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(PlatWaitForSingleObject(hThread, 20), PLAT_WAIT_TIMEOUT);
    ASSERT_EQ(PlatSetEvent(hGo), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hThread, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    // Stays signalled, like a manual-reset event, for every later wait.
    EXPECT_EQ(PlatWaitForSingleObject(hThread, 0), PLAT_WAIT_OBJECT_0);
    std::uint32_t dwExitCode = 0;
    EXPECT_EQ(PlatJoinThread(hThread, &dwExitCode), 1);
    EXPECT_EQ(dwExitCode, 0x12345678u);
    // A second join finds it reaped and still reports the exit code.
    dwExitCode = 0;
    EXPECT_EQ(PlatJoinThread(hThread, &dwExitCode), 1);
    EXPECT_EQ(dwExitCode, 0x12345678u);
    EXPECT_NE(gated.dwThreadId, 0u);
    EXPECT_NE(gated.dwThreadId, PlatCurrentThreadId());
}

TEST(ThreadTest, ThreadHandleInAGroupWithEvents)
{
    CScopedHandle hGo(PlatCreateEvent(1, 0, nullptr));
    CScopedHandle hIdle(PlatCreateEvent(0, 0, nullptr));
    GATED_THREAD gated{hGo, PLAT_NULL_HANDLE, 0, 0};
    CScopedHandle hThread(PlatCreateThread(&GatedProc, &gated));
    const PLAT_HANDLE handles[] = {hIdle, hThread};
    CTestThread waiter([&] { return PlatWaitForMultipleObjects(2, handles, PLAT_INFINITE); });
    ASSERT_EQ(PlatSetEvent(hGo), 1);
    EXPECT_EQ(waiter.Join(), PLAT_WAIT_OBJECT_0 + 1);
    EXPECT_EQ(PlatJoinThread(hThread, nullptr), 1);
}

TEST(ThreadTest, ConcurrentJoinsAllSeeTheExitCode)
{
    CScopedHandle hGo(PlatCreateEvent(1, 0, nullptr));
    GATED_THREAD gated{hGo, PLAT_NULL_HANDLE, 7, 0};
    CScopedHandle hThread(PlatCreateThread(&GatedProc, &gated));
    auto Joiner = [&] {
        std::uint32_t dwExitCode = 0;
        return PlatJoinThread(hThread, &dwExitCode) == 1 ? dwExitCode : 0xFFFFFFFFu;
    };
    CTestThread joinerA(Joiner);
    CTestThread joinerB(Joiner);
    ASSERT_EQ(PlatSetEvent(hGo), 1);
    EXPECT_EQ(joinerA.Join(), 7u);
    EXPECT_EQ(joinerB.Join(), 7u);
}

std::uint32_t JoinSelfProc(void* pArgument)
{
    const PLAT_HANDLE hSelf = *static_cast<std::atomic<PLAT_HANDLE>*>(pArgument);
    const int nResult = PlatJoinThread(hSelf, nullptr);
    return nResult == 0 ? PlatGetLastError() : 0;
}

TEST(ThreadTest, JoinFromTheThreadItselfFails)
{
    std::atomic<PLAT_HANDLE> hSelf{PLAT_NULL_HANDLE};
    CScopedHandle hGo(PlatCreateEvent(1, 0, nullptr));
    // The thread learns its own handle only after creation returns: hand it over first.
    struct START {
        std::atomic<PLAT_HANDLE>* phSelf;
        PLAT_HANDLE hGo;
    } start{&hSelf, hGo};
    CScopedHandle hThread(PlatCreateThread(
        [](void* p) -> std::uint32_t {
            auto* pStart = static_cast<START*>(p);
            PlatWaitForSingleObject(pStart->hGo, PLAT_INFINITE);
            return JoinSelfProc(pStart->phSelf);
        },
        &start));
    ASSERT_NE(hThread, PLAT_NULL_HANDLE);
    hSelf.store(hThread);
    ASSERT_EQ(PlatSetEvent(hGo), 1);
    std::uint32_t dwExitCode = 0;
    ASSERT_EQ(PlatJoinThread(hThread, &dwExitCode), 1);
    EXPECT_EQ(dwExitCode, PLAT_ERROR_INVALID_PARAMETER);
}

// The handle of a running thread is closed: the thread runs on to its end and is reaped by the
// layer (a sanitizer build reports any thread left unreaped at exit).
TEST(ThreadTest, ClosingTheHandleOfARunningThreadLetsItFinish)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    CScopedHandle hGo(PlatCreateEvent(1, 0, nullptr));
    CScopedHandle hDone(PlatCreateEvent(1, 0, nullptr));
    GATED_THREAD gated{hGo, hDone, 0, 0};
    const PLAT_HANDLE hThread = PlatCreateThread(&GatedProc, &gated);
    ASSERT_NE(hThread, PLAT_NULL_HANDLE);
    ASSERT_EQ(PlatCloseHandle(hThread), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hThread, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    ASSERT_EQ(PlatSetEvent(hGo), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hDone, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatLiveHandleCount(), dwStart + 2);
}

// Closing the handle after the thread ended but before anyone joined reaps it too.
TEST(ThreadTest, ClosingTheHandleOfAnEndedThreadReapsIt)
{
    for (int i = 0; i < 50; ++i) {
        GATED_THREAD gated{PLAT_NULL_HANDLE, PLAT_NULL_HANDLE, 0, 0};
        CScopedHandle hGo(PlatCreateEvent(1, 1, nullptr));
        gated.hGo = hGo;
        const PLAT_HANDLE hThread = PlatCreateThread(&GatedProc, &gated);
        ASSERT_NE(hThread, PLAT_NULL_HANDLE);
        ASSERT_EQ(PlatWaitForSingleObject(hThread, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
        ASSERT_EQ(PlatCloseHandle(hThread), 1);
    }
}

TEST(ThreadTest, ThreadIdsAreNonZeroAndDistinct)
{
    std::uint32_t dwOther = 0;
    CTestThread other([&] {
        dwOther = PlatCurrentThreadId();
        return 0u;
    });
    other.Join();
    EXPECT_NE(PlatCurrentThreadId(), 0u);
    EXPECT_EQ(PlatCurrentThreadId(), PlatCurrentThreadId());
    EXPECT_NE(dwOther, 0u);
    EXPECT_NE(dwOther, PlatCurrentThreadId());
}

}  // namespace
