// Callbacks that call back into the library: a stop or end-up on another thread must not
// deadlock with them, and the calls that would wait for the capture worker are refused on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "platform/handles.h"
#include "support/hang_guard.h"
#include "support/wait_helpers.h"

using namespace audcap_api_test;
using audcap_test::CWatchedCall;
using audcap_test::RunGuarded;

namespace {

// One record per data event: board 1, channel 3, state 1 (audio), nothing more.
void AnswerOneRecord(CScriptedDriver& driver)
{
    // The handler stays installed and gives this same record to every request, so a callback
    // driven by it must cope with being called more than once.
    driver.SetHandler(IOCTL(AUD_CMD_GET_DATA), [](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        return ReplyAudio(request, MakeAudio(1, 3, 1, 64), pOut, pdwReturned);
    });
}

// Handshake between the worker and the test thread: the callback sets InCallback, waits for
// StopStarted, calls the library and then sets CallbackDone. The two result fields are plain
// variables, so the test may read them only after waiting for CallbackDone, which orders the
// worker's writes before the reads.
struct CALLBACK_CONTEXT {
    std::promise<void> InCallback;
    std::shared_future<void> StopStarted;
    std::promise<void> CallbackDone;
    std::atomic<int> nCalls{0};
    int32_t nGetGainResult = -1;
    std::uint32_t dwGain = 0;
};

int32_t AUDCAP_STDCALL OnCaptureCallingBack(uint32_t, AUDIO_CAPTURE_INFO*, void* pUserData)
{
    auto* pContext = static_cast<CALLBACK_CONTEXT*>(pUserData);
    // Only the first call takes part in the handshake. A second set_value on either promise would
    // throw std::future_error on the worker.
    if (pContext->nCalls++ != 0) {
        return 1;
    }
    pContext->InCallback.set_value();
    // Keeps the callback running until the other thread is about to stop, so that the call below
    // overlaps with that stop.
    pContext->StopStarted.wait();
    pContext->nGetGainResult = Aud3GetGain(0, 2, &pContext->dwGain);
    pContext->CallbackDone.set_value();
    return 1;
}

TEST_F(ApiTest, CaptureCallbackCallingBackDuringAStopOnAnotherThreadFinishes)
{
    AnswerOneRecord(*m_pDriver);
    // The fourth word, 77, is the gain that the callback's Aud3GetGain is expected to hand back in
    // dwGain.
    std::vector<std::uint8_t> gain = Words({2, 0, 2, 77, 0, 0, 0, 0, 0});
    m_pDriver->SetDefault(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{true, gain, std::nullopt});
    CALLBACK_CONTEXT context;
    std::promise<void> stopStarted;
    // The future must be in place before the run starts, because the worker waits on it in its
    // first callback.
    context.StopStarted = stopStarted.get_future().share();
    ASSERT_NE(0, Aud3Setup());
    // Registration follows the set-up because a set-up forgets the callbacks registered before it.
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, OnCaptureCallingBack, nullptr, &context));
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    // Without this wait the stop could finish before any callback had begun, and the two would
    // never overlap.
    context.InCallback.get_future().wait();

    int32_t nStop = -1;
    RunGuarded("Aud3Stop while a capture callback calls Aud3GetGain", [&] {
        // The stop asks the worker to stop while the callback still runs; the callback then
        // needs the API lock.
        std::thread stopper([&] {
            // Set before the call, not after it: the stop may wait for the worker, which itself
            // waits for this promise. It says only that the stop is about to start, so either
            // thread may reach the API lock first.
            stopStarted.set_value();
            nStop = Aud3Stop();
        });
        stopper.join();
    });
    EXPECT_NE(0, nStop);
    // The callback writes into context, which lives on this stack frame, so its end is awaited
    // before the results are read.
    context.CallbackDone.get_future().wait();
    EXPECT_NE(0, context.nGetGainResult);
    EXPECT_EQ(77u, context.dwGain);
}

struct STOP_CONTEXT {
    std::atomic<int32_t> nResult{-1};
    std::uint32_t dwGain = 0;
};

// Runs on the worker while the end-up is in progress; its Aud3GetGain can finish only if the
// end-up does not hold the API lock while it waits.
int32_t AUDCAP_STDCALL OnStopCallingBack(void* pUserData)
{
    auto* pContext = static_cast<STOP_CONTEXT*>(pUserData);
    pContext->nResult = Aud3GetGain(0, 1, &pContext->dwGain);
    return 1;
}

TEST_F(ApiTest, StopCallbackCallingBackDuringAnEndupFinishes)
{
    // End-up waits for the worker to end, and the worker runs the stop callback first.
    STOP_CONTEXT context;
    ExpectAccepted(AUD_CMD_GET_PROPERTY);  // the stop callback's Aud3GetGain
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, nullptr, OnStopCallingBack, &context));
    ASSERT_NE(0, Aud3Run());
    int32_t nEndup = -1;
    // There is no Aud3Stop first: the end-up is made from the running state and has to bring the
    // worker to its end by itself.
    RunGuarded("Aud3Endup while the stop callback calls Aud3GetGain", [&] { nEndup = Aud3Endup(); });
    EXPECT_NE(0, nEndup);
    EXPECT_NE(0, context.nResult.load());
}

// A global count, because this callback is registered with a null user value. It outlives a test,
// so the test sets it to zero before use.
std::atomic<int> g_nEarlyCaptures{0};

int32_t AUDCAP_STDCALL CountEarlyCapture(uint32_t, AUDIO_CAPTURE_INFO*, void*)
{
    ++g_nEarlyCaptures;
    return 1;
}

// Shows that the record was fetched and the stop acknowledged, yet the early callback was not
// called. A count of zero alone could also mean that no data had arrived.
TEST_F(ApiTest, CallbacksRegisteredBeforeSetupAreForgottenBySetup)
{
    AnswerOneRecord(*m_pDriver);
    std::promise<void> fetched;
    std::atomic<bool> bFetched{false};
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [&](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        // The exchange returns false only to the first request, so the promise is set once however
        // many requests follow.
        if (!bFetched.exchange(true)) {
            fetched.set_value();
        }
        return ReplyAudio(request, MakeAudio(0, 0, 1), pOut, pdwReturned);
    });
    g_nEarlyCaptures = 0;
    // Registering before the set-up still reports success; the registration is lost only when the
    // set-up runs.
    EXPECT_EQ(1, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, CountEarlyCapture, nullptr, nullptr));
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    RunGuarded("the worker's fetch", [&] { fetched.get_future().wait(); });
    // The stop is acknowledged only after the delivery of the fetched record.
    ASSERT_NE(0, Aud3Stop());
    EXPECT_EQ(0, g_nEarlyCaptures.load());
}

// ---- A stop and a wait for data ----------------------------------------------------------

// A wait sent straight to the command entry is woken by a stop from another thread at once;
// only Aud3QueryWaitAudio keeps a stop waiting until it returns.
TEST_F(ApiTest, StopWakesAWaitForDataSentThroughTheCommandEntryAtOnce)
{
    constexpr std::uint32_t WAIT_MS = 10000;
    // Far below the wait's own time-out, and far above what a wake-up takes on a loaded machine.
    constexpr auto WOKEN_WITHIN = std::chrono::milliseconds(WAIT_MS / 2);
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT));
    ASSERT_NE(0, Aud3Run());
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0xA5, sizeof(info));
    CWatchedCall<int32_t> wait([&] {
        const AUD3_WAIT_REQUEST request = {WAIT_MS};
        return Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), &info, sizeof(info), nullptr);
    });
    ASSERT_TRUE(wait.WaitAsleep()) << "the wait for data does not wait";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(0, Aud3Stop());
    ASSERT_TRUE(wait.Returned());
    EXPECT_LT(std::chrono::steady_clock::now() - start, WOKEN_WITHIN) << "the stop waited for the wait's time-out";
    EXPECT_EQ(0, wait.Get());
    const AUDIO_CAPTURE_INFO zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof(info))) << "a woken wait hands out no record";
    EXPECT_EQ(CAP_STATE_SETUP, g_DvrAud.GetState());
}

// ---- Calls refused on the worker ---------------------------------------------------------

struct REFUSAL {
    const char* pszCall;
    // Differs from pszCall when a call is a wrapper: Aud5Stop is expected to be refused under the
    // name Aud3Stop.
    const char* pszFunction;  // the function that refuses
    std::function<int32_t()> call;
};

// The capture-less lambdas of the table read this pointer when they are called, so the test must
// create the interface before the run starts.
IAud5Api* g_pInterface = nullptr;
AUDIO_CAPTURE_INFO g_Info;
const AUD3_WAIT_REQUEST g_Wait = {30};

// For commands sent with neither input nor output; the wait command in the table passes its own
// blocks instead.
int32_t Direct(std::uint32_t dwCommand) { return Aud3Control(dwCommand, nullptr, 0, nullptr, 0, nullptr); }

// Wrappers are refused by the Aud3 function they lead to, while commands sent directly are refused
// by Aud3Control. Results are matched to these rows by index, so the worker must go through the
// table in order and store one result for each row.
const REFUSAL REFUSALS[] = {
    {"Aud3Stop", "Aud3Stop", [] { return Aud3Stop(); }},
    {"Aud3Endup", "Aud3Endup", [] { return Aud3Endup(); }},
    {"Aud3Setup", "Aud3Setup", [] { return Aud3Setup(); }},
    {"Aud3Run", "Aud3Run", [] { return Aud3Run(); }},
    {"Aud3QueryWaitAudio", "Aud3QueryWaitAudio", [] { return Aud3QueryWaitAudio(&g_Info); }},
    {"Aud5Stop", "Aud3Stop", [] { return Aud5Stop(); }},
    {"AudEndup", "Aud3Endup", [] { return AudEndup(); }},
    {"IAud5Api::Stop", "Aud3Stop", [] { return g_pInterface->Stop(); }},
    {"AUD_CMD_STOP", "Aud3Control", [] { return Direct(AUD_CMD_STOP); }},
    {"AUD_CMD_ENDUP", "Aud3Control", [] { return Direct(AUD_CMD_ENDUP); }},
    {"AUD_CMD_SETUP", "Aud3Control", [] { return Direct(AUD_CMD_SETUP); }},
    {"AUD_CMD_RUN", "Aud3Control", [] { return Direct(AUD_CMD_RUN); }},
    {"AUD_CMD_QUERY_WAIT_AUDIO", "Aud3Control",
     [] { return Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &g_Wait, sizeof(g_Wait), &g_Info, sizeof(g_Info), nullptr); }},
};

// The result starts at -1 because 0 is the value that means a refusal.
struct REFUSAL_RESULT {
    int32_t nResult = -1;
    ERROR_RECORD Record{};
};

// Results has no lock: the worker fills it completely before setting Done, and the test reads it
// only after waiting for Done.
struct REFUSAL_CONTEXT {
    std::vector<REFUSAL_RESULT> Results;
    std::promise<void> Done;
    std::atomic<int> nCalls{0};
};

// Makes every call of the table on the worker and stores the outcomes, leaving the checks to the
// test thread. The start and capture callbacks share it because their signatures differ but their
// user value is the same.
void CallLifecycleOnWorker(void* pUserData)
{
    auto* pContext = static_cast<REFUSAL_CONTEXT*>(pUserData);
    // The capture callback can run again for a later record; the table is gone through once, since
    // Done can be set only once.
    if (pContext->nCalls++ != 0) {
        return;
    }
    for (const REFUSAL& refusal : REFUSALS) {
        REFUSAL_RESULT result;
        result.nResult = refusal.call();
        // Read straight after the call, before the next refusal records an error of its own, so
        // that each record stays paired with its call.
        Aud3GetErrorCode(&result.Record);
        pContext->Results.push_back(result);
    }
    pContext->Done.set_value();
}

int32_t AUDCAP_STDCALL OnCaptureCallingLifecycle(uint32_t, AUDIO_CAPTURE_INFO*, void* pUserData)
{
    CallLifecycleOnWorker(pUserData);
    return 1;
}

int32_t AUDCAP_STDCALL OnStartCallingLifecycle(void* pUserData)
{
    CallLifecycleOnWorker(pUserData);
    return 1;
}

// Whichever callback makes them, and whoever sends them: the Aud3 functions and their callers,
// or the commands themselves through Aud3Control.
class WorkerRefusalTest : public ApiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WorkerRefusalTest, CallsThatWaitForTheWorkerAreRefusedOnIt)
{
    const bool bFromStart = GetParam();
    ASSERT_EQ(1, Cmn5CreateInstance(&g_pInterface));
    AnswerOneRecord(*m_pDriver);
    REFUSAL_CONTEXT context;
    ASSERT_NE(0, Aud3Setup());
    // Exactly one of the two callbacks is registered: the start callback for true, the capture
    // callback for false.
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, bFromStart ? OnStartCallingLifecycle : nullptr,
                                    bFromStart ? nullptr : OnCaptureCallingLifecycle, nullptr, &context));
    ASSERT_NE(0, Aud3Run());
    // The start callback comes with the run itself; the capture callback needs a data signal
    // first.
    if (!bFromStart) {
        ASSERT_TRUE(m_pDriver->SignalData());
    }
    RunGuarded("lifecycle calls made by a callback", [&] { context.Done.get_future().wait(); });
    // Fatal on a mismatch, because the loop below uses the same index for the results and the
    // table.
    ASSERT_EQ(std::size(REFUSALS), context.Results.size());
    for (std::size_t i = 0; i < context.Results.size(); ++i) {
        SCOPED_TRACE(REFUSALS[i].pszCall);
        const REFUSAL_RESULT& result = context.Results[i];
        EXPECT_EQ(0, result.nResult);
        EXPECT_EQ(Stored(ERR_INVALID_STATE), CodeOf(result.Record));
        EXPECT_EQ(std::string(REFUSALS[i].pszFunction) +
                      " must not be called from a callback: it would wait for the capture thread it runs on",
                  result.Record.szMessage);
        EXPECT_STREQ(REFUSALS[i].pszFunction, result.Record.szFunction);
    }
    // Had one of the stop or end-up calls taken effect, the state would have changed; it also
    // means that the stop below has a run to end.
    EXPECT_EQ(CAP_STATE_RUN, g_DvrAud.GetState()) << "nothing was stopped from the worker";
    EXPECT_NE(0, Aud3Stop());
    // Zero means that the last reference is gone, so the global pointer is cleared afterwards.
    EXPECT_EQ(0u, g_pInterface->Release());
    g_pInterface = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Api, WorkerRefusalTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "FromTheStartCallback" : "FromTheCaptureCallback";
});

// ---- A worker that does not answer -------------------------------------------------------

struct CAPTURES {
    std::atomic<int> nCount{0};
    std::promise<void> First;
};

int32_t AUDCAP_STDCALL CountCapture(uint32_t, AUDIO_CAPTURE_INFO*, void* pUserData)
{
    auto* pCaptures = static_cast<CAPTURES*>(pUserData);
    // The count goes on for every capture, but only the call that finds it at 0 sets the promise.
    if (pCaptures->nCount++ == 0) {
        pCaptures->First.set_value();
    }
    return 1;
}

// Holds the first request it sees until let go; lets it go at the latest when the test ends,
// so that no thread stays inside the driver after a failure.
class CHeldRequest {
public:
    ~CHeldRequest() { LetGo(); }
    void Hold()
    {
        // Only the first request blocks. Later ones pass straight through, which lets the capture
        // after the new set-up work with the same handler.
        if (m_nRequests++ == 0) {
            // Copied before the test is told that the request is held: from then on the test may
            // let go and destroy this object while the worker is still returning from its wait.
            const std::shared_future<void> released = m_Released;  // outlives this object
            m_Held.set_value();
            released.wait();
        }
    }
    // May be called once for each object, since a promise gives out its future only once.
    void WaitHeld() { m_Held.get_future().wait(); }
    void LetGo()
    {
        // The test lets go explicitly and the destructor does so again; the exchange turns the
        // second call into a no-op.
        if (!m_bLetGo.exchange(true)) {
            m_Release.set_value();
        }
    }

private:
    std::atomic<int> m_nRequests{0};
    std::atomic<bool> m_bLetGo{false};
    std::promise<void> m_Held;
    std::promise<void> m_Release;
    // Must stay declared after m_Release, because members are initialised in declaration order and
    // this one takes its future from it.
    std::shared_future<void> m_Released = m_Release.get_future().share();
};

// The first get-data request is held in the driver until the test lets it go, as a driver
// that does not return would hold it: the stop gives the worker up, and the library stays
// usable once the worker has come back and ended.
TEST_F(ApiTest, AStopGivesUpAWorkerHeldInTheDriverAndTheLibraryStaysUsable)
{
    const std::uint32_t dwHandlesAtStart = PlatLiveHandleCount();
    CHeldRequest held;
    CAPTURES captures;
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [&](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        held.Hold();
        return ReplyAudio(request, MakeAudio(0, 0, 1), pOut, pdwReturned);
    });
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, CountCapture, nullptr, &captures));
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    // The worker must be inside the driver request before the stop is made, or it could answer the
    // stop in time.
    RunGuarded("the held get-data request", [&] { held.WaitHeld(); });

    // Takes all the queued errors, so each use also shows that the steps since the last one
    // recorded nothing else.
    auto ExpectOnlyRecord = [](std::uint32_t dwCode, const std::string& message) {
        const auto records = PopAllErrors();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(Stored(dwCode), CodeOf(records[0]));
        EXPECT_EQ(message, records[0].szMessage);
    };
    int32_t nResult = -1;
    RunGuarded("Aud3Stop with its worker held in the driver", [&] { nResult = Aud3Stop(); });
    EXPECT_EQ(0, nResult);
    ExpectOnlyRecord(ERR_TIMEOUT, "The capture thread did not answer within 5000 ms: it is left to end by itself");
    // The stop reports failure, but the run still counts as over: the state falls back to set-up.
    EXPECT_EQ(CAP_STATE_SETUP, g_DvrAud.GetState());
    // The state alone would allow a run, but the worker given up by the stop has not answered, so
    // the run is refused until an end-up and a new set-up.
    EXPECT_EQ(0, Aud3Run());
    ExpectOnlyRecord(ERR_INVALID_STATE, "The capture thread did not answer the last stop: end up and set up again");
    // The end-up succeeds although the old worker is still held; it is the next set-up that has to
    // wait for that worker.
    EXPECT_EQ(1, Aud3Endup());
    EXPECT_EQ(CAP_STATE_NONE, g_DvrAud.GetState());
    RunGuarded("Aud3Setup while the worker is still held", [&] { nResult = Aud3Setup(); });
    EXPECT_EQ(0, nResult);
    ExpectOnlyRecord(ERR_TIMEOUT, "The capture thread of the last set-up has not ended: a callback or a driver "
                                  "request does not return");

    // Let go, the worker delivers nothing more and ends; the next set-up waits for that.
    held.LetGo();
    RunGuarded("Aud3Setup once the worker is let go", [&] { nResult = Aud3Setup(); });
    ASSERT_NE(0, nResult);
    // The held request still returned its record to the old worker, which had to drop it. First is
    // therefore still unset and can mark the capture made after the new set-up.
    EXPECT_EQ(0, captures.nCount.load()) << "the record held when the stop gave up was delivered";
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, CountCapture, nullptr, &captures));
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    RunGuarded("a capture after the new set-up", [&] { captures.First.get_future().wait(); });
    EXPECT_NE(0, Aud3Stop());
    EXPECT_NE(0, Aud3Endup());
    // Closed before the count, so that an open device handle is not taken for a leak left by the
    // abandoned worker.
    g_DvrAud.CloseDevice();
    EXPECT_EQ(dwHandlesAtStart, PlatLiveHandleCount());
}

// ---- Several threads at once -------------------------------------------------------------

int32_t AUDCAP_STDCALL OnCaptureGetGain(uint32_t, AUDIO_CAPTURE_INFO*, void*)
{
    std::uint32_t dwGain = 0;
    Aud3GetGain(0, 0, &dwGain);
    return 1;
}

// The result is ignored, as in the capture callback: under this interleaving the call only has to
// return.
int32_t AUDCAP_STDCALL OnStopGetGain(void*)
{
    std::uint32_t dwGain = 0;
    Aud3GetGain(0, 1, &dwGain);
    return 1;
}

TEST_F(ApiTest, LifecycleFromSeveralThreadsWithCallbacksCallingBackNeverDeadlocks)
{
    AnswerOneRecord(*m_pDriver);
    // The callbacks' and the threads' property reads, as many as the interleaving gives.
    m_pDriver->Allow(IOCTL(AUD_CMD_GET_PROPERTY));
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 40;
    RunGuarded("concurrent set-up, run, stop and end-up with calling-back callbacks", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < ROUNDS; ++i) {
                    std::uint32_t dwValue = 0;
                    // The offset t puts the threads at different steps: in round 0 threads 0 to 3
                    // set up, run, signal and stop, and in round 3 thread 3 reaches the set-up.
                    // Results are not checked, because another thread may have changed the state
                    // just before a call.
                    switch ((i + t) % 6) {
                    case 0:
                        Aud3Setup();
                        Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, OnCaptureGetGain, OnStopGetGain,
                                           nullptr);
                        break;
                    case 1: Aud3Run(); break;
                    case 2: m_pDriver->SignalData(); break;
                    case 3: Aud3Stop(); break;
                    case 4: Aud3GetSampleFreq(0, 0, &dwValue); break;
                    default: Aud3Endup(); break;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
    // Has to succeed from whatever state the last interleaving left behind.
    EXPECT_NE(0, Aud3Endup());
    EXPECT_EQ(CAP_STATE_NONE, g_DvrAud.GetState());
}

}  // namespace
