// Conformance of the Mcl kit: what the library's exported functions rely on when they lock the
// API lock and the I2C mutex through it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/mcl_kit.h"
#include "platform_test_util.h"

namespace {

std::string MutexName(const char* pszWhat)
{
    return std::string("audcap-test-mcl-") + std::to_string(getpid()) + "-" + pszWhat;
}

std::uint32_t WaitFromOtherThread(CMclKernel& object)
{
    CTestThread other([&] {
        const std::uint32_t dwResult = object.Wait(0);
        if (dwResult == PLAT_WAIT_OBJECT_0 || dwResult == PLAT_WAIT_ABANDONED_0) {
            static_cast<CMclMutex&>(object).Release();
        }
        return dwResult;
    });
    return other.Join();
}

TEST(MclKitTest, MutexWithoutUsableNameThrowsTheSystemCode)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    struct CASE {
        std::string name;
        std::uint32_t dwError;
    };
    const CASE cases[] = {{"", PLAT_ERROR_INVALID_PARAMETER}, {std::string(400, 'n'), PLAT_ERROR_FILENAME_EXCED_RANGE}};
    for (const CASE& c : cases) {
        try {
            CMclMutex mutex(0, c.name.c_str());
            ADD_FAILURE() << "no exception for a name of " << c.name.size() << " characters";
        } catch (const CMclException& e) {
            EXPECT_EQ(e.Error(), c.dwError);
        }
    }
    EXPECT_EQ(PlatLiveHandleCount(), dwStart);
}

TEST(MclKitTest, SameNameIsTheSameMutexAndDestructionClosesIt)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    {
        CMclMutex first(0, MutexName("same").c_str());
        CMclMutex second(0, MutexName("same").c_str());
        EXPECT_NE(first.GetHandle(), second.GetHandle());
        EXPECT_EQ(PlatLiveHandleCount(), dwStart + 2);
        CMclAutoLock lock(first);
        EXPECT_EQ(WaitFromOtherThread(second), PLAT_WAIT_TIMEOUT);
    }
    EXPECT_EQ(PlatLiveHandleCount(), dwStart);
}

TEST(MclKitTest, AutoLockOnAMutexHoldsItForItsScopeAndNests)
{
    CMclMutex mutex(0, MutexName("scope").c_str());
    {
        CMclAutoLock outer(mutex);
        {
            CMclAutoLock inner(mutex);  // an exported function calling another
            EXPECT_EQ(WaitFromOtherThread(mutex), PLAT_WAIT_TIMEOUT);
        }
        EXPECT_EQ(WaitFromOtherThread(mutex), PLAT_WAIT_TIMEOUT);
    }
    EXPECT_EQ(WaitFromOtherThread(mutex), PLAT_WAIT_OBJECT_0);
}

TEST(MclKitTest, AutoLockOnACriticalSectionNests)
{
    CMclCritSec critSec;
    CScopedHandle hEntered(PlatCreateEvent(1, 0, nullptr));
    std::unique_ptr<CTestThread> pOther;
    {
        CMclAutoLock outer(critSec);
        {
            CMclAutoLock inner(critSec);  // an exported function calling another
        }
        pOther = std::make_unique<CTestThread>([&] {
            CMclAutoLock lock(critSec);
            PlatSetEvent(hEntered);
            return 0u;
        });
        EXPECT_EQ(PlatWaitForSingleObject(hEntered, 20), PLAT_WAIT_TIMEOUT);  // still held once
    }
    EXPECT_EQ(PlatWaitForSingleObject(hEntered, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    pOther->Join();
}

TEST(MclKitTest, FailedReleaseAtTheEndOfAnAutoLockThrowsTheSystemCode)
{
    CMclMutex mutex(0, MutexName("release").c_str());
    try {
        CMclAutoLock lock(mutex);
        ASSERT_EQ(mutex.Release(), 1);  // released behind the lock's back
    } catch (const CMclException& e) {
        EXPECT_EQ(e.Error(), PLAT_ERROR_NOT_OWNER);
        return;
    }
    ADD_FAILURE() << "the failed release did not throw";
}

TEST(MclKitTest, FailedReleaseDuringUnwindingDoesNotTerminate)
{
    CMclMutex mutex(0, MutexName("unwind").c_str());
    struct CUnrelated {};
    EXPECT_THROW(
        {
            CMclAutoLock lock(mutex);
            mutex.Release();
            throw CUnrelated();
        },
        CUnrelated);
}

TEST(MclKitTest, WaitReportsAbandonment)
{
    CMclMutex mutex(0, MutexName("abandoned").c_str());
    CTestThread holder([&] { return mutex.Wait(PLAT_INFINITE); });
    ASSERT_EQ(holder.Join(), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(mutex.Wait(PLAT_INFINITE), PLAT_WAIT_ABANDONED_0);
    EXPECT_EQ(mutex.Release(), 1);
}

}  // namespace
