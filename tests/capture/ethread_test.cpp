// The event thread component against the scripted driver: set-up checks and failures, the
// registration request, the start / stop / quit / acknowledge handshake, the worker's wait
// priorities, both capture methods, and that end-up leaves no thread and no handle behind.
#include "capture/ethread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_method.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "support/scripted_driver.h"
#include "support/wait_helpers.h"

using namespace audcap_test;

namespace {

constexpr const char* DEVICE_NAME = "\\\\.\\ETHREAD_TEST";
constexpr std::uint32_t EVENT_ID = 12;

constexpr std::uint32_t IOCTL(std::uint32_t c) { return AUD_IOCTL(c); }

// What the worker did, in order, with the thread each entry came from.
class CWorkerLog {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(entry);
        m_Threads.push_back(std::this_thread::get_id());
        m_Changed.notify_all();
    }

    std::vector<std::string> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }

    int Count(const std::string& entry) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return static_cast<int>(std::count(m_Entries.begin(), m_Entries.end(), entry));
    }

    // Entries of this name made after the first entry named after.
    int CountAfter(const std::string& entry, const std::string& after) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = std::find(m_Entries.begin(), m_Entries.end(), after);
        return it == m_Entries.end() ? 0 : static_cast<int>(std::count(it, m_Entries.end(), entry));
    }

    bool WaitForCount(const std::string& entry, int nCount) const
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, GENEROUS, [&] {
            return std::count(m_Entries.begin(), m_Entries.end(), entry) >= nCount;
        });
    }

    bool WaitForCountAfter(const std::string& entry, const std::string& after, int nCount) const
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, GENEROUS, [&] {
            auto it = std::find(m_Entries.begin(), m_Entries.end(), after);
            return it != m_Entries.end() && std::count(it, m_Entries.end(), entry) >= nCount;
        });
    }

    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Threads;
    }

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::vector<std::string> m_Entries;
    std::vector<std::thread::id> m_Threads;
};

// Holds the worker inside one of its hooks until the test opens it.
class CGate {
public:
    void Block()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_bEntered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return m_bOpen; });
    }

    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, GENEROUS, [&] { return m_bEntered; });
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bEntered = false;
    bool m_bOpen = false;
};

std::int32_t AUDCAP_STDCALL OnStartCallback(void* pUserData)
{
    static_cast<CWorkerLog*>(pUserData)->Add("start callback");
    return 1;
}

std::int32_t AUDCAP_STDCALL OnStopCallback(void* pUserData)
{
    static_cast<CWorkerLog*>(pUserData)->Add("stop callback");
    return 1;
}

// Records the worker's hooks; one of them may be held at a gate.
class CTestThread : public CEThread {
public:
    enum class EGate { None, Start, Data, Stop };

    explicit CTestThread(CWorkerLog& log) : m_pLog(&log) { SetName("CTestThread"); }

    void HoldAt(EGate eGate, CGate* pGate)
    {
        m_eGate = eGate;
        m_pGate = pGate;
    }

    PLAT_HANDLE StartEvent() const { return m_hStartEvent; }
    PLAT_HANDLE QuitEvent() const { return m_hQuitEvent; }
    PLAT_HANDLE AckEvent() const { return m_hAckEvent; }
    PLAT_HANDLE Thread() const { return m_hThread; }

protected:
    void OnThreadStart() override
    {
        Record("OnThreadStart");
        CEThread::OnThreadStart();
        Hold(EGate::Start);
    }
    void OnThreadStop() override
    {
        Record("OnThreadStop");
        CEThread::OnThreadStop();
        Hold(EGate::Stop);
    }
    void OnThreadData() override
    {
        Record("OnThreadData");
        Hold(EGate::Data);
    }
    void OnThreadTimeout() override { Record("OnThreadTimeout"); }

private:
    // Marks an entry made off the worker thread, which no expected journal contains.
    void Record(const std::string& entry) { m_pLog->Add(IsWorkerThread() ? entry : entry + " off the worker"); }

    void Hold(EGate eGate)
    {
        if (m_eGate == eGate && m_pGate != nullptr) {
            m_pGate->Block();
        }
    }

    CWorkerLog* m_pLog;
    EGate m_eGate = EGate::None;
    CGate* m_pGate = nullptr;
};

class EThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every set-up registers the data event, every end-up unregisters it.
        m_pDriver->Allow(IOCTL(AUD_CMD_REGISTER_EVENT));
        m_pDriver->Allow(IOCTL(AUD_CMD_UNREGISTER_EVENT));
        m_hDevice = PlatOpenDevice(DEVICE_NAME);
        ASSERT_NE(PLAT_INVALID_HANDLE, m_hDevice);
        m_dwHandlesAtStart = PlatLiveHandleCount();
    }

    void TearDown() override
    {
        EXPECT_EQ(1, m_Thread.Endup());
        EXPECT_EQ(m_dwHandlesAtStart, PlatLiveHandleCount());
        PlatCloseHandle(m_hDevice);
    }

    // As the device object configures its capture thread.
    void Configure(std::uint32_t dwFlags = ETF_DATA_EVENT)
    {
        m_Thread.SetEventId(EVENT_ID);
        m_Thread.SetDevice(m_hDevice);
        m_Thread.SetFlags(dwFlags);
    }

    void SetUpWithCallbacks(std::uint32_t dwFlags = ETF_DATA_EVENT)
    {
        Configure(dwFlags);
        ASSERT_EQ(1, m_Thread.Setup());
        m_Thread.SetCallbacks(OnStartCallback, nullptr, OnStopCallback, &m_Log);
    }

    // The driver's data signal, as the boards' driver gives it.
    void SignalData() { ASSERT_TRUE(m_pDriver->SignalData()); }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver, DEVICE_NAME};
    PLAT_HANDLE m_hDevice = PLAT_INVALID_HANDLE;
    std::uint32_t m_dwHandlesAtStart = 0;
    CWorkerLog m_Log;
    CTestThread m_Thread{m_Log};
};

// ---- Set-up and end-up ----------------------------------------------------------------------

struct CAN_SETUP_CASE {
    const char* pszName;
    std::uint32_t dwFlags;
    std::uint32_t dwEventId;
    bool bDevice;
    std::uint32_t dwAux1;
    std::uint32_t dwAux2;
    int nResult;
};

class EThreadCanSetupTest : public EThreadTest, public ::testing::WithParamInterface<CAN_SETUP_CASE> {};

TEST_P(EThreadCanSetupTest, RefusesBeforeCreatingAnything)
{
    const CAN_SETUP_CASE& c = GetParam();
    m_Thread.SetFlags(c.dwFlags);
    m_Thread.SetEventId(c.dwEventId);
    m_Thread.SetDevice(c.bDevice ? m_hDevice : PLAT_NULL_HANDLE);
    m_Thread.SetAux1(c.dwAux1);
    m_Thread.SetAux2(c.dwAux2);

    EXPECT_EQ(c.nResult, m_Thread.Setup());
    if (c.nResult) {
        EXPECT_EQ(CAP_STATE_SETUP, m_Thread.GetState());
        EXPECT_EQ(m_dwHandlesAtStart + 6, PlatLiveHandleCount());  // five events and the thread
    } else {
        EXPECT_EQ(CAP_STATE_NONE, m_Thread.GetState());
        EXPECT_EQ(m_dwHandlesAtStart, PlatLiveHandleCount());
        EXPECT_TRUE(m_pDriver->Codes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, EThreadCanSetupTest,
    ::testing::Values(CAN_SETUP_CASE{"Defaults", ETF_DEFAULT, EVENT_ID, true, 0, 0, 1},
                      CAN_SETUP_CASE{"AsTheDeviceObject", ETF_DATA_EVENT, EVENT_ID, true, 0, 0, 1},
                      CAN_SETUP_CASE{"NoFlags", 0, EVENT_ID, true, 0, 0, 0},
                      CAN_SETUP_CASE{"NoEventId", ETF_DATA_EVENT, 0, true, 0, 0, 0},
                      CAN_SETUP_CASE{"NoDevice", ETF_DATA_EVENT, EVENT_ID, false, 0, 0, 0},
                      CAN_SETUP_CASE{"AuxIgnoredWithoutCheck", ETF_DATA_EVENT, EVENT_ID, true, 0, 5, 1},
                      CAN_SETUP_CASE{"CheckAuxBothSet", ETF_CHECK_AUX, EVENT_ID, true, 3, 5, 1},
                      CAN_SETUP_CASE{"CheckAuxNoAux1", ETF_CHECK_AUX, EVENT_ID, true, 0, 5, 0},
                      CAN_SETUP_CASE{"CheckAuxNoAux2", ETF_CHECK_AUX | ETF_DATA_EVENT, EVENT_ID, true, 3, 0, 0}),
    [](const ::testing::TestParamInfo<CAN_SETUP_CASE>& param) { return std::string(param.param.pszName); });

TEST_F(EThreadTest, SetupRegistersTheDataEventAndEndupReleasesEverything)
{
    Configure();
    for (int nCycle = 0; nCycle < 3; ++nCycle) {
        m_pDriver->ClearRequests();
        ASSERT_EQ(1, m_Thread.Setup());
        const PLAT_HANDLE hDataEvent = m_Thread.GetDataEvent();
        ASSERT_NE(PLAT_NULL_HANDLE, hDataEvent);
        EXPECT_NE(PLAT_NULL_HANDLE, m_Thread.GetStopEvent());
        EXPECT_EQ(m_dwHandlesAtStart + 6, PlatLiveHandleCount());

        const std::vector<REQUEST> requests = m_pDriver->Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(IOCTL(AUD_CMD_REGISTER_EVENT), requests[0].dwCode);
        EXPECT_EQ(8u, requests[0].dwInSize);
        const std::uint32_t adwExpected[2] = {hDataEvent, EVENT_ID};
        EXPECT_EQ(Bytes(adwExpected, sizeof(adwExpected)), requests[0].In);
        EXPECT_TRUE(requests[0].bOutNull);
        EXPECT_EQ(0u, requests[0].dwOutSize);

        ASSERT_EQ(1, m_Thread.Endup());
        EXPECT_EQ(PLAT_NULL_HANDLE, m_Thread.GetDataEvent());
        EXPECT_EQ(PLAT_NULL_HANDLE, m_Thread.GetStopEvent());
        EXPECT_EQ(m_dwHandlesAtStart, PlatLiveHandleCount()) << "cycle " << nCycle;
        const std::vector<REQUEST> after = m_pDriver->Requests();
        ASSERT_EQ(2u, after.size());
        EXPECT_EQ(IOCTL(AUD_CMD_UNREGISTER_EVENT), after[1].dwCode);
        EXPECT_TRUE(after[1].bInNull);
        EXPECT_EQ(0u, after[1].dwInSize);
        EXPECT_TRUE(after[1].bOutNull);
    }
}

TEST_F(EThreadTest, RefusedRegistrationAndUnregistrationAreIgnored)
{
    m_pDriver->SetDefault(IOCTL(AUD_CMD_REGISTER_EVENT), ANSWER{false, {}, {}});
    m_pDriver->SetDefault(IOCTL(AUD_CMD_UNREGISTER_EVENT), ANSWER{false, {}, {}});
    Configure();
    EXPECT_EQ(1, m_Thread.Setup());
    // A driver that refused the event was never given it to signal.
    EXPECT_FALSE(audcap::SignalEvent(m_Thread.GetDataEvent()));
    EXPECT_EQ(0, m_Thread.RegisterDataEvent());
    EXPECT_EQ(0, m_Thread.UnregisterDataEvent());
    EXPECT_EQ(1, m_Thread.Endup());
    EXPECT_EQ(CAP_STATE_NONE, m_Thread.GetState());
}

// A driver that guesses the library's own handles cannot stop the worker behind the
// component's back (which left it reporting RUN and its stop waiting forever).
TEST_F(EThreadTest, DriverMaySignalOnlyTheRegisteredDataEvent)
{
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_TRUE(m_Log.WaitForCount("start callback", 1));
    for (const PLAT_HANDLE hOwn : {m_Thread.StartEvent(), m_Thread.GetStopEvent(), m_Thread.QuitEvent(),
                                   m_Thread.AckEvent(), m_Thread.Thread()}) {
        EXPECT_FALSE(audcap::SignalEvent(hOwn)) << hOwn;
        EXPECT_FALSE(IsSignalled(hOwn)) << hOwn;
    }
    SignalData();
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadData", 1));
    EXPECT_EQ(0, m_Log.Count("OnThreadStop"));
    ASSERT_EQ(1, m_Thread.Stop());

    const PLAT_HANDLE hData = m_Thread.GetDataEvent();
    EXPECT_EQ(1, m_Thread.UnregisterDataEvent());
    EXPECT_FALSE(audcap::SignalEvent(hData));
    EXPECT_FALSE(IsSignalled(hData));
}

// The handle table is filled so that exactly n more objects can be created: set-up fails at
// the (n+1)-th of data, start, stop, quit and acknowledgement events and the thread, and
// releases what it had created; the worker never starts without its events.
class EThreadSetupFailureTest : public EThreadTest, public ::testing::WithParamInterface<int> {};

TEST_P(EThreadSetupFailureTest, ReleasesWhatWasCreated)
{
    const int nFree = GetParam();
    std::vector<PLAT_HANDLE> filler;
    for (;;) {
        const PLAT_HANDLE hEvent = PlatCreateEvent(1, 0, nullptr);
        if (hEvent == PLAT_NULL_HANDLE) {
            break;
        }
        filler.push_back(hEvent);
    }
    ASSERT_GE(filler.size(), static_cast<std::size_t>(nFree));
    for (int i = 0; i < nFree; ++i) {
        PlatCloseHandle(filler.back());
        filler.pop_back();
    }
    const std::uint32_t dwFilled = PlatLiveHandleCount();
    Configure();
    m_Thread.SetCallbacks(OnStartCallback, nullptr, OnStopCallback, &m_Log);

    const int nResult = m_Thread.Setup();
    if (nFree < 6) {
        EXPECT_EQ(0, nResult);
        EXPECT_EQ(CAP_STATE_NONE, m_Thread.GetState());
        EXPECT_EQ(dwFilled, PlatLiveHandleCount());
        EXPECT_EQ(PLAT_NULL_HANDLE, m_Thread.GetDataEvent());
        for (std::uint32_t dwCode : m_pDriver->Codes()) {
            EXPECT_EQ(IOCTL(AUD_CMD_UNREGISTER_EVENT), dwCode);  // nothing was registered
        }
    } else {
        EXPECT_EQ(1, nResult);
        EXPECT_EQ(1, m_Thread.Endup());
    }
    for (PLAT_HANDLE hEvent : filler) {
        PlatCloseHandle(hEvent);
    }
    // Nothing is left broken: the next set-up works.
    ASSERT_EQ(1, m_Thread.Setup());
}

INSTANTIATE_TEST_SUITE_P(FreeHandles, EThreadSetupFailureTest, ::testing::Values(0, 1, 2, 3, 4, 5, 6));

TEST_F(EThreadTest, DestroyedWhileRunningEndsItsWorker)
{
    {
        CEThread thread;
        thread.SetEventId(EVENT_ID);
        thread.SetDevice(m_hDevice);
        ASSERT_EQ(1, thread.Setup());
        thread.SetCallbacks(OnStartCallback, nullptr, OnStopCallback, &m_Log);
        ASSERT_EQ(1, thread.Run());
        ASSERT_TRUE(m_Log.WaitForCount("start callback", 1));
    }
    EXPECT_EQ(1, m_Log.Count("stop callback"));
    EXPECT_EQ(m_dwHandlesAtStart, PlatLiveHandleCount());
}

// ---- Callback method: the handshake ---------------------------------------------------------

TEST_F(EThreadTest, RunStartsCaptureAndStopAcknowledgesOnTheWorkerThread)
{
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_TRUE(m_Log.WaitForCount("start callback", 1));
    SignalData();
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadData", 1));
    SignalData();
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadData", 2));
    ASSERT_EQ(1, m_Thread.Stop());
    // The acknowledgement comes before the stop hooks, which may still be running.
    ASSERT_TRUE(m_Log.WaitForCount("stop callback", 1));
    EXPECT_EQ((std::vector<std::string>{"OnThreadStart", "start callback", "OnThreadData", "OnThreadData",
                                        "OnThreadStop", "stop callback"}),
              m_Log.Entries());
    EXPECT_FALSE(IsSignalled(m_Thread.AckEvent()));
    EXPECT_FALSE(IsSignalled(m_Thread.GetStopEvent()));

    const std::vector<std::thread::id> threads = m_Log.Threads();
    for (const std::thread::id& id : threads) {
        EXPECT_EQ(threads.front(), id);
    }
    EXPECT_NE(std::this_thread::get_id(), threads.front());
    EXPECT_FALSE(m_Thread.IsWorkerThread());
}

// Run and stop at once, again and again: whether or not the worker saw the start before the
// stop, each run calls the start and the stop callback exactly once.
TEST_F(EThreadTest, RepeatedRunAndStopPairEveryStartWithOneStop)
{
    SetUpWithCallbacks();
    constexpr int CYCLES = 50;
    for (int i = 1; i <= CYCLES; ++i) {
        ASSERT_EQ(1, m_Thread.Run());
        ASSERT_EQ(1, m_Thread.Stop());
        ASSERT_TRUE(m_Log.WaitForCount("stop callback", i)) << i;
        ASSERT_EQ(i, m_Log.Count("start callback"));
    }
    EXPECT_EQ(CYCLES, m_Log.Count("stop callback"));
}

TEST_F(EThreadTest, EndupWhileRunningStopsThenEndsTheWorker)
{
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_TRUE(m_Log.WaitForCount("start callback", 1));
    ASSERT_EQ(1, m_Thread.Endup());
    EXPECT_EQ(1, m_Log.Count("stop callback"));
    EXPECT_EQ(m_dwHandlesAtStart, PlatLiveHandleCount());
    EXPECT_EQ(CAP_STATE_NONE, m_Thread.GetState());
}

TEST_F(EThreadTest, CallbacksRegisteredBeforeSetupAreErased)
{
    Configure();
    m_Thread.SetCallbacks(OnStartCallback, nullptr, OnStopCallback, &m_Log);
    ASSERT_EQ(1, m_Thread.Setup());
    EXPECT_EQ(nullptr, m_Thread.GetUserData());
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_EQ(1, m_Thread.Stop());
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadStop", 1));
    EXPECT_EQ(0, m_Log.Count("start callback"));
    EXPECT_EQ(0, m_Log.Count("stop callback"));

    // Registered after set-up they hold through stop, until end-up.
    m_Thread.SetCallbacks(OnStartCallback, nullptr, OnStopCallback, &m_Log);
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(1, m_Thread.Run());
        ASSERT_EQ(1, m_Thread.Stop());
        ASSERT_TRUE(m_Log.WaitForCount("stop callback", i));
    }
    ASSERT_EQ(1, m_Thread.Endup());
    ASSERT_EQ(1, m_Thread.Setup());
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_EQ(1, m_Thread.Stop());
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadStop", 4));
    EXPECT_EQ(2, m_Log.Count("start callback"));
}

// Without ETF_DATA_EVENT a data signal is consumed and nothing else happens. The proof of
// consumption: two capture waits time out after the signal; the second of them began after
// the signal, so it could only time out once the signal was gone.
TEST_F(EThreadTest, DataEventWithoutTheFlagIsConsumedAndIgnored)
{
    Configure(ETF_DEFAULT);
    m_Thread.SetWaitTimeout(5);
    ASSERT_EQ(1, m_Thread.Setup());
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadStart", 1));
    m_Log.Add("signal");
    SignalData();
    ASSERT_TRUE(m_Log.WaitForCountAfter("OnThreadTimeout", "signal", 2));
    EXPECT_EQ(0, m_Log.Count("OnThreadData"));
    ASSERT_EQ(1, m_Thread.Stop());
}

// ---- Wait priorities ------------------------------------------------------------------------

// The worker is held in a hook while several events are set; its next wait shows which wins.
TEST_F(EThreadTest, StopWinsOverData)
{
    CGate gate;
    m_Thread.HoldAt(CTestThread::EGate::Start, &gate);
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_TRUE(gate.WaitEntered());
    SignalData();
    PlatSetEvent(m_Thread.GetStopEvent());
    gate.Open();

    ASSERT_TRUE(m_Log.WaitForCount("stop callback", 1));
    EXPECT_EQ(0, m_Log.Count("OnThreadData"));
    EXPECT_TRUE(IsSignalled(m_Thread.AckEvent()));
    EXPECT_FALSE(IsSignalled(m_Thread.GetStopEvent()));  // the worker consumed it
    EXPECT_TRUE(IsSignalled(m_Thread.GetDataEvent()));   // still waiting, untouched
    ASSERT_EQ(1, m_Thread.Stop());  // served by the acknowledgement already given
}

TEST_F(EThreadTest, QuitWinsOverStopAndData)
{
    CGate gate;
    m_Thread.HoldAt(CTestThread::EGate::Data, &gate);
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    SignalData();
    ASSERT_TRUE(gate.WaitEntered());
    SignalData();
    PlatSetEvent(m_Thread.GetStopEvent());
    PlatSetEvent(m_Thread.QuitEvent());
    gate.Open();

    ASSERT_EQ(PLAT_WAIT_OBJECT_0, PlatWaitForSingleObject(m_Thread.Thread(), PLAT_INFINITE));
    EXPECT_EQ((std::vector<std::string>{"OnThreadStart", "start callback", "OnThreadData", "OnThreadStop",
                                        "stop callback"}),
              m_Log.Entries());
    EXPECT_FALSE(IsSignalled(m_Thread.QuitEvent()));  // reset as the worker left
    EXPECT_FALSE(IsSignalled(m_Thread.AckEvent()));   // a quit is not acknowledged
    EXPECT_TRUE(IsSignalled(m_Thread.GetStopEvent()));
    EXPECT_TRUE(IsSignalled(m_Thread.GetDataEvent()));
    // No worker is left to acknowledge a stop: end up from SETUP.
    m_Thread.SetState(CAP_STATE_SETUP);
}

TEST_F(EThreadTest, QuitWinsOverStartInTheIdleWait)
{
    CGate gate;
    m_Thread.HoldAt(CTestThread::EGate::Stop, &gate);
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_EQ(1, m_Thread.Stop());  // returns on the acknowledgement; the worker is then held
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_EQ(1, m_Thread.Run());
    PlatSetEvent(m_Thread.QuitEvent());
    gate.Open();

    ASSERT_EQ(PLAT_WAIT_OBJECT_0, PlatWaitForSingleObject(m_Thread.Thread(), PLAT_INFINITE));
    EXPECT_EQ(1, m_Log.Count("start callback"));
    EXPECT_FALSE(IsSignalled(m_Thread.QuitEvent()));
    m_Thread.SetState(CAP_STATE_SETUP);
}

// ---- A worker that does not answer -----------------------------------------------------------

// Held in its data hook, the worker does not acknowledge the stop within the bound: the stop is
// completed without it, and the worker, once let go, leaves without another hook.
TEST_F(EThreadTest, StopGivesUpAWorkerThatDoesNotAcknowledge)
{
    CGate gate;
    m_Thread.HoldAt(CTestThread::EGate::Data, &gate);
    m_Thread.SetAnswerTimeout(20);
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    SignalData();
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_EQ(1, m_Thread.Stop());
    EXPECT_EQ(CAP_STATE_SETUP, m_Thread.GetState());
    EXPECT_TRUE(m_Thread.IsWorkerLost());
    EXPECT_EQ(PLAT_NULL_HANDLE, m_Thread.GetDataEvent());
    EXPECT_EQ(0, m_Thread.Run()) << "no worker to run with";

    gate.Open();
    ASSERT_EQ(PLAT_WAIT_OBJECT_0, PlatWaitForSingleObject(m_Thread.Thread(), PLAT_INFINITE));
    EXPECT_EQ((std::vector<std::string>{"OnThreadStart", "start callback", "OnThreadData"}), m_Log.Entries());
    ASSERT_EQ(1, m_Thread.Endup());
    EXPECT_FALSE(m_Thread.IsWorkerLost()) << "released by the end-up once it had ended";
}

// Held in its stop hook, the worker does not end within the bound: the end-up leaves its thread
// and events open for it, set-up is refused while it runs, and the next set-up after it has
// ended releases them.
TEST_F(EThreadTest, EndupGivesUpAWorkerThatDoesNotEndAndSetupReleasesItOnceEnded)
{
    CGate gate;
    m_Thread.HoldAt(CTestThread::EGate::Stop, &gate);
    m_Thread.SetAnswerTimeout(20);
    SetUpWithCallbacks();
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_EQ(1, m_Thread.Stop());  // acknowledged before the stop hook, which is then held
    ASSERT_TRUE(gate.WaitEntered());
    const PLAT_HANDLE hThread = m_Thread.Thread();
    ASSERT_EQ(1, m_Thread.Endup());
    EXPECT_EQ(CAP_STATE_NONE, m_Thread.GetState());
    EXPECT_TRUE(m_Thread.IsWorkerLost());
    EXPECT_EQ(m_dwHandlesAtStart + 6, PlatLiveHandleCount()) << "its thread and five events stay open";
    EXPECT_EQ(0, m_Thread.Setup());

    gate.Open();
    ASSERT_EQ(PLAT_WAIT_OBJECT_0, PlatWaitForSingleObject(hThread, PLAT_INFINITE));
    m_Thread.HoldAt(CTestThread::EGate::None, nullptr);  // the next worker passes freely
    ASSERT_EQ(1, m_Thread.Setup());
    EXPECT_FALSE(m_Thread.IsWorkerLost());
    EXPECT_EQ(m_dwHandlesAtStart + 6, PlatLiveHandleCount()) << "the old worker's handles were closed";
    EXPECT_EQ(1, m_Log.Count("OnThreadStop"));
    m_Thread.SetCallbacks(OnStartCallback, nullptr, OnStopCallback, &m_Log);
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_EQ(1, m_Thread.Stop());
    ASSERT_TRUE(m_Log.WaitForCount("stop callback", 2));
}

// ---- Event method ---------------------------------------------------------------------------

class EThreadEventMethodTest : public EThreadTest {
protected:
    void SetUp() override
    {
        EThreadTest::SetUp();
        m_Thread.SetCaptureMethodSource(&m_Method);
    }

    void TearDown() override
    {
        EThreadTest::TearDown();
        m_Thread.SetCaptureMethodSource(nullptr);
    }

    CCaptureMethod m_Method;
};

TEST_F(EThreadEventMethodTest, WorkerAcknowledgesTheStartAndStaysIdle)
{
    SetUpWithCallbacks();
    m_Method.Set(CAPTURE_METHOD_EVENT);
    ASSERT_EQ(1, m_Thread.Run());
    SignalData();
    // Returns once the worker has handled the start: that acknowledgement serves the stop.
    ASSERT_EQ(1, m_Thread.Stop());
    EXPECT_TRUE(m_Log.Entries().empty());
    EXPECT_TRUE(IsSignalled(m_Thread.GetDataEvent()));  // left to the application
    EXPECT_FALSE(IsSignalled(m_Thread.AckEvent()));
    // Nobody waited for data, so the stop is still set...
    EXPECT_TRUE(IsSignalled(m_Thread.GetStopEvent()));
    ASSERT_EQ(1, m_Thread.Run());
    // ...until the next run clears it.
    EXPECT_FALSE(IsSignalled(m_Thread.GetStopEvent()));
    ASSERT_EQ(1, m_Thread.Stop());
    EXPECT_TRUE(m_Log.Entries().empty());
}

// A stop left over from the event method must not end the first wait of a callback run.
TEST_F(EThreadEventMethodTest, LeftOverStopDoesNotEndTheNextCallbackRun)
{
    SetUpWithCallbacks();
    m_Method.Set(CAPTURE_METHOD_EVENT);
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_EQ(1, m_Thread.Stop());
    ASSERT_TRUE(IsSignalled(m_Thread.GetStopEvent()));

    m_Method.Set(CAPTURE_METHOD_CALLBACK);
    ASSERT_EQ(1, m_Thread.Run());
    ASSERT_TRUE(m_Log.WaitForCount("start callback", 1));
    SignalData();
    ASSERT_TRUE(m_Log.WaitForCount("OnThreadData", 1));
    EXPECT_EQ(0, m_Log.Count("OnThreadStop"));
    ASSERT_EQ(1, m_Thread.Stop());
    ASSERT_TRUE(m_Log.WaitForCount("stop callback", 1));
}

}  // namespace
