// The clock model on stamps made up by the test: the line under one-sided latency, the card's
// rate, a stamp far off kept out, a step of the clocks followed after a few stamps, and the
// arithmetic between frames and times.
#include "stream/stream_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/clock_pair.h"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint64_t PERIOD = 480;                 // frames: 10 ms
constexpr std::int64_t START_NS = 5000000000000;       // the first frame, on the monotonic clock
constexpr std::int64_t FILETIME_1970 = 116444736000000000;
constexpr double TRUE_FRAME_NS = 1e9 / RATE / (1 + 100e-6);  // a card 100 ppm fast

// The true capture time of frame n.
std::int64_t TruthNs(std::uint64_t n) { return START_NS + static_cast<std::int64_t>(static_cast<double>(n) * TRUE_FRAME_NS); }

class StreamClockModelTest : public ::testing::Test {
protected:
    void SetUp() override { m_Clock.Configure(RATE); }

    // The stamp of the block ending before frame qwEnd, late by llLatencyNs, as a card hands
    // it over: UTC, with the system time's offset now.
    void Stamp(std::uint64_t qwEnd, std::int64_t llLatencyNs)
    {
        const std::int64_t llUtcNs = TruthNs(qwEnd) + llLatencyNs + PlatGetUtcOffsetNanoseconds();
        m_Clock.AddStamp(qwEnd, llUtcNs / 100 + FILETIME_1970);
    }

    // A latency of 0 to 2 ms, as an interrupt's: one-sided, mean 1 ms.
    std::int64_t Latency()
    {
        m_dwRandom = m_dwRandom * 1103515245u + 12345u;
        return static_cast<std::int64_t>((m_dwRandom >> 8) % 2000001);
    }

    // The model's error at frame n, in ns.
    std::int64_t ErrorAt(std::uint64_t n) const
    {
        std::int64_t llMonotonicNs = 0;
        EXPECT_TRUE(m_Clock.Fit().TimeOf(n, &llMonotonicNs, nullptr));
        return llMonotonicNs - TruthNs(n);
    }

    CStreamClock m_Clock;
    std::uint32_t m_dwRandom = 7;
};

TEST_F(StreamClockModelTest, TheLineUnderTheStampsIsTheTruthNotTheMeanLatency)
{
    std::uint64_t n = 0;
    for (int i = 0; i < 1000; ++i) {
        n += PERIOD;
        // Now and then a block served at once, as a real driver's are: the floor the fit finds.
        Stamp(n, i % 10 == 0 ? 0 : Latency());
    }
    EXPECT_LE(std::llabs(ErrorAt(n)), 1000) << "the newest frame, within 1 us (a mean would be 1 ms late)";
    EXPECT_LE(std::llabs(ErrorAt(n - 500 * PERIOD)), 1000);
    const STREAM_CLOCK_FIT fit = m_Clock.Fit();
    EXPECT_EQ(n, fit.qwFrame);
    EXPECT_NEAR(TRUE_FRAME_NS, fit.dblFrameNs, TRUE_FRAME_NS * 0.2e-6) << "the rate within 0.2 ppm";
    EXPECT_EQ(1000u, fit.qwStamps);
}

TEST_F(StreamClockModelTest, AStampFarOffIsKeptOutAndAStepOfTheClocksIsFollowed)
{
    std::uint64_t n = 0;
    for (int i = 0; i < 200; ++i) {
        Stamp(n += PERIOD, 0);
    }
    // One stamp 20 ms early (a stamp cannot be early) and one 500 ms late: neither moves the fit.
    Stamp(n += PERIOD, -20000000);
    Stamp(n += PERIOD, 500000000);
    EXPECT_LE(std::llabs(ErrorAt(n)), 1000);
    // The clocks step by a second: the model stays with what it had until the stamps have said
    // so often enough, then starts again from them.
    constexpr std::int64_t STEP_NS = 1000000000;
    for (std::uint32_t i = 1; i < CStreamClock::RESET_AFTER; ++i) {
        Stamp(n += PERIOD, STEP_NS);
        EXPECT_LE(std::llabs(ErrorAt(n)), 1000) << "stamp " << i << " after the step";
    }
    Stamp(n += PERIOD, STEP_NS);
    EXPECT_LE(std::llabs(ErrorAt(n) - STEP_NS), 1000) << "the window started again";
    for (int i = 0; i < 50; ++i) {
        Stamp(n += PERIOD, STEP_NS);
    }
    EXPECT_LE(std::llabs(ErrorAt(n) - STEP_NS), 1000);
}

TEST_F(StreamClockModelTest, NoTimeBeforeTheFirstStampOrFromAStampThatTellsNone)
{
    std::int64_t llNs = 0;
    std::uint64_t qwFrame = 0;
    EXPECT_FALSE(m_Clock.Fit().TimeOf(0, &llNs, &llNs));
    EXPECT_FALSE(m_Clock.Fit().FrameAt(0, &qwFrame));
    m_Clock.AddStamp(PERIOD, 5);  // 1601
    EXPECT_FALSE(m_Clock.Fit().bValid);
    EXPECT_EQ(0u, m_Clock.Fit().qwStamps);

    Stamp(PERIOD, 0);
    const STREAM_CLOCK_FIT fit = m_Clock.Fit();
    ASSERT_TRUE(fit.bValid);
    EXPECT_DOUBLE_EQ(1e9 / RATE, fit.dblFrameNs) << "one stamp: the nominal rate";
    std::int64_t llMonotonicNs = 0;
    std::int64_t llUtcNs = 0;
    ASSERT_TRUE(fit.TimeOf(0, &llMonotonicNs, &llUtcNs));
    EXPECT_EQ(fit.llUtcOffsetNs, llUtcNs - llMonotonicNs);
    ASSERT_TRUE(fit.FrameAt(llMonotonicNs + 10, &qwFrame));
    EXPECT_EQ(0u, qwFrame);
    ASSERT_TRUE(fit.FrameAt(llMonotonicNs - 1000000000, &qwFrame));
    EXPECT_EQ(0u, qwFrame) << "before the first frame";
    ASSERT_TRUE(fit.FrameAt(fit.llMonotonicNs + 1000000000, &qwFrame));
    EXPECT_EQ(PERIOD + RATE, qwFrame) << "a second after the reference";
}

}  // namespace
