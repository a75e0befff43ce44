// The virtual card's audio: records at the notification interval with the data event
// signalled, the bytes of each channel's format, enable and registration, and the ring limit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audcap/device.h"
#include "platform/events.h"
#include "platform/system_time.h"
#include "vcard_fixture.h"

using namespace vcard_test;

namespace {

constexpr std::uint32_t GENEROUS_MS = 10000;

class VirtualCardCaptureTest : public VirtualCardTest {
protected:
    void SetUp() override
    {
        VirtualCardTest::SetUp();
        m_hEvent = PlatCreateEvent(0, 0, nullptr);
        ASSERT_NE(PLAT_NULL_HANDLE, m_hEvent);
    }

    void TearDown() override
    {
        m_pCard->Close();
        PlatCloseHandle(m_hEvent);
        VirtualCardTest::TearDown();
    }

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

    bool Generate()
    {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_GENERATE, {}, 0};
        return m_Calls.Call(AUD_CMD_DIRECT, &block, sizeof(block));
    }

    bool Signalled() { return audcap::WaitEvent(m_hEvent, 0) == 0; }

    std::vector<DRIVER_AUDIO_DATA> TakeAll()
    {
        std::vector<DRIVER_AUDIO_DATA> records;
        for (int i = 0; i < 1000; ++i) {
            const DRIVER_AUDIO_DATA record = m_Calls.GetData();
            EXPECT_NE(0xFFFFFFFFu, record.dwState);
            if (record.dwState != 1) {
                break;
            }
            records.push_back(record);
        }
        return records;
    }

    PLAT_HANDLE m_hEvent = PLAT_NULL_HANDLE;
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
    std::int64_t allLast[16] = {};
    for (const DRIVER_AUDIO_DATA& record : records) {
        EXPECT_EQ(0u, record.dwBoard);
        EXPECT_TRUE(record.dwChannel == 0 || record.dwChannel == 5) << record.dwChannel;
        EXPECT_EQ(80u, record.dwBytes);  // 10 ms at 8000 Hz, 8 bits
        const auto* pBytes = static_cast<const std::uint8_t*>(record.pBuffer);
        for (std::uint32_t i = 0; i < record.dwBytes; ++i) {
            ASSERT_EQ(206, pBytes[i]) << i;
        }
        EXPECT_GT(record.llTimeStamp, allLast[record.dwChannel]);
        allLast[record.dwChannel] = record.llTimeStamp;
    }
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
}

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
        // A 4 Hz square wave: levels of frequency / 8 samples, high first.
        const std::uint32_t dwLevel = c.dwFreq / 8;
        const auto* pBytes = static_cast<const std::uint8_t*>(record.pBuffer);
        const std::uint32_t dwSamples = record.dwBytes / (c.dwBits / 8);
        for (std::uint32_t i = 0; i < dwSamples; ++i) {
            const bool bHigh = (i / dwLevel) % 2 == 0;
            if (c.dwBits == 8) {
                ASSERT_EQ(bHigh ? 206 : 50, pBytes[i]) << "sample " << i;
            } else {
                const auto nSample = static_cast<std::int16_t>(pBytes[2 * i] | (pBytes[2 * i + 1] << 8));
                ASSERT_EQ(bHigh ? 19968 : -19968, nSample) << "sample " << i;
            }
        }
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
    const auto* pOld = static_cast<const std::uint8_t*>(before[0].pBuffer);
    for (std::uint32_t i = 0; i < before[0].dwBytes; ++i) {
        ASSERT_EQ(i < 1000 || (i >= 2000 && i < 3000) ? 206 : 50, pOld[i]) << i;
    }
}

}  // namespace
