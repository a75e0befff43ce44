// The virtual card's audio: records at the notification interval with the data event
// signalled and at the nominal rate, the bytes of each channel's format, enable and
// registration, and the ring limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audcap/device.h"
#include "platform/events.h"
#include "platform/monotonic_clock.h"
#include "platform/system_time.h"
#include "support/generous_bound.h"
#include "vcard_fixture.h"

using namespace vcard_test;
using audcap_test::GENEROUS_MS;

namespace {

class VirtualCardCaptureTest : public VirtualCardEventTest {
protected:
    using VirtualCardEventTest::VirtualCardEventTest;

    // Set up, the event registered, the channels of board 0 enabled, running.
    void Start(std::initializer_list<std::uint32_t> channels)
    {
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
        ASSERT_TRUE(m_Calls.Register(m_hEvent));
        for (std::uint32_t dwChannel : channels) {
            ASSERT_TRUE(m_Calls.Enable(0, dwChannel, 1));
        }
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    }

    bool Generate() { return m_Calls.Generate(); }
    bool Signalled() { return audcap::WaitEvent(m_hEvent, 0) == 0; }
    std::vector<DRIVER_AUDIO_DATA> TakeAll() { return m_Calls.TakeAll(); }

};

TEST_F(VirtualCardCaptureTest, RecordsArriveAtTheIntervalWithTheEventSignalled)
{
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 10));
    Start({0, 5});
    std::vector<DRIVER_AUDIO_DATA> records;
    while (records.size() < 6) {
        ASSERT_EQ(0u, audcap::WaitEvent(m_hEvent, GENEROUS_MS)) << "no signal";
        for (const DRIVER_AUDIO_DATA& record : TakeAll()) {
            records.push_back(record);
        }
    }
    std::int64_t allLast[AUD_CHANNELS_PER_BOARD] = {};
    std::uint64_t aqwNext[AUD_CHANNELS_PER_BOARD] = {};  // each channel's samples go on from record to record
    for (const DRIVER_AUDIO_DATA& record : records) {
        EXPECT_EQ(0u, record.dwBoard);
        EXPECT_TRUE(record.dwChannel == 0 || record.dwChannel == 5) << record.dwChannel;
        EXPECT_EQ(80u, record.dwBytes);  // 10 ms at 8000 Hz, 8 bits
        EXPECT_TRUE(HoldsSignal(record, 8, 8000, aqwNext[record.dwChannel]));
        aqwNext[record.dwChannel] += 80;
        EXPECT_GT(record.llTimeStamp, allLast[record.dwChannel]);
        allLast[record.dwChannel] = record.llTimeStamp;
    }
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
}

// Stamps on the card's own schedule: interval k of the run ends at start + k intervals of a
// clock nClockPpm fast, and its records carry that time in UTC, late by the jitter at most.
struct SCHEDULE_CASE {
    const char* pszWhat;
    std::int32_t nPpm;
    std::uint32_t dwJitterUs;
};

class VirtualCardScheduleTest : public VirtualCardCaptureTest, public ::testing::WithParamInterface<SCHEDULE_CASE> {
protected:
    VirtualCardScheduleTest() : VirtualCardCaptureTest(Config()) {}
    static audcap::VirtualCardConfig Config()
    {
        audcap::VirtualCardConfig config;
        config.nClockPpm = GetParam().nPpm;
        config.dwStampJitterUs = GetParam().dwJitterUs;
        return config;
    }
};

TEST_P(VirtualCardScheduleTest, EachRecordIsStampedWithTheEndOfItsIntervalOnTheCardsClock)
{
    constexpr std::int64_t INTERVAL_NS = 10000000;
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 10));
    Start({0, 5});
    // The test's own reading of UTC minus monotonic, within a few microseconds of the card's:
    // UTC between two monotonic reads, at their middle, the narrowest of a few tries (a
    // preemption between two reads on a loaded machine would shift it).
    std::int64_t llOffsetNs = 0;
    std::uint64_t qwNarrowest = UINT64_MAX;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t qwBefore = PlatGetMonotonicMicroseconds();
        const std::int64_t llUtcNs = (static_cast<std::int64_t>(PlatGetSystemTimeAsFileTime()) - 116444736000000000) * 100;
        const std::uint64_t qwAfter = PlatGetMonotonicMicroseconds();
        if (qwAfter - qwBefore < qwNarrowest) {
            qwNarrowest = qwAfter - qwBefore;
            llOffsetNs = llUtcNs - static_cast<std::int64_t>(qwBefore + qwAfter) * 500;
        }
    }
    std::vector<DRIVER_AUDIO_DATA> records;
    while (records.size() < 40) {
        ASSERT_EQ(0u, audcap::WaitEvent(m_hEvent, GENEROUS_MS)) << "no signal";
        for (const DRIVER_AUDIO_DATA& record : TakeAll()) {
            records.push_back(record);
        }
    }
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
    const auto llStartNs = static_cast<std::int64_t>(m_Calls.RunStart()) * 1000;
    std::int64_t aqwCount[AUD_CHANNELS_PER_BOARD] = {};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DRIVER_AUDIO_DATA& record = records[i];
        const std::int64_t k = ++aqwCount[record.dwChannel];
        const std::int64_t llEndNs = llStartNs + k * INTERVAL_NS * 1000000 / (1000000 + GetParam().nPpm);
        const std::int64_t llStampNs = (record.llTimeStamp - 116444736000000000) * 100 - llOffsetNs;
        EXPECT_GE(llStampNs - llEndNs, -10000) << "record " << i;
        EXPECT_LE(llStampNs - llEndNs, GetParam().dwJitterUs * 1000ll + 10000) << "record " << i;
        if (i % 2 == 1) {
            EXPECT_EQ(records[i - 1].llTimeStamp, record.llTimeStamp) << "one stamp for every record of an interval";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VirtualCard, VirtualCardScheduleTest,
                         ::testing::Values(SCHEDULE_CASE{"Nominal", 0, 0}, SCHEDULE_CASE{"Fast", 5000, 0},
                                           SCHEDULE_CASE{"Slow", -5000, 0}, SCHEDULE_CASE{"Jitter", 0, 3000}),
                         [](const auto& info) { return std::string(info.param.pszWhat); });

TEST_F(VirtualCardCaptureTest, RecordsHoldTheBytesOfTheChosenFormat)
{
    const struct {
        std::uint32_t dwBits;
        std::uint32_t dwFreq;
        std::uint32_t dwInterval;
        std::uint32_t dwBytes;
    } cases[] = {
        {8, 8000, 500, 4000},     // the simulated driver's own pattern
        {16, 16000, 250, 8000},
        {8, 11025, 1000, 11025},
        {8, 22050, 37, 815},      // 815.85 samples, rounded down
        {16, 44100, 10, 882},
        {16, 48000, 1000, 96000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwBits << " bits, " << c.dwFreq << " Hz, " << c.dwInterval << " ms");
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, 1, c.dwBits));
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_SAMPLE_FREQ, 0, 1, c.dwFreq));
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, c.dwInterval));
        Start({1});
        const std::uint64_t ftBefore = PlatGetSystemTimeAsFileTime();
        ASSERT_TRUE(Generate());
        const std::uint64_t ftAfter = PlatGetSystemTimeAsFileTime();
        EXPECT_TRUE(Signalled());
        const std::vector<DRIVER_AUDIO_DATA> records = TakeAll();
        ASSERT_EQ(1u, records.size());
        const DRIVER_AUDIO_DATA& record = records[0];
        EXPECT_EQ(1u, record.dwChannel);
        EXPECT_EQ(c.dwBytes, record.dwBytes);
        EXPECT_EQ(0u, record.dwMore);
        EXPECT_GE(static_cast<std::uint64_t>(record.llTimeStamp), ftBefore);
        EXPECT_LE(static_cast<std::uint64_t>(record.llTimeStamp), ftAfter);
        EXPECT_TRUE(HoldsSignal(record, c.dwBits, c.dwFreq, 0));  // the first since set-up
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    }
}

TEST_F(VirtualCardCaptureTest, EachChannelKeepsItsOwnFormat)
{
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, 2, 16));
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_SAMPLE_FREQ, 0, 2, 48000));
    Start({2, 3});
    ASSERT_TRUE(Generate());
    const std::vector<DRIVER_AUDIO_DATA> records = TakeAll();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(2u, records[0].dwChannel);
    EXPECT_EQ(48000u, records[0].dwBytes);  // 500 ms, 16 bits
    EXPECT_EQ(3u, records[1].dwChannel);
    EXPECT_EQ(4000u, records[1].dwBytes);
    EXPECT_NE(records[0].pBuffer, records[1].pBuffer);
}

TEST_F(VirtualCardCaptureTest, MoreMarksAllButTheLastWaiting)
{
    Start({0, 7, 15});
    ASSERT_TRUE(Generate());
    ASSERT_TRUE(Generate());
    const std::vector<DRIVER_AUDIO_DATA> records = TakeAll();
    ASSERT_EQ(6u, records.size());
    const std::uint32_t adwChannels[] = {0, 7, 15, 0, 7, 15};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(adwChannels[i], records[i].dwChannel) << i;
        EXPECT_EQ(i + 1 < records.size() ? 1u : 0u, records[i].dwMore) << i;
    }
}

TEST_F(VirtualCardCaptureTest, EmptyAnswerChangesOnlyTheState)
{
    Start({});
    DRIVER_AUDIO_DATA record;
    std::memset(&record, 0x5A, sizeof(record));
    DRIVER_AUDIO_DATA out;
    std::memset(&out, 0, sizeof(out));
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_GET_DATA, &record, sizeof(record), &out, sizeof(out), &dwReturned));
    EXPECT_EQ(56u, dwReturned);
    record.dwState = 3;
    EXPECT_EQ(0, std::memcmp(&record, &out, sizeof(out)));
}

TEST_F(VirtualCardCaptureTest, EnableAndRegistrationDecideWhatIsGenerated)
{
    Start({4});
    ASSERT_TRUE(Generate());
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(1u, TakeAll().size());

    ASSERT_TRUE(m_Calls.Enable(0, 4, 0));
    ASSERT_TRUE(Generate());
    EXPECT_TRUE(Signalled());  // signalled at every interval, with or without records
    EXPECT_TRUE(TakeAll().empty());

    ASSERT_TRUE(m_Calls.Enable(0, 4, 1));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_UNREGISTER_EVENT));
    ASSERT_TRUE(Generate());
    EXPECT_FALSE(Signalled());
    EXPECT_TRUE(TakeAll().empty());  // without an event the card generates nothing
}

TEST_F(VirtualCardCaptureTest, AtMost128RecordsWait)
{
    Start({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    for (int i = 0; i < 9; ++i) {  // 144 records generated
        ASSERT_TRUE(Generate());
    }
    EXPECT_EQ(128u, TakeAll().size());
    ASSERT_TRUE(Generate());
    EXPECT_EQ(16u, TakeAll().size());
}

TEST_F(VirtualCardCaptureTest, BytesHandedOutStayValidAcrossFormatChanges)
{
    Start({6});
    ASSERT_TRUE(Generate());
    const std::vector<DRIVER_AUDIO_DATA> before = TakeAll();
    ASSERT_EQ(1u, before.size());
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, 6, 16));
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 20));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    ASSERT_TRUE(Generate());
    const std::vector<DRIVER_AUDIO_DATA> after = TakeAll();
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(320u, after[0].dwBytes);
    EXPECT_TRUE(HoldsSignal(before[0], 8, 8000, 0));
    EXPECT_TRUE(HoldsSignal(after[0], 16, 8000, 4000));
}

// Over four seconds of the test's own monotonic clock at 10 ms: the card never gets ahead of
// the intervals passed since the run began, and it does not fall behind either. Lateness on a
// loaded machine is allowed for: each reading is taken right after a signal, and at one of them
// at least, in the last two seconds, the card must have been within one interval. A clock that
// waits a period after each late tick falls behind by 1-2 % of the intervals, 3 or more here.
TEST_F(VirtualCardCaptureTest, RecordsKeepTheNominalRateOverSeconds)
{
    constexpr std::uint64_t INTERVAL_US = 10000;
    constexpr std::uint64_t RUN_US = 4000000;
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, INTERVAL_US / 1000));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Register(m_hEvent));
    ASSERT_TRUE(m_Calls.Enable(0, 0, 1));
    // Records generated, dropped ones included: a reader stalled past 128 records loses
    // records, not intervals.
    auto Generated = [this] {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_STATS, {}, 0};
        EXPECT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &block, sizeof(block), &block, sizeof(block)));
        return static_cast<std::int64_t>(block.dwArg[0]);
    };
    const std::int64_t llBefore = Generated();
    const std::uint64_t qwRunAsked = PlatGetMonotonicMicroseconds();
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    const std::uint64_t qwRunDone = PlatGetMonotonicMicroseconds();

    std::int64_t llLeastLag = INT64_MAX;
    for (;;) {
        ASSERT_EQ(0u, audcap::WaitEvent(m_hEvent, GENEROUS_MS)) << "no signal";
        TakeAll();
        const std::int64_t llRecords = Generated() - llBefore;
        const std::uint64_t qwNow = PlatGetMonotonicMicroseconds();
        ASSERT_LE(llRecords, static_cast<std::int64_t>((qwNow - qwRunAsked) / INTERVAL_US)) << "ahead of the clock";
        if (qwNow - qwRunAsked >= RUN_US / 2) {
            llLeastLag = std::min(llLeastLag, static_cast<std::int64_t>((qwNow - qwRunDone) / INTERVAL_US) - llRecords);
        }
        if (qwNow - qwRunAsked >= RUN_US) {
            break;
        }
    }
    EXPECT_LE(llLeastLag, 1) << "intervals behind the clock at best";
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
}

}  // namespace
