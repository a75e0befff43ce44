// Callbacks that call back into the library: a stop or end-up on another thread must not
// deadlock with them, and the calls that would wait for the capture worker are refused on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"

using namespace audcap_api_test;

namespace {

// Runs work on a thread of its own; a deadlock fails the test (and ends the process, since
// the blocked threads cannot be recovered) instead of hanging it.
void RunWithWatchdog(const char* pszWhat, std::function<void()> work)
{
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not return\n", pszWhat);
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread.join();
    done.get();
}

// One record per data event: board 1, channel 3, state 1 (audio), nothing more.
void AnswerOneRecord(CScriptedDriver& driver)
{
    driver.SetHandler(IOCTL(AUD_CMD_GET_DATA), [](const REQUEST&, void* pOut, std::uint32_t* pdwReturned) {
        DRIVER_AUDIO_DATA data;
        std::memset(&data, 0, sizeof(data));
        data.dwBoard = 1;
        data.dwChannel = 3;
        data.dwState = 1;
        data.dwBytes = 64;
        std::memcpy(pOut, &data, sizeof(data));
        *pdwReturned = sizeof(data);
        return true;
    });
}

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
    if (pContext->nCalls++ != 0) {
        return 1;
    }
    pContext->InCallback.set_value();
    pContext->StopStarted.wait();
    pContext->nGetGainResult = Aud3GetGain(0, 2, &pContext->dwGain);
    pContext->CallbackDone.set_value();
    return 1;
}

TEST_F(ApiTest, CaptureCallbackCallingBackDuringAStopOnAnotherThreadFinishes)
{
    AnswerOneRecord(*m_pDriver);
    std::vector<std::uint8_t> gain = Words({2, 0, 2, 77, 0, 0, 0, 0, 0});
    m_pDriver->SetDefault(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{true, gain, std::nullopt});
    CALLBACK_CONTEXT context;
    std::promise<void> stopStarted;
    context.StopStarted = stopStarted.get_future().share();
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, OnCaptureCallingBack, nullptr, &context));
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    context.InCallback.get_future().wait();

    int32_t nStop = -1;
    RunWithWatchdog("Aud3Stop while a capture callback calls Aud3GetGain", [&] {
        // The stop asks the worker to stop while the callback still runs; the callback then
        // needs the API lock.
        std::thread stopper([&] {
            stopStarted.set_value();
            nStop = Aud3Stop();
        });
        stopper.join();
    });
    EXPECT_NE(0, nStop);
    context.CallbackDone.get_future().wait();
    EXPECT_NE(0, context.nGetGainResult);
    EXPECT_EQ(77u, context.dwGain);
}

struct STOP_CONTEXT {
    std::atomic<int32_t> nResult{-1};
    std::uint32_t dwGain = 0;
};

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
    RunWithWatchdog("Aud3Endup while the stop callback calls Aud3GetGain", [&] { nEndup = Aud3Endup(); });
    EXPECT_NE(0, nEndup);
    EXPECT_NE(0, context.nResult.load());
}

std::atomic<int> g_nEarlyCaptures{0};

int32_t AUDCAP_STDCALL CountEarlyCapture(uint32_t, AUDIO_CAPTURE_INFO*, void*)
{
    ++g_nEarlyCaptures;
    return 1;
}

TEST_F(ApiTest, CallbacksRegisteredBeforeSetupAreForgottenBySetup)
{
    AnswerOneRecord(*m_pDriver);
    std::promise<void> fetched;
    std::atomic<bool> bFetched{false};
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [&](const REQUEST&, void* pOut, std::uint32_t* pdwReturned) {
        DRIVER_AUDIO_DATA data;
        std::memset(&data, 0, sizeof(data));
        data.dwState = 1;
        std::memcpy(pOut, &data, sizeof(data));
        *pdwReturned = sizeof(data);
        if (!bFetched.exchange(true)) {
            fetched.set_value();
        }
        return true;
    });
    g_nEarlyCaptures = 0;
    EXPECT_EQ(1, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, CountEarlyCapture, nullptr, nullptr));
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    RunWithWatchdog("the worker's fetch", [&] { fetched.get_future().wait(); });
    // The stop is acknowledged only after the delivery of the fetched record.
    ASSERT_NE(0, Aud3Stop());
    EXPECT_EQ(0, g_nEarlyCaptures.load());
}

// ---- Calls refused on the worker ---------------------------------------------------------

struct REFUSAL {
    const char* pszCall;
    const char* pszFunction;  // the Aud3 function that refuses
    std::function<int32_t()> call;
};

IAud5Api* g_pInterface = nullptr;
AUDIO_CAPTURE_INFO g_Info;

const REFUSAL REFUSALS[] = {
    {"Aud3Stop", "Aud3Stop", [] { return Aud3Stop(); }},
    {"Aud3Endup", "Aud3Endup", [] { return Aud3Endup(); }},
    {"Aud3Setup", "Aud3Setup", [] { return Aud3Setup(); }},
    {"Aud3Run", "Aud3Run", [] { return Aud3Run(); }},
    {"Aud3QueryWaitAudio", "Aud3QueryWaitAudio", [] { return Aud3QueryWaitAudio(&g_Info); }},
    {"Aud5Stop", "Aud3Stop", [] { return Aud5Stop(); }},
    {"AudEndup", "Aud3Endup", [] { return AudEndup(); }},
    {"IAud5Api::Stop", "Aud3Stop", [] { return g_pInterface->Stop(); }},
};

struct REFUSAL_RESULT {
    int32_t nResult = -1;
    ERROR_RECORD Record{};
};

struct REFUSAL_CONTEXT {
    std::vector<REFUSAL_RESULT> Results;
    std::promise<void> Done;
    std::atomic<int> nCalls{0};
};

int32_t AUDCAP_STDCALL OnCaptureCallingLifecycle(uint32_t, AUDIO_CAPTURE_INFO*, void* pUserData)
{
    auto* pContext = static_cast<REFUSAL_CONTEXT*>(pUserData);
    if (pContext->nCalls++ != 0) {
        return 1;
    }
    for (const REFUSAL& refusal : REFUSALS) {
        REFUSAL_RESULT result;
        result.nResult = refusal.call();
        Aud3GetErrorCode(&result.Record);
        pContext->Results.push_back(result);
    }
    pContext->Done.set_value();
    return 1;
}

TEST_F(ApiTest, CallsThatWaitForTheWorkerAreRefusedOnIt)
{
    ASSERT_EQ(1, Cmn5CreateInstance(&g_pInterface));
    AnswerOneRecord(*m_pDriver);
    REFUSAL_CONTEXT context;
    ASSERT_NE(0, Aud3Setup());
    ASSERT_NE(0, Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, OnCaptureCallingLifecycle, nullptr,
                                    &context));
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    RunWithWatchdog("lifecycle calls made by a capture callback", [&] { context.Done.get_future().wait(); });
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
    EXPECT_EQ(CAP_STATE_RUN, g_DvrAud.GetState()) << "nothing was stopped from the worker";
    EXPECT_NE(0, Aud3Stop());
    EXPECT_EQ(0u, g_pInterface->Release());
    g_pInterface = nullptr;
}

// ---- Several threads at once -------------------------------------------------------------

int32_t AUDCAP_STDCALL OnCaptureGetGain(uint32_t, AUDIO_CAPTURE_INFO*, void*)
{
    std::uint32_t dwGain = 0;
    Aud3GetGain(0, 0, &dwGain);
    return 1;
}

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
    RunWithWatchdog("concurrent set-up, run, stop and end-up with calling-back callbacks", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < ROUNDS; ++i) {
                    std::uint32_t dwValue = 0;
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
    EXPECT_NE(0, Aud3Endup());
    EXPECT_EQ(CAP_STATE_NONE, g_DvrAud.GetState());
}

}  // namespace
