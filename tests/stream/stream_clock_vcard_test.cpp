// The stream's times over seconds of real capture from the virtual card, whose schedule is
// known: each period's first frame at the start of its interval, the model through stamp
// jitter and a fast clock, and a stopped process that loses and inserts nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "stream_fixture.h"

namespace stream_test {
namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::int64_t SAMPLE_NS = 1000000000 / RATE;  // 20833: one sample, rounded down
const std::vector<AUDCAP_STREAM_CHANNEL> PAIR = {{0, 0}, {0, 1}};

audcap::VirtualCardConfig CardConfig(std::int32_t nPpm, std::uint32_t dwJitterUs)
{
    audcap::VirtualCardConfig config;
    config.nClockPpm = nPpm;
    config.dwStampJitterUs = dwJitterUs;
    return config;
}

// The start of interval k of the card's run, on CLOCK_MONOTONIC.
std::int64_t IntervalStartNs(std::int64_t llRunStartNs, std::uint64_t k, std::uint32_t dwIntervalMs, std::int32_t nPpm)
{
    return llRunStartNs + static_cast<std::int64_t>(k * dwIntervalMs * 1000000ull * 1000000 / (1000000 + nPpm));
}

// A stream of two channels at 48 kHz from a virtual card with the given clock; reads a period
// at a time and compares each read's first frame with the card's schedule.
class StreamClockTest : public StreamTest {
protected:
    void Open(std::uint32_t dwIntervalMs, std::int32_t nPpm = 0, std::uint32_t dwJitterUs = 0)
    {
        m_pCard = std::make_unique<CVirtualCardScope>(CardConfig(nPpm, dwJitterUs));
        m_dwIntervalMs = dwIntervalMs;
        m_nPpm = nPpm;
        m_dwPeriod = RATE * dwIntervalMs / 1000;
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(PAIR, RATE, 16, dwIntervalMs, CAPTURE_METHOD_CALLBACK,
                                                         AUDCAP_STREAM_STAMPS_TIME, 64)));
        m_llRunStartNs = CVirtualCardScope::RunStartNs();
    }

    // Reads one period; the error of its first frame's time against the card's schedule, in ns.
    std::int64_t ReadPeriodError()
    {
        std::vector<std::uint8_t> frames(static_cast<std::size_t>(m_dwPeriod) * 4);
        AUDCAP_STREAM_READ_INFO info{};
        info.dwSize = sizeof(info);
        std::uint32_t dwRead = 0;
        EXPECT_EQ(AUDCAP_STREAM_OK,
                  m_Stream.ReadTimed(frames.data(), m_dwPeriod, audcap_test::GENEROUS_MS, &dwRead, &info));
        EXPECT_EQ(m_dwPeriod, dwRead);
        EXPECT_EQ(AUDCAP_STREAM_TIME_VALID, info.dwFlags);
        EXPECT_EQ(0u, info.qwFirstFrame % m_dwPeriod) << "reads of whole periods";
        const std::uint64_t k = info.qwFirstFrame / m_dwPeriod;
        return info.llFirstFrameMonotonicNs - IntervalStartNs(m_llRunStartNs, k, m_dwIntervalMs, m_nPpm);
    }

    std::unique_ptr<CVirtualCardScope> m_pCard;
    std::uint32_t m_dwIntervalMs = 0;
    std::int32_t m_nPpm = 0;
    std::uint32_t m_dwPeriod = 0;
    std::int64_t m_llRunStartNs = 0;
};

class StreamIntervalTest : public StreamClockTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(StreamIntervalTest, EveryPeriodsFirstFrameIsTheStartOfItsIntervalToTheSample)
{
    Open(GetParam());
    // About two seconds of capture, at least four periods.
    const std::uint32_t dwPeriods = std::max(4u, 2000 / GetParam());
    for (std::uint32_t i = 0; i < dwPeriods; ++i) {
        const std::int64_t llError = ReadPeriodError();
        ASSERT_LE(std::llabs(llError), SAMPLE_NS) << "period " << i << ": " << llError << " ns";
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamIntervalTest, ::testing::Values(10u, 100u, 500u));

// The fit's error falls like 1/N of its stamps: with latencies of 0 to 2 ms it is within 50 us
// from about 700 stamps (7 s at 10 ms) on in most runs, as a simulation of the fit over many
// runs shows, and its worst runs touch that bound there; from 1200 stamps on they keep well
// inside it.
TEST_F(StreamClockTest, StampJitterOfTwoMillisecondsLeavesTheTimesWithinFiftyMicroseconds)
{
    Open(10, 0, 2000);
    std::int64_t llWorst = 0;
    for (std::uint32_t i = 0; i < 1400; ++i) {
        const std::int64_t llError = std::llabs(ReadPeriodError());
        if (i >= 1200) {
            llWorst = std::max(llWorst, llError);
        }
    }
    EXPECT_LE(llWorst, 50000) << "ns, from the 12th second on";
}

TEST_F(StreamClockTest, TheRateOfAClock200PpmFastIsEstimatedWithin5Ppm)
{
    Open(10, 200);
    for (std::uint32_t i = 0; i < 250; ++i) {
        ASSERT_LE(std::llabs(ReadPeriodError()), SAMPLE_NS) << "period " << i;
    }
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetClock(&clock));
    EXPECT_NEAR(200.0, clock.dblRatePpm, 5.0);
    EXPECT_GT(clock.qwStamps, 200u);
}

// Sample n of the virtual card's channel c at 48 kHz, 16 bits.
std::int32_t Expected(std::uint32_t dwChannel, std::uint64_t n)
{
    const std::uint64_t qwPhase = static_cast<std::uint64_t>(AUDCAP_VCARD_SIGNAL_FREQ(0, dwChannel)) * n % RATE;
    return static_cast<std::int32_t>(std::lround(AUDCAP_VCARD_AMPLITUDE_16 *
                                                 std::sin(2.0 * std::numbers::pi * static_cast<double>(qwPhase) / RATE)));
}

// The child's capture: two seconds of two channels in periods of 10 ms; it says "running"
// after the first half second, then checks that every sample is the card's signal, in order,
// each once. Its exit status is 0 when all held; the text says what did not.
int CaptureInChild(int nOut)
{
    std::string strFailure;
    {
        CVirtualCardScope card;
        audcap::CStream stream;
        std::string strError;
        if (stream.Open(Config(PAIR, RATE, 16, 10, CAPTURE_METHOD_CALLBACK, AUDCAP_STREAM_STAMPS_TIME, 64),
                        &strError) != AUDCAP_STREAM_OK) {
            strFailure = "open: " + strError;
        }
        std::vector<std::int16_t> frames(480 * 2);
        for (std::uint64_t qwFrame = 0; strFailure.empty() && qwFrame < 2 * RATE; qwFrame += 480) {
            std::uint32_t dwRead = 0;
            const std::int32_t nResult = stream.Read(frames.data(), 480, audcap_test::GENEROUS_MS, &dwRead);
            if (nResult != AUDCAP_STREAM_OK || dwRead != 480) {
                strFailure = "read at frame " + std::to_string(qwFrame) + ": " + AudcapStreamResultText(nResult);
            }
            for (std::uint32_t f = 0; f < dwRead && strFailure.empty(); ++f) {
                for (std::uint32_t c = 0; c < 2; ++c) {
                    if (std::abs(frames[f * 2 + c] - Expected(c, qwFrame + f)) > 1) {
                        strFailure = "channel " + std::to_string(c) + " frame " + std::to_string(qwFrame + f) +
                                     ": " + std::to_string(frames[f * 2 + c]) + ", expected " +
                                     std::to_string(Expected(c, qwFrame + f));
                    }
                }
            }
            if (qwFrame == RATE / 2 && !CForkedChild::WriteLine(nOut, "running")) {
                strFailure = "no pipe";
            }
        }
        const AUDCAP_STREAM_STATUS status = StatusOf(stream);
        if (strFailure.empty() && (status.qwOverruns != 0 || status.aqwGaps[0] != 0 || status.aqwGaps[1] != 0)) {
            strFailure = "overruns or gaps";
        }
    }
    return CForkedChild::WriteLine(nOut, strFailure.empty() ? "ok" : strFailure) && strFailure.empty() ? 0 : 1;
}

TEST(StreamStallTest, AProcessStoppedFor300MsKeepsEverySampleOnceWithNoSilence)
{
    CForkedChild child(CaptureInChild);
    ASSERT_EQ("running", child.ReadLine());
    ASSERT_EQ(0, kill(child.Pid(), SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stall itself
    ASSERT_EQ(0, kill(child.Pid(), SIGCONT));
    EXPECT_EQ("ok", child.ReadLine());
    EXPECT_EQ(0, child.Wait());
}

}  // namespace
}  // namespace stream_test
