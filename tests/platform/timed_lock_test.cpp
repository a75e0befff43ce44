// The timed lock: recursion for its owner, exclusion of other threads, a waiter that gives up
// when the holder does not let go within the bound, and one that is handed the lock when it does.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/events.h"
#include "platform/timed_lock.h"
#include "platform_test_util.h"

namespace {

// 1 when another thread takes the lock within dwMilliseconds (and lets go at once).
std::uint32_t TakenByAnotherThread(CPlatTimedLock& lock, std::uint32_t dwMilliseconds)
{
    CTestThread other([&] {
        const int nTaken = lock.Enter(dwMilliseconds);
        if (nTaken) {
            lock.Leave();
        }
        return static_cast<std::uint32_t>(nTaken);
    });
    return other.Join();
}

TEST(TimedLockTest, OwnerEntersAgainAndOthersGiveUpUntilTheLastLeave)
{
    CPlatTimedLock lock;
    ASSERT_EQ(1, lock.Enter(0));
    ASSERT_EQ(1, lock.Enter(PLAT_INFINITE));
    EXPECT_EQ(0u, TakenByAnotherThread(lock, 0));
    EXPECT_EQ(0u, TakenByAnotherThread(lock, 20));
    lock.Leave();
    EXPECT_EQ(0u, TakenByAnotherThread(lock, 20)) << "one level still held";
    lock.Leave();
    EXPECT_EQ(1u, TakenByAnotherThread(lock, 0));
}

TEST(TimedLockTest, LeaveByAThreadThatDoesNotHoldItChangesNothing)
{
    CPlatTimedLock lock;
    ASSERT_EQ(1, lock.Enter(0));
    CTestThread other([&] {
        lock.Leave();
        return static_cast<std::uint32_t>(lock.Enter(0));
    });
    EXPECT_EQ(0u, other.Join());
    lock.Leave();
}

// Unprotected increments from threads that wait without limit, with the bound, and not at all:
// the sanitizer and the total show whether the lock excludes, and a wake-up lost on a release
// would leave a thread that waits without limit hanging.
TEST(TimedLockTest, ExcludesOtherThreadsAndHandsTheLockOnWhenLetGo)
{
    constexpr std::uint32_t ROUNDS = 20000;
    CPlatTimedLock lock;
    long lTotal = 0;
    auto Count = [&](std::uint32_t dwMilliseconds, bool bNested) {
        std::uint32_t dwTaken = 0;
        for (std::uint32_t i = 0; i < ROUNDS; ++i) {
            if (!lock.Enter(dwMilliseconds)) {
                continue;
            }
            if (bNested) {
                lock.Enter(0);
            }
            ++lTotal;
            ++dwTaken;
            if (bNested) {
                lock.Leave();
            }
            lock.Leave();
        }
        return dwTaken;
    };
    std::uint32_t dwTaken = 0;
    {
        CTestThread t0([&] { return Count(PLAT_INFINITE, true); });
        CTestThread t1([&] { return Count(PLAT_INFINITE, false); });
        CTestThread t2([&] { return Count(1, false); });
        CTestThread t3([&] { return Count(0, true); });
        EXPECT_EQ(ROUNDS, t0.Join());
        EXPECT_EQ(ROUNDS, t1.Join());
        dwTaken = 2 * ROUNDS + t2.Join() + t3.Join();
    }
    EXPECT_EQ(static_cast<long>(dwTaken), lTotal);
}

}  // namespace
