// The capture thread against the scripted driver: the worker's drain loop in the callback
// method, wait-for-data and fetch-event-data in the event method, the pending event, stops,
// concurrent collectors, and the handles it leaves behind.
#include "capture/capture_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "capture_feed.h"
#include "capture/capture_method.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/threads.h"
#include "support/wait_helpers.h"

using namespace audcap_test;
using namespace audcap_capture_test;

namespace {

std::uint8_t g_abAudio[4096];

bool IsZero(const AUDIO_CAPTURE_INFO& info)
{
    AUDIO_CAPTURE_INFO zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&zero, &info, sizeof(zero)) == 0;
}

AUDIO_CAPTURE_INFO Garbage()
{
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0xAB, sizeof(info));
    return info;
}

// Record i of a numbered stream: every field derives from i, so a torn copy shows.
DRIVER_AUDIO_DATA Numbered(std::uint32_t i)
{
    return MakeAudio(i % 4, i % 16, 1, 1000 + i, &g_abAudio[i % sizeof(g_abAudio)], 0x01D0000000000000ll + i);
}

bool IsNumbered(const AUDIO_CAPTURE_INFO& info, std::uint32_t* pdwIndex)
{
    const std::uint32_t i = info.dwBytes - 1000;
    *pdwIndex = i;
    return info.llTimeStamp == 0x01D0000000000000ll + i && info.dwBoard == i % 4 && info.dwChannel == i % 16 &&
           info.pBuffer == &g_abAudio[i % sizeof(g_abAudio)] && info.dwStatus == CAPTURE_STATUS_NORMAL;
}

class CaptureThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every set-up registers the data event, every end-up unregisters it.
        m_pDriver->Allow(AUD_IOCTL(AUD_CMD_REGISTER_EVENT));
        m_pDriver->Allow(AUD_IOCTL(AUD_CMD_UNREGISTER_EVENT));
        m_dwHandlesAtStart = PlatLiveHandleCount();
        m_hDevice = PlatOpenDevice(AUD_DEVICE_NAME);
        ASSERT_NE(PLAT_INVALID_HANDLE, m_hDevice);
        m_Capture.SetEventId(12);
        m_Capture.SetDevice(m_hDevice);
        m_Capture.SetFlags(ETF_DATA_EVENT);
        m_Capture.SetCaptureMethodSource(&m_Method);
    }
    void TearDown() override
    {
        m_Capture.Endup();
        PlatCloseHandle(m_hDevice);
        EXPECT_EQ(m_dwHandlesAtStart, PlatLiveHandleCount());
    }

    // Set up, choose the method, register the log's capture callback, run.
    void Start(std::uint32_t dwMethod)
    {
        ASSERT_EQ(1, m_Capture.Setup());
        m_Method.Set(dwMethod);
        m_Capture.SetCallbacks(nullptr, &CCaptureLog::LogCapture, nullptr, &m_Log);
        ASSERT_EQ(1, m_Capture.Run());
    }

    std::size_t GetDataRequests() const
    {
        const std::vector<std::uint32_t> codes = m_pDriver->Codes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), AUD_IOCTL(AUD_CMD_GET_DATA)));
    }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
    CRecordFeed m_Feed{*m_pDriver, true};
    CCaptureLog m_Log;
    std::uint32_t m_dwHandlesAtStart = 0;
    PLAT_HANDLE m_hDevice = PLAT_INVALID_HANDLE;
    CCaptureMethod m_Method;
    CEThreadCaptureAud m_Capture;
};

// ---- Event method: wait-for-data ------------------------------------------------------------

TEST_F(CaptureThreadTest, WaitForDataBeforeSetupAndAfterEndupFailsAtOnce)
{
    m_Method.Set(CAPTURE_METHOD_EVENT);
    m_Feed.Push(Numbered(1));
    AUDIO_CAPTURE_INFO info = Garbage();
    EXPECT_EQ(0, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_TRUE(IsZero(info));

    Start(CAPTURE_METHOD_EVENT);
    ASSERT_EQ(1, m_Capture.Endup());
    info = Garbage();
    EXPECT_EQ(0, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_TRUE(IsZero(info));
    EXPECT_EQ(0u, GetDataRequests());
}

TEST_F(CaptureThreadTest, WaitForDataCopiesTheWholeRecord)
{
    Start(CAPTURE_METHOD_EVENT);
    m_Feed.Push(MakeAudio(18, 0x1E, 2, 4000, g_abAudio, 0x01D9ABCDEF012345ll));
    ASSERT_TRUE(m_pDriver->SignalData());
    AUDIO_CAPTURE_INFO info = Garbage();
    ASSERT_EQ(1, m_Capture.WaitForData(&info, GENEROUS_MS));

    AUDIO_CAPTURE_INFO expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.pBuffer = g_abAudio;
    expected.dwBytes = 4000;
    expected.llTimeStamp = 0x01D9ABCDEF012345ll;
    expected.dwStatus = CAPTURE_STATUS_NOTICE;
    expected.dwBoard = 18;
    expected.dwChannel = 0x1E;
    EXPECT_EQ(0, std::memcmp(&expected, &info, sizeof(info)));
    EXPECT_TRUE(m_Log.Calls().empty());  // the event method never calls the capture callback
}

struct EMPTY_CASE {
    const char* pszName;
    std::uint32_t dwEmpties;  // empty answers before the record
    bool bRefuse;             // empty by a refused request rather than dwState 3
    int nResult;
    std::size_t nFetches;
};

const EMPTY_CASE EMPTY_CASES[] = {
    {"RecordAtOnce", 0, false, 1, 1},         {"TenEmptiesThenRecord", 10, false, 1, 11},
    {"TenRefusalsThenRecord", 10, true, 1, 11}, {"ElevenEmpties", 11, false, 0, 11},
    {"ElevenRefusals", 11, true, 0, 11},       {"TwentyEmpties", 20, false, 0, 11},
};

class CaptureEmptyFetchTest : public CaptureThreadTest, public ::testing::WithParamInterface<EMPTY_CASE> {};

// Every fetch is followed by a new driver signal, so each empty fetch finds a fresh wait that
// returns at once: the limit, not the (long) time-out, must end the call.
TEST_P(CaptureEmptyFetchTest, ElevenEmptyFetchesEndTheWait)
{
    const EMPTY_CASE& c = GetParam();
    Start(CAPTURE_METHOD_EVENT);
    for (std::uint32_t i = 0; i < c.dwEmpties; ++i) {
        c.bRefuse ? m_Feed.PushRefusal() : m_Feed.PushEmpty();
    }
    m_Feed.Push(Numbered(5));
    m_Feed.ResignalFor(40);
    ASSERT_TRUE(m_pDriver->SignalData());

    AUDIO_CAPTURE_INFO info = Garbage();
    EXPECT_EQ(c.nResult, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_EQ(c.nFetches, GetDataRequests());
    std::uint32_t dwIndex = 0;
    if (c.nResult == 1) {
        EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == 5);
    } else {
        EXPECT_TRUE(IsZero(info));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureEmptyFetchTest, ::testing::ValuesIn(EMPTY_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CaptureThreadTest, TimeoutWithoutSignalFailsWithoutFetching)
{
    Start(CAPTURE_METHOD_EVENT);
    m_Feed.Push(Numbered(1));
    AUDIO_CAPTURE_INFO info = Garbage();
    EXPECT_EQ(0, m_Capture.WaitForData(&info, 0));
    EXPECT_TRUE(IsZero(info));
    EXPECT_EQ(0u, GetDataRequests());
}

// One driver signal for three records: dwMore arms the pending event, so the next calls
// return the following records without any signal (a zero time-out proves it).
TEST_F(CaptureThreadTest, MoreArmsThePendingEvent)
{
    Start(CAPTURE_METHOD_EVENT);
    for (std::uint32_t i = 0; i < 3; ++i) {
        m_Feed.Push(Numbered(i));
    }
    ASSERT_TRUE(m_pDriver->SignalData());
    AUDIO_CAPTURE_INFO info;
    std::uint32_t dwIndex = 0;
    ASSERT_EQ(1, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == 0);
    EXPECT_EQ(1u, info.dwMore);
    for (std::uint32_t i = 1; i < 3; ++i) {
        ASSERT_EQ(1, m_Capture.WaitForData(&info, 0)) << i;
        EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == i);
        EXPECT_EQ(i < 2 ? 1u : 0u, info.dwMore);
    }
    // The last one had dwMore 0: nothing is armed, and the driver is not asked again.
    EXPECT_EQ(0, m_Capture.WaitForData(&info, 0));
    EXPECT_EQ(3u, GetDataRequests());
}

// A stop wakes a blocked wait, which consumes the stop and fails; the next run's first wait
// waits for data again.
TEST_F(CaptureThreadTest, StopWakesABlockedWaitWhichClearsIt)
{
    Start(CAPTURE_METHOD_EVENT);
    AUDIO_CAPTURE_INFO info = Garbage();
    CWatchedCall<int> waiter([&] { return m_Capture.WaitForData(&info, PLAT_INFINITE); });
    // Asleep in its wait, woken by the driver for an empty fetch, and asleep in it again.
    ASSERT_TRUE(waiter.WaitAsleep(1));
    EXPECT_TRUE(m_pDriver->SignalData());
    ASSERT_TRUE(waiter.WaitAsleep(2));
    EXPECT_EQ(1, m_Capture.Stop());
    ASSERT_TRUE(waiter.Returned());
    EXPECT_EQ(0, waiter.Get());
    EXPECT_TRUE(IsZero(info));
    EXPECT_FALSE(IsSignalled(m_Capture.GetStopEvent()));
    EXPECT_EQ(1u, GetDataRequests());

    ASSERT_EQ(1, m_Capture.Run());
    m_Feed.Push(Numbered(7));
    ASSERT_TRUE(m_pDriver->SignalData());
    std::uint32_t dwIndex = 0;
    ASSERT_EQ(1, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == 7);
}

// A stop that no wait consumed must not end the next run's first wait.
TEST_F(CaptureThreadTest, StopWithoutWaiterDoesNotLeakIntoTheNextRun)
{
    Start(CAPTURE_METHOD_EVENT);
    ASSERT_EQ(1, m_Capture.Stop());
    ASSERT_EQ(1, m_Capture.Run());
    m_Feed.Push(Numbered(3));
    ASSERT_TRUE(m_pDriver->SignalData());
    AUDIO_CAPTURE_INFO info;
    std::uint32_t dwIndex = 0;
    ASSERT_EQ(1, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == 3);
}

// End-up closes the events a collector waits on; it must wake it rather than leave it
// blocked for ever.
TEST_F(CaptureThreadTest, EndupWakesABlockedWait)
{
    ASSERT_EQ(1, m_Capture.Setup());
    m_Method.Set(CAPTURE_METHOD_EVENT);
    AUDIO_CAPTURE_INFO info = Garbage();
    CWatchedCall<int> waiter([&] { return m_Capture.WaitForData(&info, PLAT_INFINITE); });
    // Asleep in its wait, woken by the driver for an empty fetch, and asleep in it again.
    ASSERT_TRUE(waiter.WaitAsleep(1));
    EXPECT_TRUE(m_pDriver->SignalData());
    ASSERT_TRUE(waiter.WaitAsleep(2));
    EXPECT_EQ(1, m_Capture.Endup());
    ASSERT_TRUE(waiter.Returned());
    EXPECT_EQ(0, waiter.Get());
    EXPECT_TRUE(IsZero(info));
}

// ---- Event method: fetch-event-data ---------------------------------------------------------

struct FETCH_CASE {
    const char* pszName;
    std::vector<FEED_ENTRY> Answers;
    int nResult;
    std::size_t nFetches;
};

FEED_ENTRY Empty() { return FEED_ENTRY{true, MakeAudio(0, 0, 3)}; }
FEED_ENTRY Refusal() { return FEED_ENTRY{false, {}}; }
FEED_ENTRY Audio(std::uint32_t i) { return FEED_ENTRY{true, Numbered(i)}; }

class CaptureFetchEventDataTest : public CaptureThreadTest, public ::testing::WithParamInterface<FETCH_CASE> {};

TEST_P(CaptureFetchEventDataTest, TriesTwiceAndNeverWaits)
{
    const FETCH_CASE& c = GetParam();
    Start(CAPTURE_METHOD_EVENT);
    for (const FEED_ENTRY& entry : c.Answers) {
        m_Feed.PushEntry(entry);
    }
    AUDIO_CAPTURE_INFO info = Garbage();
    EXPECT_EQ(c.nResult, m_Capture.FetchEventData(&info));
    EXPECT_EQ(c.nFetches, GetDataRequests());
    std::uint32_t dwIndex = 0;
    if (c.nResult == 1) {
        EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == 9);
    } else {
        EXPECT_TRUE(IsZero(info));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureFetchEventDataTest,
                         ::testing::Values(FETCH_CASE{"NothingWaiting", {}, 0, 2},
                                           FETCH_CASE{"RecordAtOnce", {Audio(9)}, 1, 1},
                                           FETCH_CASE{"EmptyThenRecord", {Empty(), Audio(9)}, 1, 2},
                                           FETCH_CASE{"RefusalThenRecord", {Refusal(), Audio(9)}, 1, 2},
                                           FETCH_CASE{"TwoEmptiesThenRecord", {Empty(), Refusal(), Audio(9)}, 0, 2}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Fetch-event-data leaves dwMore to the application: it arms nothing.
TEST_F(CaptureThreadTest, FetchEventDataDoesNotArmThePendingEvent)
{
    Start(CAPTURE_METHOD_EVENT);
    m_Feed.Push(Numbered(0));
    m_Feed.Push(Numbered(1));
    AUDIO_CAPTURE_INFO info;
    ASSERT_EQ(1, m_Capture.FetchEventData(&info));
    EXPECT_EQ(1u, info.dwMore);
    EXPECT_EQ(0, m_Capture.WaitForData(&info, 0));
    EXPECT_EQ(1u, GetDataRequests());
    std::uint32_t dwIndex = 0;
    ASSERT_EQ(1, m_Capture.FetchEventData(&info));
    EXPECT_TRUE(IsNumbered(info, &dwIndex) && dwIndex == 1);
}

// In the callback method the worker owns the records: collecting calls refuse without asking
// the driver (and without running the capture callback on the caller's thread).
TEST_F(CaptureThreadTest, CollectingInTheCallbackMethodIsRefused)
{
    Start(CAPTURE_METHOD_CALLBACK);
    m_Feed.Push(Numbered(0));
    AUDIO_CAPTURE_INFO info = Garbage();
    EXPECT_EQ(0, m_Capture.WaitForData(&info, GENEROUS_MS));
    EXPECT_TRUE(IsZero(info));
    info = Garbage();
    EXPECT_EQ(0, m_Capture.FetchEventData(&info));
    EXPECT_TRUE(IsZero(info));
    EXPECT_EQ(0u, GetDataRequests());
    EXPECT_TRUE(m_Log.Calls().empty());
}

struct COLLECTORS_CASE {
    const char* pszName;
    int nWaiters;   // threads in wait-for-data
    int nFetchers;  // threads in fetch-event-data
};

class CaptureCollectorsTest : public CaptureThreadTest, public ::testing::WithParamInterface<COLLECTORS_CASE> {};

// Several application threads collect one stream: each record reaches exactly one of them,
// whole. With waiters only, one driver signal and the pending event carry the whole stream.
TEST_P(CaptureCollectorsTest, EveryRecordReachesExactlyOneCollector)
{
    constexpr std::uint32_t RECORDS = 3000;
    const COLLECTORS_CASE& c = GetParam();
    const int nThreads = c.nWaiters + c.nFetchers;
    Start(CAPTURE_METHOD_EVENT);
    for (std::uint32_t i = 0; i < RECORDS; ++i) {
        m_Feed.Push(Numbered(i));
    }
    std::atomic<std::uint32_t> dwCollected{0};
    std::vector<std::vector<AUDIO_CAPTURE_INFO>> perThread(static_cast<std::size_t>(nThreads));
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<AUDIO_CAPTURE_INFO>& mine = perThread[static_cast<std::size_t>(t)];
            const bool bWaiter = t < c.nWaiters;
            // The time-out only ends the wait of a waiter that found nothing left (no signal
            // comes once the stream is done); a stream that stalls for good (a lost signal)
            // ends the test within the generous bound instead of hanging it.
            constexpr std::uint32_t IDLE_WAIT_MS = 20;
            std::uint32_t dwIdleWaits = 0;
            while (dwCollected.load() < RECORDS && dwIdleWaits < GENEROUS_MS / IDLE_WAIT_MS) {
                AUDIO_CAPTURE_INFO info;
                const int nResult =
                    bWaiter ? m_Capture.WaitForData(&info, IDLE_WAIT_MS) : m_Capture.FetchEventData(&info);
                if (nResult == 1) {
                    mine.push_back(info);
                    dwCollected.fetch_add(1);
                    dwIdleWaits = 0;
                } else if (!bWaiter) {
                    return;  // every record was queued before the start: the stream is done
                } else {
                    ++dwIdleWaits;
                }
            }
        });
    }
    EXPECT_TRUE(m_pDriver->SignalData());
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<int> seen(RECORDS, 0);
    std::size_t nTotal = 0;
    for (const auto& mine : perThread) {
        for (const AUDIO_CAPTURE_INFO& info : mine) {
            std::uint32_t dwIndex = 0;
            ASSERT_TRUE(IsNumbered(info, &dwIndex)) << "torn record";
            ASSERT_LT(dwIndex, RECORDS);
            ++seen[dwIndex];
            ++nTotal;
        }
    }
    EXPECT_EQ(RECORDS, nTotal);
    EXPECT_EQ(std::vector<int>(RECORDS, 1), seen);
    EXPECT_EQ(0u, m_Feed.Remaining());
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureCollectorsTest,
                         ::testing::Values(COLLECTORS_CASE{"Waiters", 4, 0}, COLLECTORS_CASE{"Fetchers", 0, 4},
                                           COLLECTORS_CASE{"Mixed", 3, 3}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---- Callback method: the worker's drain loop -----------------------------------------------

TEST_F(CaptureThreadTest, WorkerDeliversInDriverOrderOnItsOwnThread)
{
    constexpr std::uint32_t RECORDS = 500;
    Start(CAPTURE_METHOD_CALLBACK);
    for (std::uint32_t i = 0; i < RECORDS; ++i) {
        m_Feed.Push(Numbered(i));
        ASSERT_TRUE(m_pDriver->SignalData());
    }
    ASSERT_TRUE(m_Log.WaitFor(RECORDS));
    ASSERT_EQ(1, m_Capture.Stop());

    const std::vector<CAPTURE_CALL> calls = m_Log.Calls();
    ASSERT_EQ(RECORDS, calls.size());
    const std::uint32_t dwWorker = calls[0].dwThreadId;
    EXPECT_NE(PlatCurrentThreadId(), dwWorker);
    for (std::uint32_t i = 0; i < RECORDS; ++i) {
        const CAPTURE_CALL& call = calls[i];
        EXPECT_EQ(dwWorker, call.dwThreadId);
        EXPECT_EQ(AUD_CHANNEL_ID(i % 4, i % 16), call.dwChannelId);
        EXPECT_EQ(1000 + i, call.Info.dwBytes) << "out of order at " << i;
        EXPECT_EQ(0x01D0000000000000ll + i, call.Info.llTimeStamp);
        // The callback form: board, channel and more are zero even when the driver had more.
        EXPECT_EQ(0u, call.Info.dwBoard);
        EXPECT_EQ(0u, call.Info.dwChannel);
        EXPECT_EQ(0u, call.Info.dwMore);
    }
}

struct DRAIN_CASE {
    const char* pszName;
    std::vector<std::uint32_t> States;
    std::vector<std::uint32_t> Mores;
    std::size_t nStopAtCall;  // the callback of this call (1-based) asks for a stop; 0: none
    std::size_t nCalls;
    std::size_t nFetches;
};

class CaptureDrainTest : public CaptureThreadTest, public ::testing::WithParamInterface<DRAIN_CASE> {
protected:
    static std::int32_t AUDCAP_STDCALL StoppingCapture(std::uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo,
                                                       void* pUserData)
    {
        auto* pThis = static_cast<CaptureDrainTest*>(pUserData);
        pThis->m_Log.Add(dwChannelId, *pInfo);
        if (pThis->m_Log.Calls().size() == pThis->GetParam().nStopAtCall) {
            PlatSetEvent(pThis->m_Capture.GetStopEvent());  // a stop arriving mid-drain
        }
        return 1;
    }
};

// One driver signal: the worker follows dwMore (an undelivered dwState 3 record included) and
// ends at the first record without it, or at a stop noticed between two records.
TEST_P(CaptureDrainTest, FollowsMoreUntilItEndsOrAStop)
{
    const DRAIN_CASE& c = GetParam();
    m_Feed.SetAutoMore(false);  // the case's own dwMore values
    ASSERT_EQ(1, m_Capture.Setup());
    m_Capture.SetCallbacks(nullptr, &CaptureDrainTest::StoppingCapture, nullptr, this);
    ASSERT_EQ(1, m_Capture.Run());
    for (std::size_t i = 0; i < c.States.size(); ++i) {
        m_Feed.Push(MakeAudio(0, static_cast<std::uint32_t>(i), c.States[i], 0, nullptr, 0, c.Mores[i]));
    }
    ASSERT_TRUE(m_pDriver->SignalData());
    ASSERT_TRUE(m_Log.WaitFor(c.nCalls));
    ASSERT_EQ(1, m_Capture.Stop());  // the acknowledgement comes after the drain has ended

    EXPECT_EQ(c.nCalls, m_Log.Calls().size());
    EXPECT_EQ(c.nFetches, GetDataRequests());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureDrainTest,
    ::testing::Values(DRAIN_CASE{"AllFlagged", {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0}, 0, 5, 5},
                      DRAIN_CASE{"EndsAtFirstWithoutMore", {1, 1, 1, 1, 1}, {1, 1, 0, 1, 0}, 0, 3, 3},
                      DRAIN_CASE{"SingleRecord", {1}, {0}, 0, 1, 1},
                      DRAIN_CASE{"NoAudioRecordKeepsDraining", {1, 3, 1}, {1, 1, 0}, 0, 2, 3},
                      DRAIN_CASE{"StopAfterThird", {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0}, 3, 3, 3},
                      DRAIN_CASE{"StopAtLast", {1, 1}, {1, 0}, 2, 2, 2}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CaptureThreadTest, WorkerRestartsTheChannelAndCarriesTheBoardInTheId)
{
    // The restart: the channel disabled, then enabled.
    m_pDriver->Script(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), ANSWER{});
    m_pDriver->Script(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), ANSWER{});
    Start(CAPTURE_METHOD_CALLBACK);
    m_Feed.Push(MakeAudio(17, 0x13, 0, 64, g_abAudio, 42));
    ASSERT_TRUE(m_pDriver->SignalData());
    ASSERT_TRUE(m_Log.WaitFor(1));
    ASSERT_EQ(1, m_Capture.Stop());

    const std::vector<CAPTURE_CALL> calls = m_Log.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((17u << 4) | 3u, calls[0].dwChannelId);
    EXPECT_EQ(CAPTURE_STATUS_RESTARTED, calls[0].Info.dwStatus);
    std::vector<REQUEST> restarts;
    for (const REQUEST& request : m_pDriver->Requests()) {
        if (request.dwCode == AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE)) {
            restarts.push_back(request);
        }
    }
    ASSERT_EQ(2u, restarts.size());
    for (std::uint32_t i = 0; i < 2; ++i) {
        const AUD3_CAPTURE_ENABLE block = {17, 0x13, i};
        EXPECT_EQ(Bytes(&block, sizeof(block)), restarts[i].In);
    }
}

// The capture callback and user value that count are those registered when run was made.
TEST_F(CaptureThreadTest, CallbackChangedDuringARunCountsFromTheNextRun)
{
    CCaptureLog later;
    Start(CAPTURE_METHOD_CALLBACK);
    m_Capture.SetCallbacks(nullptr, &CCaptureLog::LogCapture, nullptr, &later);
    m_Feed.Push(Numbered(0));
    ASSERT_TRUE(m_pDriver->SignalData());
    ASSERT_TRUE(m_Log.WaitFor(1));
    ASSERT_EQ(1, m_Capture.Stop());

    ASSERT_EQ(1, m_Capture.Run());
    m_Feed.Push(Numbered(1));
    ASSERT_TRUE(m_pDriver->SignalData());
    ASSERT_TRUE(later.WaitFor(1));
    ASSERT_EQ(1, m_Capture.Stop());
    EXPECT_EQ(1u, m_Log.Calls().size());
    EXPECT_EQ(1u, later.Calls().size());
}

// ---- Handles ---------------------------------------------------------------------------------

TEST_F(CaptureThreadTest, CyclesInBothMethodsReleaseEveryHandle)
{
    const std::uint32_t dwBaseline = PlatLiveHandleCount();
    for (std::uint32_t dwMethod : {CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT, CAPTURE_METHOD_CALLBACK}) {
        const std::size_t nCallsBefore = m_Log.Calls().size();
        Start(dwMethod);
        m_Feed.Push(Numbered(0));
        m_Feed.Push(Numbered(1));
        ASSERT_TRUE(m_pDriver->SignalData());
        AUDIO_CAPTURE_INFO info;
        if (dwMethod == CAPTURE_METHOD_EVENT) {
            ASSERT_EQ(1, m_Capture.WaitForData(&info, GENEROUS_MS));
            ASSERT_EQ(1, m_Capture.WaitForData(&info, GENEROUS_MS));
            m_Feed.Push(Numbered(2));
            m_Feed.Push(Numbered(3));
            ASSERT_EQ(1, m_Capture.FetchEventData(&info));  // leaves one record queued behind
        } else {
            ASSERT_TRUE(m_Log.WaitFor(nCallsBefore + 2));
        }
        ASSERT_EQ(1, m_Capture.Endup());  // from RUN: stops first
        EXPECT_EQ(dwBaseline, PlatLiveHandleCount());
        EXPECT_EQ(PLAT_NULL_HANDLE, m_Capture.GetDataEvent());
        m_Method.Set(CAPTURE_METHOD_CALLBACK);  // as the device object's end-up does
    }
}

}  // namespace
