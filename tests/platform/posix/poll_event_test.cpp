// The pollable event: the level its descriptor shows to poll(2), waits with deadlines, wakes
// from other threads, and its life without a descriptor.
#include "platform/poll_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "platform/events.h"

namespace {

// What poll(2) with no time-out says of the descriptor.
bool Readable(int nDescriptor)
{
    pollfd entry{nDescriptor, POLLIN, 0};
    // poll also returns 1 when it reports only an error, such as POLLNVAL for a closed descriptor,
    // so the count alone does not prove readability.
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// On the clock and in the unit that the deadlines are compared with below. The seconds are widened
// before the multiplication: 2 s and 5 ns give 2000000005.
std::uint64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

TEST(PollEventTest, TheDescriptorShowsTheLevelThatSetAndResetLeave)
{
    CPlatPollEvent event;
    ASSERT_EQ(1, event.Open());
    ASSERT_GE(event.Descriptor(), 0);
    struct STEP {
        // Null makes no call, so the first step checks the state right after Open.
        void (CPlatPollEvent::*pfnCall)();
        bool bSet;
    };
    // Twice each: a second set or reset changes nothing, and polling consumes nothing.
    const STEP steps[] = {{nullptr, false},
                          {&CPlatPollEvent::Set, true},
                          {&CPlatPollEvent::Set, true},
                          {&CPlatPollEvent::Reset, false},
                          {&CPlatPollEvent::Reset, false},
                          {&CPlatPollEvent::Set, true}};
    for (std::size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].pfnCall != nullptr) {
            (event.*steps[i].pfnCall)();
        }
        EXPECT_EQ(steps[i].bSet, Readable(event.Descriptor()));
        EXPECT_EQ(steps[i].bSet, Readable(event.Descriptor()));
        // Deadline 0 has long passed, so the wait reports the level and returns. The next step
        // then shows that this wait did not clear a set event.
        EXPECT_EQ(steps[i].bSet ? PLAT_POLL_SET : PLAT_POLL_TIMEOUT, event.WaitUntil(0));
    }
}

TEST(PollEventTest, ATimedWaitEndsAtItsDeadlineAndNotBefore)
{
    CPlatPollEvent event;
    ASSERT_EQ(1, event.Open());
    for (std::uint32_t dwMs : {0u, 1u, 20u}) {
        SCOPED_TRACE(dwMs);
        const std::uint64_t qwDeadline = PlatPollDeadline(dwMs);
        EXPECT_EQ(PLAT_POLL_TIMEOUT, event.WaitUntil(qwDeadline));
        // Only an early end is an error: how late the thread runs again is up to the scheduler.
        EXPECT_GE(MonotonicNs(), qwDeadline);
    }
    EXPECT_EQ(PLAT_POLL_NO_DEADLINE, PlatPollDeadline(PLAT_INFINITE));
    event.Set();
    EXPECT_EQ(PLAT_POLL_SET, event.WaitUntil(PlatPollDeadline(20)));
}

TEST(PollEventTest, ASetFromAnotherThreadWakesEveryWaiterAndConsumesNothing)
{
    CPlatPollEvent event;
    ASSERT_EQ(1, event.Open());
    constexpr int WAITERS = 3;
    std::latch waiting(WAITERS);
    std::vector<int> results(WAITERS, 99);
    std::vector<std::thread> waiters;
    for (int i = 0; i < WAITERS; ++i) {
        waiters.emplace_back([&, i] {
            // Counted before the wait: the test sets the event only once the latch is at zero, so
            // counting afterwards would block both sides for good.
            waiting.count_down();
            // Each thread writes only its own element, and join orders the write before the
            // comparison.
            results[static_cast<std::size_t>(i)] = event.WaitUntil(PLAT_POLL_NO_DEADLINE);
        });
    }
    // Each waiter is in its wait or about to enter it; either way the level reaches it.
    waiting.wait();
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(std::vector<int>(WAITERS, PLAT_POLL_SET), results);
    EXPECT_TRUE(Readable(event.Descriptor()));
}

TEST(PollEventTest, WithoutADescriptorEveryCallFailsCleanly)
{
    CPlatPollEvent event;
    EXPECT_EQ(-1, event.Descriptor());
    event.Set();
    event.Reset();
    // The Set above left nothing behind, and even a wait without a deadline must fail here rather
    // than block for ever.
    EXPECT_EQ(PLAT_POLL_FAILED, event.WaitUntil(PLAT_POLL_NO_DEADLINE));

    ASSERT_EQ(1, event.Open());
    const int nDescriptor = event.Descriptor();
    EXPECT_EQ(0, event.Open()) << "open already";
    EXPECT_EQ(nDescriptor, event.Descriptor());
    // Set before closing, so the failed wait below shows that the level does not outlive the
    // descriptor.
    event.Set();
    event.Close();
    EXPECT_EQ(-1, event.Descriptor());
    EXPECT_EQ(PLAT_POLL_FAILED, event.WaitUntil(0));
    event.Close();
}

}  // namespace
