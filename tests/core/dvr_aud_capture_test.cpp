// The device object's capture thread: its wiring into set-up, run, stop and end-up, and the
// four capture commands.
#include "core/dvr_aud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "errors/error_manager.h"
#include "errors/error_report.h"
#include "platform/handles.h"
#include "support/scripted_driver.h"
#include "support/wait_helpers.h"

using namespace audcap_test;

namespace {

// The scripted driver logs commands wrapped by AUD_IOCTL, while Control takes the bare command, so
// the bare form is sent and the wrapped form is expected.
constexpr std::uint32_t IOCTL(std::uint32_t c) { return AUD_IOCTL(c); }

// Gives each test its own error manager, scripted driver and device object. m_Dvr is built before
// the constructor body swaps g_pErrorManager and destroyed after the destructor has restored it,
// so the saved manager is the installed one during both.
class DvrAudCaptureTest : public ::testing::Test {
protected:
    DvrAudCaptureTest() : m_pSaved(g_pErrorManager)
    {
        g_pErrorManager = &m_Manager;
        m_pDriver->AllowLifecycle();
    }
    ~DvrAudCaptureTest() override { g_pErrorManager = m_pSaved; }

    int Command(std::uint32_t dwCommand) { return m_Dvr.Control(dwCommand, nullptr, 0, nullptr, 0, nullptr); }

    // Serves GET_DATA from a list of records; an empty list answers failure.
    void ServeRecords(std::vector<DRIVER_AUDIO_DATA> records)
    {
        // The handler outlives this call, so the list and its mutex are shared with it rather than
        // captured by reference. The lock is needed because records are fetched by the worker
        // under the callback method and by the test's own thread under the event method.
        auto pRecords = std::make_shared<std::vector<DRIVER_AUDIO_DATA>>(std::move(records));
        auto pMutex = std::make_shared<std::mutex>();
        m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA),
                              [pRecords, pMutex](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
                                  std::lock_guard<std::mutex> lock(*pMutex);
                                  *pdwReturned = 0;
                                  if (pRecords->empty()) return false;
                                  // Copied out first, since erasing the front element would
                                  // invalidate a reference to it.
                                  const DRIVER_AUDIO_DATA record = pRecords->front();
                                  pRecords->erase(pRecords->begin());
                                  return ReplyAudio(request, record, pOut, pdwReturned);
                              });
    }

    // In the lists below dwMore is 1 on each record that has another behind it and 0 on the last.
    static DRIVER_AUDIO_DATA Record(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwMore)
    {
        return MakeAudio(dwBoard, dwChannel, 1, 4000, nullptr, 0, dwMore);
    }

    // Keeps the driver's order but drops the error queries, so that a test can compare an exact
    // command sequence whether or not a failure was looked up in between.
    std::vector<std::uint32_t> DriverCodes() const
    {
        std::vector<std::uint32_t> codes;
        for (std::uint32_t code : m_pDriver->Codes()) {
            if (code != IOCTL(AUD_CMD_GET_ERROR)) codes.push_back(code);
        }
        return codes;
    }

    CErrorManager m_Manager{ERR_SOURCE_DLL};
    CErrorManagerBase* m_pSaved;
    // Must stay ahead of m_Device, whose initialiser uses it.
    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
    CDvrAud m_Dvr;
};

TEST_F(DvrAudCaptureTest, SetupAndEndupRegisterAndUnregisterTheDataEvent)
{
    // Counted before set-up, so everything set-up opens has to be closed again for the last check
    // to hold.
    const std::uint32_t dwHandles = PlatLiveHandleCount();
    ASSERT_EQ(1, Command(AUD_CMD_SETUP));
    const auto requests = m_pDriver->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(IOCTL(AUD_CMD_SETUP), requests[0].dwCode);
    EXPECT_EQ(IOCTL(AUD_CMD_REGISTER_EVENT), requests[1].dwCode);
    ASSERT_EQ(8u, requests[1].In.size());
    std::uint32_t words[2];
    // The request was logged as raw bytes: the first word is the event handle, the second the
    // event id.
    std::memcpy(words, requests[1].In.data(), 8);
    EXPECT_NE(0u, words[0]);
    EXPECT_EQ(12u, words[1]) << "event id";

    PLAT_HANDLE hEvent = 0;
    std::uint32_t dwReturned = 0;
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_EVENT_HANDLE, nullptr, 0, &hEvent, 4, &dwReturned));
    EXPECT_EQ(words[0], hEvent) << "the application gets the registered event itself";
    EXPECT_EQ(4u, dwReturned);

    // Drops the set-up requests, so the list compared below starts with the end-up. The event is
    // unregistered before the driver itself is ended, the reverse of the set-up order.
    m_pDriver->ClearRequests();
    ASSERT_EQ(1, Command(AUD_CMD_ENDUP));
    EXPECT_EQ((std::vector<std::uint32_t>{IOCTL(AUD_CMD_UNREGISTER_EVENT), IOCTL(AUD_CMD_ENDUP)}), DriverCodes());
    EXPECT_EQ(dwHandles, PlatLiveHandleCount()) << "events, worker and device all released";
}

TEST_F(DvrAudCaptureTest, EventHandleBeforeSetupIsRefusedWithAZeroWord)
{
    // Starts non-zero so that the zero found afterwards proves the refused command wrote to the
    // buffer.
    PLAT_HANDLE hEvent = 0xFFFF;
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_GET_EVENT_HANDLE, nullptr, 0, &hEvent, 4, nullptr));
    EXPECT_EQ(0u, hEvent);
    ERROR_RECORD record;
    EXPECT_EQ(0, m_Manager.PopRecord(&record)) << "no record of its own";
}

TEST_F(DvrAudCaptureTest, WaitAudioWritesItsReturnedSizeBeforeCheckingTheRequest)
{
    AUDIO_CAPTURE_INFO info{};
    std::uint32_t dwReturned = 0;
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_QUERY_WAIT_AUDIO, nullptr, 0, &info, sizeof(info), &dwReturned));
    EXPECT_EQ(sizeof(AUDIO_CAPTURE_INFO), dwReturned);
    ERROR_RECORD record;
    ASSERT_EQ(1, m_Manager.PopRecord(&record));
    EXPECT_STREQ("In_Buffer NULL", record.szMessage);

    const AUD3_WAIT_REQUEST request{30};
    // One byte short of the request, while the output size is right, so only the input check can
    // refuse. The next call turns this round: 4 bytes in, output one byte short.
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, 3, &info, sizeof(info), &dwReturned));
    ASSERT_EQ(1, m_Manager.PopRecord(&record));
    EXPECT_STREQ("Check_InSize invalied", record.szMessage);
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, 4, &info, sizeof(info) - 1, &dwReturned));
    ASSERT_EQ(1, m_Manager.PopRecord(&record));
    EXPECT_STREQ("Check_OutSize invalied", record.szMessage);
    // dwReturned is not reset between the calls and held the full size after the first, so this
    // zero was written by a later refusal.
    EXPECT_EQ(0u, dwReturned);
}

TEST_F(DvrAudCaptureTest, OnlyGetEventDataLeavesTheRingAlone)
{
    ASSERT_EQ(1, Command(AUD_CMD_SETUP));
    ServeRecords({});
    struct CASE {
        std::uint32_t dwCommand;
        bool bClears;
    };
    const AUD3_WAIT_REQUEST request{0};
    const AUD3_CALLBACKS callbacks{nullptr, nullptr, nullptr, nullptr, 0};
    for (const CASE c : {CASE{AUD_CMD_GET_EVENT_DATA, false}, CASE{AUD_CMD_QUERY_WAIT_AUDIO, true},
                         CASE{AUD_CMD_SET_CALLBACKS, true}, CASE{AUD_CMD_GET_EVENT_HANDLE, true}}) {
        SCOPED_TRACE(c.dwCommand);
        m_Manager.Clear();
        // Planted by hand as the marker: whether it can still be popped after the command shows if
        // the command cleared the ring.
        m_Manager.Report(0x40000600u, 0, "earlier", nullptr);
        AUDIO_CAPTURE_INFO info{};
        const void* pIn = c.dwCommand == AUD_CMD_SET_CALLBACKS ? static_cast<const void*>(&callbacks) : &request;
        m_Dvr.Control(c.dwCommand, pIn, sizeof(callbacks), &info, sizeof(info), nullptr);
        ERROR_RECORD record;
        bool bFound = false;
        // The command may have added records of its own, so the whole ring is searched for the
        // marker instead of being expected empty.
        while (m_Manager.PopRecord(&record)) {
            bFound = bFound || std::strcmp(record.szMessage, "earlier") == 0;
        }
        EXPECT_EQ(!c.bClears, bFound);
    }
}

// Counts capture callbacks, and can hold the worker inside one until released.
struct CAPTURE_PROBE {
    // Guards what OnCapture shares with the test. The two counters are atomic because OnStart and
    // OnStop do not take this lock.
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<std::uint32_t> ChannelIds;
    std::thread::id Worker;
    bool bHold = false;
    bool bInside = false;
    std::atomic<int> nStarts{0};
    std::atomic<int> nStops{0};
};

std::int32_t AUDCAP_STDCALL OnStart(void* pUser)
{
    ++static_cast<CAPTURE_PROBE*>(pUser)->nStarts;
    return 1;
}

std::int32_t AUDCAP_STDCALL OnStop(void* pUser)
{
    ++static_cast<CAPTURE_PROBE*>(pUser)->nStops;
    return 1;
}

std::int32_t AUDCAP_STDCALL OnCapture(std::uint32_t dwChannelId, AUDIO_CAPTURE_INFO*, void* pUser)
{
    auto* pProbe = static_cast<CAPTURE_PROBE*>(pUser);
    std::unique_lock<std::mutex> lock(pProbe->Mutex);
    pProbe->ChannelIds.push_back(dwChannelId);
    pProbe->Worker = std::this_thread::get_id();
    pProbe->bInside = true;
    pProbe->Changed.notify_all();
    // Waiting releases the mutex, so the test can inspect the probe and clear bHold while the
    // worker stands here. With bHold false the wait returns at once.
    pProbe->Changed.wait(lock, [&] { return !pProbe->bHold; });
    pProbe->bInside = false;
    return 1;
}

TEST_F(DvrAudCaptureTest, CallbacksOfTheWrongTypeAreIgnoredWithoutARecord)
{
    ASSERT_EQ(1, Command(AUD_CMD_SETUP));
    CAPTURE_PROBE probe;
    // The last field is 0 instead of CMN5_CAPTURE_CALLBACK_ONCAPTURE; the rest would be usable.
    const AUD3_CALLBACKS wrong{OnStart, OnCapture, OnStop, &probe, 0};
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SET_CALLBACKS, &wrong, sizeof(wrong), nullptr, 0, nullptr));
    ERROR_RECORD record;
    EXPECT_EQ(0, m_Manager.PopRecord(&record));
    // The worker handles a start before it acknowledges the stop, so a stored OnStart would have
    // been counted by the time the stop returns.
    ASSERT_EQ(1, Command(AUD_CMD_RUN));
    ASSERT_EQ(1, Command(AUD_CMD_STOP));
    EXPECT_EQ(0, probe.nStarts.load()) << "nothing was stored";
}

TEST_F(DvrAudCaptureTest, CapturedRecordsReachTheCallbackOnTheWorkerInDriverOrder)
{
    ASSERT_EQ(1, Command(AUD_CMD_SETUP));
    CAPTURE_PROBE probe;
    const AUD3_CALLBACKS callbacks{OnStart, OnCapture, OnStop, &probe, CMN5_CAPTURE_CALLBACK_ONCAPTURE};
    // Has to follow set-up, which erases callbacks registered earlier.
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_SET_CALLBACKS, &callbacks, sizeof(callbacks), nullptr, 0, nullptr));
    ServeRecords({Record(0, 1, 1), Record(1, 3, 1), Record(3, 15, 0)});
    ASSERT_EQ(1, Command(AUD_CMD_RUN));
    // One signal has to bring in all three records.
    ASSERT_TRUE(m_pDriver->SignalData());
    {
        std::unique_lock<std::mutex> lock(probe.Mutex);
        ASSERT_TRUE(probe.Changed.wait_for(lock, GENEROUS, [&] { return probe.ChannelIds.size() == 3; }));
        EXPECT_NE(std::this_thread::get_id(), probe.Worker);
    }
    // The id holds the board in its high four bits and the channel in the low four: board 1,
    // channel 3 gives 0x13, and board 3, channel 15 gives 0x3F.
    EXPECT_EQ((std::vector<std::uint32_t>{0x01, 0x13, 0x3F}), probe.ChannelIds);
    // Ends up without a separate stop. A stop can return while the stop hook is still running, so
    // nStops is read only after the end-up, which also waits for the worker to end.
    ASSERT_EQ(1, Command(AUD_CMD_ENDUP));
    EXPECT_EQ(1, probe.nStarts.load());
    EXPECT_EQ(1, probe.nStops.load());
}

TEST_F(DvrAudCaptureTest, EndupWhileRunningStopsTheWorkerBeforeTheDriver)
{
    ASSERT_EQ(1, Command(AUD_CMD_SETUP));
    CAPTURE_PROBE probe;
    probe.bHold = true;
    const AUD3_CALLBACKS callbacks{nullptr, OnCapture, nullptr, &probe, CMN5_CAPTURE_CALLBACK_ONCAPTURE};
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_SET_CALLBACKS, &callbacks, sizeof(callbacks), nullptr, 0, nullptr));
    // With dwMore 0 the worker has no reason to fetch again once released; another GET_DATA would
    // show up in the final list.
    ServeRecords({Record(0, 0, 0)});
    ASSERT_EQ(1, Command(AUD_CMD_RUN));
    ASSERT_TRUE(m_pDriver->SignalData());
    {
        std::unique_lock<std::mutex> lock(probe.Mutex);
        // Without this wait the end-up could be acknowledged before the worker ever entered the
        // callback, and nothing would be held.
        ASSERT_TRUE(probe.Changed.wait_for(lock, GENEROUS, [&] { return probe.bInside; }));
    }
    m_pDriver->ClearRequests();
    // The worker is held inside the callback: the end-up falls asleep waiting for its
    // acknowledgement, and the driver has seen no stop. The unregistration comes later still.
    CWatchedCall<int> endup([&] { return Command(AUD_CMD_ENDUP); });
    const bool bAsleep = endup.WaitAsleep();
    {
        std::lock_guard<std::mutex> lock(probe.Mutex);
        // These checks are non-fatal on purpose: leaving the test here would keep bHold set, with
        // the worker and the end-up both still waiting.
        EXPECT_TRUE(bAsleep) << "the end-up did not wait for the worker";
        EXPECT_TRUE(probe.bInside);
        EXPECT_TRUE(DriverCodes().empty());
        // Cleared under the lock, so the change cannot fall between the worker's test of the flag
        // and its going to sleep, where the notification would be missed.
        probe.bHold = false;
    }
    probe.Changed.notify_all();
    ASSERT_TRUE(endup.Returned());
    EXPECT_EQ(1, endup.Get());
    EXPECT_EQ((std::vector<std::uint32_t>{IOCTL(AUD_CMD_STOP), IOCTL(AUD_CMD_UNREGISTER_EVENT), IOCTL(AUD_CMD_ENDUP)}),
              DriverCodes());
}

TEST_F(DvrAudCaptureTest, TheEventMethodCollectsWithWaitAndFetch)
{
    ASSERT_EQ(1, Command(AUD_CMD_SETUP));
    // Chosen before the run, so the worker stays idle and leaves the data event to the waits
    // below.
    m_Dvr.SetCaptureMethod(CAPTURE_METHOD_EVENT);
    ServeRecords({Record(2, 5, 1), Record(2, 6, 0)});
    ASSERT_EQ(1, Command(AUD_CMD_RUN));
    ASSERT_TRUE(m_pDriver->SignalData());
    const AUD3_WAIT_REQUEST request{GENEROUS_MS};
    AUDIO_CAPTURE_INFO info{};
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), &info, sizeof(info), nullptr));
    EXPECT_EQ(2u, info.dwBoard);
    EXPECT_EQ(5u, info.dwChannel);
    EXPECT_EQ(1u, info.dwMore);
    // dwMore armed the pending event: no driver signal needed for the next record.
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), &info, sizeof(info), nullptr));
    EXPECT_EQ(6u, info.dwChannel);
    std::uint32_t dwReturned = 0;
    // Both records are used up, so the driver refuses. The command still reports the full size and
    // clears info, which held channel 6 from the wait before.
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_GET_EVENT_DATA, nullptr, 0, &info, sizeof(info), &dwReturned));
    EXPECT_EQ(sizeof(info), dwReturned);
    const AUDIO_CAPTURE_INFO zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof(info)));
    ASSERT_EQ(1, Command(AUD_CMD_ENDUP));
}

TEST_F(DvrAudCaptureTest, RepeatedCyclesLeaveNoHandleBehind)
{
    const std::uint32_t dwHandles = PlatLiveHandleCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(1, Command(AUD_CMD_SETUP));
        ASSERT_EQ(1, Command(AUD_CMD_RUN));
        // Even rounds end up straight from running, so the end-up below finds the object already
        // ended and must still return 1. Odd rounds stop first.
        ASSERT_EQ(1, Command(i % 2 ? AUD_CMD_STOP : AUD_CMD_ENDUP));
        ASSERT_EQ(1, Command(AUD_CMD_ENDUP));
    }
    EXPECT_EQ(dwHandles, PlatLiveHandleCount());
}

}  // namespace
