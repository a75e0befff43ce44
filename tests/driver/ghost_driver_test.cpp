// The simulated driver: generation, the ring limit, get-data answers, the pattern, records
// kept across the lifecycle, the worker's handshake and the release of every handle.
#include "driver/ghost_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/events.h"
#include "platform/handles.h"
#include "platform/system_time.h"
#include "support/wait_helpers.h"

using audcap_test::GENEROUS_MS;
using audcap_test::IsSignalled;

namespace {

// Drives CGhostDriver through its public calls. Many tests tick by hand, which queues one record
// per enabled channel, and then take records until an answer carries the empty state; others start
// the worker with Run and wait on the notification event. The fixture shares one driver and one
// event among its helpers and compares the number of live handles before and after each test.
// Setup has to come before the settings, because it clears them. The suites at the end build their
// own drivers, since they need a custom source, a nearly full handle table or an early
// destruction.
DRIVER_AUDIO_DATA Zeroed()
{
    DRIVER_AUDIO_DATA record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

class GhostDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counted before the event is made, so the figure must be reached again once TearDown has
        // closed it.
        m_dwHandles = PlatLiveHandleCount();
        m_hNotify = PlatCreateEvent(0, 0, nullptr);
        ASSERT_NE(PLAT_NULL_HANDLE, m_hNotify);
    }

    void TearDown() override
    {
        // Endup comes before the event is closed, because a worker still running could signal it.
        // Tests that never called Setup come through here too, so Endup has to cope with a driver
        // in state NONE.
        m_Ghost.Endup();
        PlatCloseHandle(m_hNotify);
        EXPECT_EQ(m_dwHandles, PlatLiveHandleCount());
    }

    // Set up with the notification event and the given channels enabled.
    void SetupWith(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> channels)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with a driver that is
        // partly set up.
        ASSERT_EQ(1, m_Ghost.Setup());
        m_Ghost.SetNotifyEvent(m_hNotify);
        for (const auto& [dwBoard, dwChannel] : channels) {
            ASSERT_EQ(1, m_Ghost.SetCaptureEnable(dwBoard, dwChannel, 1));
        }
    }

    void EnableAll()
    {
        // Turns on 64 channels, so that one Tick queues 64 records, half of what the ring holds.
        for (std::uint32_t b = 0; b < AUD_BOARDS_MAX; ++b) {
            for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
                ASSERT_EQ(1, m_Ghost.SetCaptureEnable(b, c, 1));
            }
        }
    }

    std::vector<DRIVER_AUDIO_DATA> TakeAll()
    {
        std::vector<DRIVER_AUDIO_DATA> records;
        for (;;) {
            // Finding the end takes one GetData more than there are records. While a worker runs,
            // the list holds whatever was queued up to the first empty answer and may span several
            // periods.
            DRIVER_AUDIO_DATA record = Zeroed();
            m_Ghost.GetData(&record);
            if (record.dwState == CGhostDriver::GHOST_STATE_EMPTY) {
                return records;
            }
            records.push_back(record);
        }
    }

    // Does not include the test's own event, hence the + 1 where a test compares against it.
    std::uint32_t m_dwHandles = 0;
    PLAT_HANDLE m_hNotify = PLAT_NULL_HANDLE;
    CGhostDriver m_Ghost;
};

TEST_F(GhostDriverTest, StartsClearedWithItsName)
{
    EXPECT_STREQ("GhostDriver", m_Ghost.GetName());
    EXPECT_EQ(CAP_STATE_NONE, m_Ghost.GetState());
    EXPECT_EQ(500u, m_Ghost.GetPeriod());
    EXPECT_EQ(PLAT_NULL_HANDLE, m_Ghost.GetNotifyEvent());
    EXPECT_EQ(0u, m_Ghost.GetCaptureEnable(0, 0));
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(GhostDriverTest, ControlAcceptsEveryRequestAndReturnsNothing)
{
    const std::uint32_t adwCodes[] = {0x222008, 0x222020, 0x222050, 0xDEADBEEF};
    for (std::uint32_t dwCode : adwCodes) {
        // The count starts at 77 to show that Control sets it to 0. One buffer serves as input and
        // output, so an answer copied from either side would show in it.
        std::uint32_t dwReturned = 77;
        std::uint8_t abOut[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(1, m_Ghost.Control(dwCode, abOut, 8, abOut, 8, &dwReturned));
        EXPECT_EQ(0u, dwReturned);
        EXPECT_EQ(1, abOut[0]);  // nothing written
        // Null buffers and a null count pointer must be accepted as well, so Control may write the
        // count only when it is given a place for it.
        EXPECT_EQ(1, m_Ghost.Control(dwCode, nullptr, 0, nullptr, 0, nullptr));
    }
}

TEST_F(GhostDriverTest, OwnerSettingsRefuseWhatTheWorkerCannotUse)
{
    // Boards and channels count from 0, so the maximum itself is the first index out of range. The
    // setter refuses it with 0, and the getter gives the same 0 as for a channel that is off.
    EXPECT_EQ(0, m_Ghost.SetCaptureEnable(AUD_BOARDS_MAX, 0, 1));
    EXPECT_EQ(0, m_Ghost.SetCaptureEnable(0, AUD_CHANNELS_PER_BOARD, 1));
    EXPECT_EQ(0u, m_Ghost.GetCaptureEnable(AUD_BOARDS_MAX, 0));
    EXPECT_EQ(0, m_Ghost.SetPeriod(0));  // would never wait
    // A refused period leaves the one in force unchanged.
    EXPECT_EQ(500u, m_Ghost.GetPeriod());
    EXPECT_EQ(1, m_Ghost.SetPeriod(20));
    EXPECT_EQ(20u, m_Ghost.GetPeriod());
}

TEST_F(GhostDriverTest, NoNotificationEventNoRecords)
{
    ASSERT_EQ(1, m_Ghost.Setup());
    EnableAll();
    // All channels are on, yet nothing is queued: the event is a condition for generating, not
    // just the way to announce records.
    m_Ghost.Tick();
    EXPECT_TRUE(TakeAll().empty());

    m_Ghost.SetNotifyEvent(m_hNotify);
    m_Ghost.Tick();
    EXPECT_TRUE(IsSignalled(m_hNotify));
    EXPECT_EQ(64u, TakeAll().size());

    m_Ghost.SetNotifyEvent(PLAT_NULL_HANDLE);
    m_Ghost.Tick();
    // The check after the previous tick used that signal up, so a signal found here could only
    // come from this tick.
    EXPECT_FALSE(IsSignalled(m_hNotify));
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(GhostDriverTest, RingStopsAt128With64ChannelsAndDropsUntilTaken)
{
    SetupWith({});
    EnableAll();
    m_Ghost.Tick();
    m_Ghost.Tick();
    m_Ghost.Tick();  // dropped: the ring is full after two periods
    std::vector<DRIVER_AUDIO_DATA> records = TakeAll();
    ASSERT_EQ(128u, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each period goes through the boards in order and through the channels within a board.
        // Record 83 is number 19 of the second period, which is board 1, channel 3.
        const std::uint32_t dwIndex = static_cast<std::uint32_t>(i % 64);
        EXPECT_EQ(dwIndex / AUD_CHANNELS_PER_BOARD, records[i].dwBoard) << i;
        EXPECT_EQ(dwIndex % AUD_CHANNELS_PER_BOARD, records[i].dwChannel) << i;
        EXPECT_EQ(i + 1 < records.size() ? 1u : 0u, records[i].dwMore) << i;
    }
    // Taking records makes room again.
    m_Ghost.Tick();
    EXPECT_EQ(64u, TakeAll().size());
}

TEST_F(GhostDriverTest, MoreIsSetOnAllButTheLastWaiting)
{
    SetupWith({{0, 1}, {3, 15}});
    m_Ghost.Tick();
    DRIVER_AUDIO_DATA first = Zeroed();
    m_Ghost.GetData(&first);
    EXPECT_EQ(1u, first.dwMore);
    m_Ghost.Tick();  // two more behind the second
    std::vector<DRIVER_AUDIO_DATA> rest = TakeAll();
    ASSERT_EQ(3u, rest.size());
    // dwMore is worked out when a record is taken, not when it is queued. This record was the last
    // one in the ring after the first tick, yet it answers 1 because the second tick put two more
    // behind it.
    EXPECT_EQ(1u, rest[0].dwMore);
    EXPECT_EQ(1u, rest[1].dwMore);
    EXPECT_EQ(0u, rest[2].dwMore);
    EXPECT_EQ(3u, rest[0].dwBoard);
    EXPECT_EQ(15u, rest[0].dwChannel);
}

TEST_F(GhostDriverTest, EmptyRingChangesOnlyTheState)
{
    DRIVER_AUDIO_DATA record;
    // Both records get the same fill and are compared byte by byte, so GetData on an empty ring
    // may write dwState and nothing else. Setup has not been called, so this must also work in
    // state NONE.
    std::memset(&record, 0xA5, sizeof(record));
    m_Ghost.GetData(&record);
    DRIVER_AUDIO_DATA expected;
    std::memset(&expected, 0xA5, sizeof(expected));
    expected.dwState = 3;
    EXPECT_EQ(0, std::memcmp(&expected, &record, sizeof(record)));
}

TEST_F(GhostDriverTest, RecordCarriesThePatternAndAFreshTimeStamp)
{
    SetupWith({{2, 7}});
    // The clock is read on both sides of the tick, and the record's stamp must lie between the
    // readings. The bounds are inclusive because the clock need not advance between two reads.
    const std::uint64_t ftBefore = PlatGetSystemTimeAsFileTime();
    m_Ghost.Tick();
    const std::uint64_t ftAfter = PlatGetSystemTimeAsFileTime();
    DRIVER_AUDIO_DATA record;
    std::memset(&record, 0xEE, sizeof(record));  // all fields come from the record queued
    m_Ghost.GetData(&record);
    EXPECT_EQ(2u, record.dwBoard);
    EXPECT_EQ(7u, record.dwChannel);
    EXPECT_EQ(1u, record.dwState);
    EXPECT_EQ(4000u, record.dwBytes);
    EXPECT_EQ(0u, record.dwMore);
    EXPECT_GE(static_cast<std::uint64_t>(record.llTimeStamp), ftBefore);
    EXPECT_LE(static_cast<std::uint64_t>(record.llTimeStamp), ftAfter);
    for (std::uint32_t dwWord : record.dwReserved2) {
        EXPECT_EQ(0u, dwWord);
    }
    ASSERT_NE(nullptr, record.pBuffer);
    const auto* pBytes = static_cast<const std::uint8_t*>(record.pBuffer);
    // The value changes every 1000 bytes. The cases are the first and last byte of each stretch,
    // where a boundary that is off by one would show.
    const struct {
        std::uint32_t dwIndex;
        std::uint8_t byValue;
    } cases[] = {{0, 206}, {999, 206}, {1000, 50}, {1999, 50}, {2000, 206}, {2999, 206}, {3000, 50}, {3999, 50}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.byValue, pBytes[c.dwIndex]) << "byte " << c.dwIndex;
    }
    // Checks only that no byte has a third value; where the values change is left to the table
    // above.
    for (std::uint32_t i = 0; i < 4000; ++i) {
        ASSERT_TRUE(pBytes[i] == 206 || pBytes[i] == 50) << i;
    }
}

TEST_F(GhostDriverTest, RecordsSurviveStopEndupAndSetupButSettingsDoNot)
{
    SetupWith({{1, 5}});
    ASSERT_EQ(1, m_Ghost.SetPeriod(40));
    ASSERT_EQ(1, m_Ghost.Run());
    m_Ghost.Tick();
    ASSERT_EQ(1, m_Ghost.Stop());
    ASSERT_EQ(1, m_Ghost.Endup());
    ASSERT_EQ(1, m_Ghost.Setup());
    // Set-up cleared the owner's settings...
    EXPECT_EQ(PLAT_NULL_HANDLE, m_Ghost.GetNotifyEvent());
    EXPECT_EQ(0u, m_Ghost.GetCaptureEnable(1, 5));
    EXPECT_EQ(500u, m_Ghost.GetPeriod());
    // ...but not the queued record.
    ASSERT_EQ(1, m_Ghost.Run());
    // The second Run cannot add records, since Setup cleared the event and the channels. What
    // comes out was queued before Stop.
    std::vector<DRIVER_AUDIO_DATA> records = TakeAll();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1u, records[0].dwBoard);
    EXPECT_EQ(5u, records[0].dwChannel);
}

TEST_F(GhostDriverTest, WorkerGeneratesEveryPeriodWhileRunning)
{
    SetupWith({{2, 3}});
    ASSERT_EQ(1, m_Ghost.SetPeriod(5));
    ASSERT_EQ(1, m_Ghost.Run());
    EXPECT_EQ(CAP_STATE_RUN, m_Ghost.GetState());
    std::size_t nRecords = 0;
    for (int nPeriods = 0; nPeriods < 3; ++nPeriods) {
        ASSERT_EQ(PLAT_WAIT_OBJECT_0, PlatWaitForSingleObject(m_hNotify, GENEROUS_MS));
        for (const DRIVER_AUDIO_DATA& record : TakeAll()) {
            EXPECT_EQ(2u, record.dwBoard);
            EXPECT_EQ(3u, record.dwChannel);
            ++nRecords;
        }
    }
    // At least 3, not exactly 3: periods that pass between two waits can merge into one signal,
    // and TakeAll then returns their records together.
    EXPECT_GE(nRecords, 3u);
    EXPECT_EQ(1, m_Ghost.Stop());
    EXPECT_EQ(CAP_STATE_SETUP, m_Ghost.GetState());
}

TEST_F(GhostDriverTest, RunAndStopHandshakeNeverHangs)
{
    SetupWith({{0, 0}});
    ASSERT_EQ(1, m_Ghost.SetPeriod(1));
    // With Stop right behind Run, the rounds can catch the worker at different points of its
    // start. Each call has to return and report success whether or not the worker has noticed the
    // one before.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(1, m_Ghost.Run());
        ASSERT_EQ(1, m_Ghost.Stop());  // often before the worker has even seen the start
    }
    ASSERT_EQ(1, m_Ghost.Run());
    EXPECT_EQ(1, m_Ghost.Endup());  // stops first
    EXPECT_EQ(CAP_STATE_NONE, m_Ghost.GetState());
}

TEST_F(GhostDriverTest, SetupHoldsFiveEventsAndTheWorkerUntilEndup)
{
    // Three rounds show that Setup may follow Endup and that no round leaves a handle behind. The
    // count is checked before Run, so the worker's handle must already come from Setup.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, m_Ghost.Setup());
        EXPECT_EQ(m_dwHandles + 1 + 6, PlatLiveHandleCount());  // + the test's notification event
        ASSERT_EQ(1, m_Ghost.Run());
        ASSERT_EQ(1, m_Ghost.Endup());
        EXPECT_EQ(m_dwHandles + 1, PlatLiveHandleCount());
    }
}

TEST_F(GhostDriverTest, TakesRecordsSafelyWhileTheWorkerGenerates)
{
    SetupWith({});
    EnableAll();
    ASSERT_EQ(1, m_Ghost.SetPeriod(1));
    ASSERT_EQ(1, m_Ghost.Run());
    // Four periods of 64 records are twice what the ring holds, so the worker has to go on
    // generating while the takers empty it.
    constexpr std::size_t WANTED = 64 * 4;
    std::atomic<std::size_t> nTaken{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 3; ++t) {
        takers.emplace_back([&] {
            // The takers compete for each signal. One that leaves passes a signal on, so that
            // none is left waiting for a driver whose ring has filled.
            while (nTaken.load() < WANTED) {
                DRIVER_AUDIO_DATA record = Zeroed();
                m_Ghost.GetData(&record);
                // State 1 marks an answer that carries a record. With any other state the taker
                // found the ring empty and waits for the next signal.
                if (record.dwState == 1) {
                    EXPECT_EQ(4000u, record.dwBytes);
                    EXPECT_EQ(206, static_cast<const std::uint8_t*>(record.pBuffer)[0]);
                    nTaken.fetch_add(1);
                } else if (PlatWaitForSingleObject(m_hNotify, GENEROUS_MS) != PLAT_WAIT_OBJECT_0) {
                    ADD_FAILURE() << "no signal from the running driver";
                    break;
                }
            }
            PlatSetEvent(m_hNotify);
        });
    }
    // Joined while the driver still runs, because a taker waiting on the event needs the worker's
    // signals to finish.
    for (std::thread& t : takers) {
        t.join();
    }
    // Each taker tests the count before it takes, so the total can pass the goal: if all three see
    // 255, it ends at 258.
    EXPECT_GE(nTaken.load(), WANTED);
    EXPECT_EQ(1, m_Ghost.Stop());
}

// An owner's audio source: it is asked for every record, in the order generated and dropped
// ones included, and its bytes are what the records carry.
class CCountingSource final : public CGhostAudioSource {
public:
    // Called while a record is being generated, with board and channel already filled in. The
    // running count goes into dwBytes, so a record's place in generation order can still be read
    // after it has passed through the ring.
    void FillRecord(DRIVER_AUDIO_DATA* pRecord) override
    {
        m_Asked.push_back(pRecord->dwBoard * AUD_CHANNELS_PER_BOARD + pRecord->dwChannel);
        pRecord->pBuffer = m_abBytes;
        pRecord->dwBytes = static_cast<std::uint32_t>(m_Asked.size());
    }

    std::vector<std::uint32_t> m_Asked;  // board x 16 + channel of each record
    // Only the address matters here: the test compares pBuffer with it and does not read the
    // bytes.
    std::uint8_t m_abBytes[4] = {};
};

TEST(GhostDriverSourceTest, TheSourceFillsEveryRecordInGenerationOrder)
{
    // Declared outside the inner block so that it outlives the driver, which is given its address.
    CCountingSource source;
    const PLAT_HANDLE hNotify = PlatCreateEvent(0, 0, nullptr);
    ASSERT_NE(PLAT_NULL_HANDLE, hNotify);
    {
        CGhostDriver ghost(&source);
        ASSERT_EQ(1, ghost.Setup());
        ghost.SetNotifyEvent(hNotify);
        // The order of enabling does not matter: records follow board order, so each period asks
        // for 0 x 16 + 2 = 2 first and then for 3 x 16 + 15 = 63.
        ASSERT_EQ(1, ghost.SetCaptureEnable(3, 15, 1));
        ASSERT_EQ(1, ghost.SetCaptureEnable(0, 2, 1));
        for (int i = 0; i < 65; ++i) {  // 130 records: the last two are dropped
            ghost.Tick();
        }
        ASSERT_EQ(130u, source.m_Asked.size());
        for (std::size_t i = 0; i < source.m_Asked.size(); ++i) {
            ASSERT_EQ(i % 2 == 0 ? 2u : 63u, source.m_Asked[i]) << i;
        }
        for (std::uint32_t i = 0; i < CRecordRing::RECORD_RING_SIZE; ++i) {
            DRIVER_AUDIO_DATA record = Zeroed();
            ghost.GetData(&record);
            ASSERT_EQ(1u, record.dwState) << i;
            EXPECT_EQ(source.m_abBytes, record.pBuffer) << i;
            // Counts 1 to 128 come out in order, so a full ring keeps the oldest records; the two
            // dropped are numbers 129 and 130.
            EXPECT_EQ(i + 1, record.dwBytes) << i;
        }
        EXPECT_EQ(2u, ghost.GetDroppedCount());
        ghost.Endup();
    }
    PlatCloseHandle(hNotify);
}

// Set-up with only n handles left in the table: every creation that fails releases what the
// earlier ones made, and the component stays NONE.
TEST(GhostDriverSetupFailureTest, ReleasesEverythingWhenAHandleCannotBeMade)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    std::vector<PLAT_HANDLE> filler;
    for (;;) {
        const PLAT_HANDLE hEvent = PlatCreateEvent(1, 0, nullptr);
        if (hEvent == PLAT_NULL_HANDLE) {
            break;
        }
        filler.push_back(hEvent);
    }
    // The last round closes six fillers, so there must be more than that many.
    ASSERT_GT(filler.size(), 6u);
    const std::uint32_t dwFull = PlatLiveHandleCount();
    // A successful Setup needs six handles. With 2 free, for example, the third creation fails and
    // the two handles already made must be given back; only the round with 6 free succeeds.
    for (std::uint32_t dwFree = 0; dwFree <= 6; ++dwFree) {
        for (std::uint32_t i = 0; i < dwFree; ++i) {
            PlatCloseHandle(filler.back());
            filler.pop_back();
        }
        {
            CGhostDriver ghost;
            const int nResult = ghost.Setup();
            EXPECT_EQ(dwFree == 6 ? 1 : 0, nResult) << dwFree << " free";
            EXPECT_EQ(dwFree == 6 ? CAP_STATE_SETUP : CAP_STATE_NONE, ghost.GetState()) << dwFree << " free";
            // Also called after a failed Setup, where it must leave the handle count alone.
            ghost.Endup();
            EXPECT_EQ(dwFull - dwFree, PlatLiveHandleCount()) << dwFree << " free";
        }
        // Takes the freed places again so that the next round starts from a full table. A null
        // handle here would mean that the driver had kept one.
        for (std::uint32_t i = 0; i < dwFree; ++i) {
            filler.push_back(PlatCreateEvent(1, 0, nullptr));
            ASSERT_NE(PLAT_NULL_HANDLE, filler.back());
        }
    }
    for (PLAT_HANDLE hEvent : filler) {
        PlatCloseHandle(hEvent);
    }
    EXPECT_EQ(dwStart, PlatLiveHandleCount());
}

TEST(GhostDriverLifetimeTest, DestroyingARunningDriverEndsItsWorker)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    auto pGhost = std::make_unique<CGhostDriver>();
    ASSERT_EQ(1, pGhost->Setup());
    ASSERT_EQ(1, pGhost->SetPeriod(1));
    ASSERT_EQ(1, pGhost->Run());
    // No Endup or Stop comes before this: the destructor alone has to stop the worker and release
    // its handles before the count is compared.
    pGhost.reset();
    EXPECT_EQ(dwStart, PlatLiveHandleCount());
}

}  // namespace
