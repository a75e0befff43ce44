// The simulated driver's tick deadlines: on time, a late tick followed by an early one, missed
// ticks taken back to back, the bound after a long stall, and no drift whatever the lateness.
#include "driver/tick_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t START = 5000000;  // us
constexpr std::uint32_t PERIOD_MS = 10;
constexpr std::uint64_t PERIOD_US = PERIOD_MS * 1000;

// Takes every tick due at qwNow; returns how many there were.
std::uint32_t Drain(CTickSchedule& schedule, std::uint64_t qwNow)
{
    std::uint32_t dwTicks = 0;
    while (schedule.TakeDue(qwNow, PERIOD_MS)) {
        ++dwTicks;
    }
    return dwTicks;
}

TEST(TickScheduleTest, TimeOutsEndOnTheDeadlinesOfTheRun)
{
    // Each step: wake at qwAt (us after the start), the wait's time-out then, the ticks due.
    const struct {
        std::uint64_t qwAt;
        std::uint32_t dwTimeout;
        std::uint32_t dwTicks;
        const char* pszWhat;
    } steps[] = {
        {0, 10, 0, "the first tick is one period after the start"},
        {9001, 1, 0, "999 us left round up to 1 ms"},
        {10000, 0, 1, "due on the dot"},
        {10000, 10, 0, "then a whole period"},
        {23000, 0, 1, "3 ms late..."},
        {23000, 7, 0, "...so the next wait is 3 ms short"},
        {55500, 0, 3, "the ticks due at 30, 40 and 50 ms, back to back"},
        {55500, 5, 0, "and the schedule is back on its grid"},
    };
    CTickSchedule schedule(START, PERIOD_MS);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pszWhat);
        EXPECT_EQ(step.dwTimeout, schedule.GetTimeout(START + step.qwAt));
        EXPECT_EQ(step.dwTicks, Drain(schedule, START + step.qwAt));
    }
}

TEST(TickScheduleTest, ALongStallEndsInABoundedBurstOnTheSameGrid)
{
    CTickSchedule schedule(START, PERIOD_MS);
    // 1000 ticks due (10 ms to 10 s) and 4 ms into the next period.
    const std::uint64_t qwNow = START + 1000 * PERIOD_US + 4000;
    EXPECT_EQ(CTickSchedule::TICKS_DUE_MAX, Drain(schedule, qwNow));
    EXPECT_EQ(6u, schedule.GetTimeout(qwNow));
    EXPECT_EQ(1u, Drain(schedule, qwNow + 6000));
}

TEST(TickScheduleTest, ThePeriodInForceSpacesTheNextTick)
{
    CTickSchedule schedule(START, PERIOD_MS);
    ASSERT_TRUE(schedule.TakeDue(START + PERIOD_US, 25));
    EXPECT_EQ(25u, schedule.GetTimeout(START + PERIOD_US));
    EXPECT_FALSE(schedule.TakeDue(START + PERIOD_US + 24999, 25));
    EXPECT_TRUE(schedule.TakeDue(START + PERIOD_US + 25000, 25));
}

TEST(TickScheduleTest, LatenessNeverAddsUp)
{
    // A worker that wakes late by anything up to three periods, 100000 times: after each wake
    // it has taken exactly the ticks whose deadlines have passed.
    CTickSchedule schedule(START, PERIOD_MS);
    std::uint64_t qwNow = START;
    std::uint64_t qwTicks = 0;
    std::uint32_t dwRandom = 12345;
    for (int i = 0; i < 100000; ++i) {
        dwRandom = dwRandom * 1103515245u + 12345u;
        const std::uint32_t dwTimeout = schedule.GetTimeout(qwNow);
        qwNow += dwTimeout * 1000ull + (dwTimeout > 0 ? (dwRandom >> 8) % (3 * PERIOD_US) : 0);
        qwTicks += Drain(schedule, qwNow);
        ASSERT_EQ((qwNow - START) / PERIOD_US, qwTicks) << "wake " << i;
    }
}

TEST(TickScheduleTest, TheTakenTickTellsItsDeadlineAndTheTicksSkippedBeforeIt)
{
    CTickSchedule schedule(START, PERIOD_MS);
    ASSERT_TRUE(schedule.TakeDue(START + 13000, PERIOD_MS));
    EXPECT_EQ((START + PERIOD_US) * 1000, schedule.TakenDueNs()) << "its deadline, not the moment it was taken";
    EXPECT_EQ(0u, schedule.TakenSkipped());
    // 1000 periods later: the oldest beyond the bound are skipped, the first one taken tells it.
    const std::uint64_t qwNow = START + 1001 * PERIOD_US + 4000;
    ASSERT_TRUE(schedule.TakeDue(qwNow, PERIOD_MS));
    const std::uint64_t qwSkipped = 1000 - CTickSchedule::TICKS_DUE_MAX;
    EXPECT_EQ(qwSkipped, schedule.TakenSkipped());
    EXPECT_EQ((START + (2 + qwSkipped) * PERIOD_US) * 1000, schedule.TakenDueNs());
    ASSERT_TRUE(schedule.TakeDue(qwNow, PERIOD_MS));
    EXPECT_EQ(0u, schedule.TakenSkipped());
}

TEST(TickScheduleTest, AClockFastOrSlowEndsEveryPeriodOnItsOwnGridWithoutDrift)
{
    for (const std::int32_t nPpm : {200, -200, 10000}) {
        CTickSchedule schedule(START, PERIOD_MS, nPpm);
        // Each deadline is where the grid of the fast or slow period puts it, to the nanosecond.
        std::uint64_t qwTick = 0;
        for (std::uint64_t qwAt : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{100}}) {
            const std::uint64_t qwDueNs = START * 1000 + qwAt * PERIOD_US * 1000 * 1000000 / (1000000 + nPpm);
            while (qwTick < qwAt) {
                ASSERT_TRUE(schedule.TakeDue(qwDueNs / 1000 + 1, PERIOD_MS));
                ++qwTick;
            }
            EXPECT_EQ(qwDueNs, schedule.TakenDueNs()) << nPpm << " tick " << qwAt;
        }
    }
}

}  // namespace
