// Conformance of the Mcl kit: what the library's exported functions rely on when they lock the
// API lock and the I2C mutex through it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/mcl_kit.h"
#include "platform_test_util.h"
#include "support/unique_name.h"
#include "support/wait_helpers.h"

using audcap_test::CWatchedCall;
using audcap_test::UniqueName;

namespace {

// Exercises the kit's mutex, critical section and auto lock for nesting, ownership and errors. An
// owner can take its mutex again, so only another thread can tell whether it is held:
// WaitFromOtherThread tries with no time-out, undoes a successful wait, and returns
// PLAT_WAIT_TIMEOUT for a held mutex. The object given to it must be a CMclMutex, because of the
// unchecked cast. An abandoned result also grants ownership and so needs the release as well.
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
    // The second name is 400 characters long, over the limit of 235 plain bytes that a mutex name
    // may have.
    const CASE cases[] = {{"", PLAT_ERROR_INVALID_PARAMETER}, {std::string(400, 'n'), PLAT_ERROR_FILENAME_EXCED_RANGE}};
    for (const CASE& c : cases) {
        try {
            CMclMutex mutex(0, c.name.c_str());
            ADD_FAILURE() << "no exception for a name of " << c.name.size() << " characters";
        } catch (const CMclException& e) {
            EXPECT_EQ(e.Error(), c.dwError);
        }
    }
    // A constructor that throws gets no destructor call, so it must leave no handle behind itself.
    EXPECT_EQ(PlatLiveHandleCount(), dwStart);
}

TEST(MclKitTest, SameNameIsTheSameMutexAndDestructionClosesIt)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    {
        const std::string name = UniqueName("same");
        CMclMutex first(0, name.c_str());
        CMclMutex second(0, name.c_str());
        EXPECT_NE(first.GetHandle(), second.GetHandle());
        EXPECT_EQ(PlatLiveHandleCount(), dwStart + 2);
        // Locked through first and tried through second: the time-out shows that two different
        // handles lead to one mutex. The lock is declared last, so it releases before either
        // handle closes.
        CMclAutoLock lock(first);
        EXPECT_EQ(WaitFromOtherThread(second), PLAT_WAIT_TIMEOUT);
    }
    EXPECT_EQ(PlatLiveHandleCount(), dwStart);
}

TEST(MclKitTest, AutoLockOnAMutexHoldsItForItsScopeAndNests)
{
    CMclMutex mutex(0, UniqueName("scope").c_str());
    {
        CMclAutoLock outer(mutex);
        {
            CMclAutoLock inner(mutex);  // an exported function calling another
            EXPECT_EQ(WaitFromOtherThread(mutex), PLAT_WAIT_TIMEOUT);
        }
        // The inner lock gave back one of two levels, so the mutex is still held here; only the
        // end of outer frees it.
        EXPECT_EQ(WaitFromOtherThread(mutex), PLAT_WAIT_TIMEOUT);
    }
    EXPECT_EQ(WaitFromOtherThread(mutex), PLAT_WAIT_OBJECT_0);
}

TEST(MclKitTest, AutoLockOnACriticalSectionNests)
{
    CMclCritSec critSec;
    // Lives outside the block because its thread can finish only once outer has released the
    // section.
    std::optional<CWatchedCall<void>> other;
    {
        CMclAutoLock outer(critSec);
        {
            CMclAutoLock inner(critSec);  // an exported function calling another
        }
        other.emplace([&] { CMclAutoLock lock(critSec); });
        // Still held once: another thread falls asleep in its Enter.
        EXPECT_TRUE(other->WaitAsleep()) << "another thread entered: the section was let go";
    }
    EXPECT_TRUE(other->Returned());
}

TEST(MclKitTest, FailedReleaseAtTheEndOfAnAutoLockThrowsTheSystemCode)
{
    CMclMutex mutex(0, UniqueName("release").c_str());
    try {
        CMclAutoLock lock(mutex);
        // The mutex is now unowned, so the lock's destructor fails to release it at the end of the
        // try block, and its exception must reach the handler.
        ASSERT_EQ(mutex.Release(), 1);  // released behind the lock's back
    } catch (const CMclException& e) {
        EXPECT_EQ(e.Error(), PLAT_ERROR_NOT_OWNER);
        return;
    }
    ADD_FAILURE() << "the failed release did not throw";
}

TEST(MclKitTest, FailedReleaseDuringUnwindingDoesNotTerminate)
{
    CMclMutex mutex(0, UniqueName("unwind").c_str());
    struct CUnrelated {};
    // The lock is destroyed while CUnrelated is in flight. A second exception leaving its
    // destructor would call std::terminate, so the failed release must be kept quiet and
    // CUnrelated must arrive.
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
    CMclMutex mutex(0, UniqueName("abandoned").c_str());
    // The thread ends while owning the mutex, which abandons it. The next wait reports that but
    // still takes ownership, so the release after it succeeds.
    CTestThread holder([&] { return mutex.Wait(PLAT_INFINITE); });
    ASSERT_EQ(holder.Join(), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(mutex.Wait(PLAT_INFINITE), PLAT_WAIT_ABANDONED_0);
    EXPECT_EQ(mutex.Release(), 1);
}

}  // namespace
