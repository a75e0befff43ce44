// Several streams of one process on the virtual card: each gets its channels' signal exactly
// from its own first period while the others open, stop and close; a channel in two streams,
// another interval, rate, bits or method are refused with their reason; opens and closes race
// the blocks that flow to the other streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stream_fixture.h"

namespace stream_test {
namespace {

constexpr std::uint32_t RATE = 8000;

class SharedCardTest : public StreamTest, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    static audcap::VirtualCardConfig CardConfig()
    {
        audcap::VirtualCardConfig config;
        config.dwBoardCount = 2;
        config.bSequenceStamps = true;
        return config;
    }

    static std::uint32_t CardState()
    {
        std::uint32_t dwState = 99;
        EXPECT_NE(0, Aud3GetSystemState(&dwState));
        return dwState;
    }

    CVirtualCardScope m_Card{CardConfig()};
};

// The next dwFrames of the stream, whose channels carry the card's signal from sample
// *pqwNext on: each sample within 1 of it.
void ExpectSignal(audcap::CStream& stream, const std::vector<AUDCAP_STREAM_CHANNEL>& channels,
                  std::uint32_t dwFrames, std::uint64_t* pqwNext)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(dwFrames) * channels.size());
    std::uint32_t dwRead = 0;
    ASSERT_EQ(AUDCAP_STREAM_OK, stream.Read(samples.data(), dwFrames, audcap_test::GENEROUS_MS, &dwRead));
    ASSERT_EQ(dwFrames, dwRead);
    for (std::uint32_t f = 0; f < dwFrames; ++f) {
        const std::uint64_t n = *pqwNext + f;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const std::uint64_t qwFreq = AUDCAP_VCARD_SIGNAL_FREQ(channels[c].dwBoard, channels[c].dwChannel);
            const double dExpected =
                std::round(AUDCAP_VCARD_AMPLITUDE_16 * std::sin(2 * M_PI * static_cast<double>((qwFreq * n) % RATE) / RATE));
            ASSERT_NEAR(dExpected, samples[f * channels.size() + c], 1.0)
                << "board " << channels[c].dwBoard << " channel " << channels[c].dwChannel << " sample " << n;
        }
    }
    *pqwNext += dwFrames;
}

TEST_P(SharedCardTest, StreamsOnTwoBoardsEachGetTheirSignalFromTheirFirstPeriod)
{
    const std::vector<AUDCAP_STREAM_CHANNEL> first = {{0, 0}, {0, 5}};
    const std::vector<AUDCAP_STREAM_CHANNEL> second = {{1, 3}, {1, 0}, {1, 15}};
    std::string strError;
    // A long interval: the card's own clock adds few intervals to the generated ones.
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(first, RATE, 16, 1000, GetParam(), AUDCAP_STREAM_STAMPS_SEQUENCE),
                                              &strError))
        << strError;
    std::uint64_t qwFirst = 0;
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(CVirtualCardScope::Generate());
        ExpectSignal(m_Stream, first, RATE, &qwFirst);
    }
    // The card's rate, bits and interval taken (0); its channels start at their sample 0.
    audcap::CStream later;
    ASSERT_EQ(AUDCAP_STREAM_OK, later.Open(Config(second, 0, 0, 0, GetParam(), AUDCAP_STREAM_STAMPS_SEQUENCE), &strError))
        << strError;
    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    ASSERT_EQ(AUDCAP_STREAM_OK, later.GetInfo(&info));
    EXPECT_EQ(RATE, info.dwSampleFreq);
    EXPECT_EQ(16u, info.dwBitsPerSample);
    EXPECT_EQ(1000u, info.dwIntervalMs);
    std::uint64_t qwSecond = 0;
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(CVirtualCardScope::Generate());
        ExpectSignal(m_Stream, first, RATE, &qwFirst);
        ExpectSignal(later, second, RATE, &qwSecond);
    }

    // A stop is the stream's own: its reader gets the rest, then STOPPED; the other runs on.
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
    std::vector<std::int16_t> rest(static_cast<std::size_t>(RATE) * first.size());
    std::uint32_t dwRead = 0;
    std::int32_t nResult = AUDCAP_STREAM_OK;
    while ((nResult = m_Stream.Read(rest.data(), RATE, 0, &dwRead)) == AUDCAP_STREAM_OK) {
    }
    EXPECT_EQ(AUDCAP_STREAM_STOPPED, nResult);
    ASSERT_TRUE(CVirtualCardScope::Generate());
    ExpectSignal(later, second, RATE, &qwSecond);

    // So is a close: the card runs for the other stream until it closes too.
    m_Stream.Close();
    EXPECT_EQ(audcap::VCARD_STATE_RUN, CardState());
    ASSERT_TRUE(CVirtualCardScope::Generate());
    ExpectSignal(later, second, RATE, &qwSecond);
    const AUDCAP_STREAM_STATUS status = StatusOf(later);
    for (std::size_t i = 0; i < second.size(); ++i) {
        EXPECT_EQ(0u, status.aqwGaps[i]) << i;
    }
    EXPECT_EQ(0u, status.qwFramesDropped);
    later.Close();
    EXPECT_EQ(audcap::VCARD_STATE_NONE, CardState());
}

TEST_P(SharedCardTest, AnOpenThatDoesNotFitTheCardIsRefusedWithItsReason)
{
    std::string strError;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config({{0, 0}, {0, 1}}, RATE, 16, 100, GetParam()), &strError))
        << strError;
    const std::uint32_t dwOther = GetParam() == CAPTURE_METHOD_EVENT ? CAPTURE_METHOD_CALLBACK : CAPTURE_METHOD_EVENT;
    struct CASE {
        AUDCAP_STREAM_CONFIG config;
        std::int32_t nResult;
        std::string strText;
    };
    const std::vector<AUDCAP_STREAM_CHANNEL> taken = {{1, 0}, {0, 1}};
    const std::vector<AUDCAP_STREAM_CHANNEL> free = {{1, 0}};
    const std::vector<AUDCAP_STREAM_CHANNEL> absent = {{2, 0}};
    const std::string strRuns = "the card runs for the streams open in this process";
    const CASE cases[] = {
        {Config(taken, 0, 0, 0, GetParam()), AUDCAP_STREAM_BUSY,
         "board 0 channel 1 is in another stream open in this process"},
        {Config(free, 0, 0, 20, GetParam()), AUDCAP_STREAM_INVALID,
         "an interval of 20 ms asked, " + strRuns + " one of 100 ms (0 takes it)"},
        {Config(free, 16000, 0, 0, GetParam()), AUDCAP_STREAM_INVALID,
         "16000 Hz asked, " + strRuns + " at 8000 Hz (0 takes it)"},
        {Config(free, 0, 8, 0, GetParam()), AUDCAP_STREAM_INVALID,
         "8 bits per sample asked, " + strRuns + " with 16 (0 takes it)"},
        {Config(free, 0, 0, 0, dwOther), AUDCAP_STREAM_INVALID,
         "capture method " + std::to_string(dwOther) + " asked, " + strRuns + " with method " +
             std::to_string(GetParam())},
        {Config(absent, 0, 0, 0, GetParam()), AUDCAP_STREAM_INVALID,
         "board 2 is not on this system, which reports 2 boards"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.strText);
        audcap::CStream other;
        EXPECT_EQ(c.nResult, other.Open(c.config, &strError));
        EXPECT_EQ(c.strText, strError);
        EXPECT_FALSE(other.IsOpen());
        EXPECT_EQ(audcap::VCARD_STATE_RUN, CardState());
    }
    // The same values as the card's are no mismatch, and the refused ones took nothing.
    audcap::CStream other;
    EXPECT_EQ(AUDCAP_STREAM_OK, other.Open(Config(free, RATE, 16, 100, GetParam()), &strError))
        << strError;
}

// Streams on board 1 open, read and close over and over while blocks flow to a reader of
// board 0 (the card's own clock, 10 ms): no block reaches a stream being closed (TSan and ASan
// see one that does), and the reader of board 0 loses nothing.
TEST_P(SharedCardTest, OpensAndClosesRaceTheBlocksOfTheOtherStreams)
{
    const std::vector<AUDCAP_STREAM_CHANNEL> first = {{0, 2}};
    std::string strError;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(first, RATE, 16, 10, GetParam(), AUDCAP_STREAM_STAMPS_SEQUENCE, 64),
                                              &strError))
        << strError;
    std::atomic<bool> bDone{false};
    std::uint64_t qwFirst = 0;
    std::thread reader([&] {
        while (!bDone.load()) {
            ExpectSignal(m_Stream, first, RATE / 100, &qwFirst);
        }
    });
    for (int n = 0; n < 40; ++n) {
        audcap::CStream other;
        const std::vector<AUDCAP_STREAM_CHANNEL> second = {{1, static_cast<std::uint32_t>(n % 16)}, {0, 3}};
        ASSERT_EQ(AUDCAP_STREAM_OK,
                  other.Open(Config(second, 0, 0, 0, GetParam(), AUDCAP_STREAM_STAMPS_SEQUENCE), &strError))
            << strError;
        if (n % 2 == 0) {
            std::vector<std::int16_t> samples(RATE / 100 * 2);
            std::uint32_t dwRead = 0;
            ASSERT_EQ(AUDCAP_STREAM_OK, other.Read(samples.data(), RATE / 100, audcap_test::GENEROUS_MS, &dwRead));
        }
        if (n % 4 == 1) {
            other.Stop();
        }
        other.Close();
    }
    bDone.store(true);
    reader.join();
    EXPECT_EQ(0u, StatusOf(m_Stream).aqwGaps[0]);
    EXPECT_EQ(0u, StatusOf(m_Stream).qwFramesDropped);
}

INSTANTIATE_TEST_SUITE_P(Stream, SharedCardTest, ::testing::Values(CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT),
                         [](const auto& info) { return info.param == CAPTURE_METHOD_EVENT ? "Event" : "Callback"; });

}  // namespace
}  // namespace stream_test
