// Conformance of the critical section: recursion for its owner, exclusion of other threads.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/critical_section.h"
#include "platform/events.h"
#include "platform/interlocked.h"
#include "platform_test_util.h"

namespace {

// Drives a recursive lock and two atomic counters from the test thread and from CTestThread
// workers, then compares what the workers saw with what ownership allows. A worker reports through
// its return value, read with Join, or through a shared variable read after the block that owns
// the threads has closed. A lock level has to be given back by the thread that took it, since a
// leave from elsewhere has no effect.
TEST(CriticalSectionTest, OwnerEntersAgainAndOthersWaitForTheLastLeave)
{
    CPlatCriticalSection lock;
    lock.Enter();
    lock.Enter();
    // This is the third level, so it takes three Leave calls before another thread can get in.
    EXPECT_EQ(lock.TryEnter(), 1);
    auto TryFromOtherThread = [&] {
        CTestThread other([&] {
            const int nTaken = lock.TryEnter();
            if (nTaken) {
                lock.Leave();
            }
            return static_cast<std::uint32_t>(nTaken);
        });
        return other.Join();
    };
    lock.Leave();
    lock.Leave();
    EXPECT_EQ(TryFromOtherThread(), 0u);  // one level still held
    lock.Leave();
    EXPECT_EQ(TryFromOtherThread(), 1u);
}

TEST(CriticalSectionTest, LeaveByAThreadThatDoesNotHoldItChangesNothing)
{
    CPlatCriticalSection lock;
    lock.Enter();
    CTestThread other([&] {
        lock.Leave();
        // A result of 0 shows that the first thread's level survived the foreign Leave; had it
        // been released, this would return 1.
        return static_cast<std::uint32_t>(lock.TryEnter());
    });
    EXPECT_EQ(other.Join(), 0u);
    lock.Leave();
}

// Unprotected increments from several threads: the sanitizer and the total show whether the
// lock excludes.
TEST(CriticalSectionTest, ExcludesOtherThreads)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 20000;
    CPlatCriticalSection lock;
    long lTotal = 0;
    {
        CTestThread t0([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                lock.Enter();
                // The increment runs at depth two, and the first Leave after it still keeps the
                // lock.
                lock.Enter();
                ++lTotal;
                lock.Leave();
                lock.Leave();
            }
            return 0u;
        });
        CTestThread t1([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                lock.Enter();
                ++lTotal;
                lock.Leave();
            }
            return 0u;
        });
        CTestThread t2([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Both branches add exactly one per round, so the total does not depend on how
                // often the try fails.
                if (lock.TryEnter()) {
                    ++lTotal;
                    lock.Leave();
                } else {
                    lock.Enter();
                    ++lTotal;
                    lock.Leave();
                }
            }
            return 0u;
        });
        CTestThread t3([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                lock.Enter();
                ++lTotal;
                lock.Leave();
            }
            return 0u;
        });
    }
    EXPECT_EQ(lTotal, static_cast<long>(THREADS) * ROUNDS);
}

TEST(InterlockedTest, IncrementAndDecrementReturnTheNewValueUnderContention)
{
    // One below the 32-bit maximum, so the increment reaches the limit without wrapping.
    std::int32_t volatile lValue = 0x7FFFFFFE;
    EXPECT_EQ(PlatInterlockedIncrement(&lValue), 0x7FFFFFFF);
    EXPECT_EQ(PlatInterlockedDecrement(&lValue), 0x7FFFFFFE);
    lValue = 0;
    EXPECT_EQ(PlatInterlockedDecrement(&lValue), -1);
    lValue = 0;
    {
        CTestThread up([&] {
            for (int i = 0; i < 100000; ++i) {
                PlatInterlockedIncrement(&lValue);
            }
            return 0u;
        });
        CTestThread down([&] {
            for (int i = 0; i < 50000; ++i) {
                PlatInterlockedDecrement(&lValue);
            }
            return 0u;
        });
    }
    // 100000 increments less 50000 decrements leave 50000 in any interleaving.
    EXPECT_EQ(lValue, 50000);
}

}  // namespace
