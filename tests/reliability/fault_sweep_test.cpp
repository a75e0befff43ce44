// Fault sweep: the n-th event creation, thread creation, device open or driver request fails,
// for every n over a whole set-up / run / collect / stop / end-up sequence. Each failure must
// give its documented result and error records, leave the device object where the failed step
// can simply be tried again, and leak no handle or thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "capture/data_fetch.h"
#include "lifecycle/cap_states.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/common/fault_injection.h"
#include "platform/handles.h"
#include "platform/last_error.h"
#include "platform/threads.h"
#include "support/scripted_driver.h"

namespace {

using audcap_test::CScopedDevice;
using audcap_test::CScriptedDriver;
using audcap_test::MakeAudio;
using audcap_test::REQUEST;
using audcap_test::ReplyAudio;

constexpr std::uint32_t Stored(std::uint32_t dwCode) { return dwCode | (ERR_SOURCE_DLL << 26); }
constexpr std::uint32_t DRIVER_REFUSAL = 0x40000700u;  // the record the refusing driver queues

std::uint32_t CodeOf(const ERROR_RECORD& record) { return record.dwCode; }

std::vector<std::uint32_t> PopAllCodes()
{
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 300; ++i) {
        ERROR_RECORD record;
        if (!Aud3GetErrorCode(&record) || record.dwCode == ERR_NO_MORE_ERRORS) {
            break;
        }
        codes.push_back(CodeOf(record));
    }
    return codes;
}

const char* KindName(PLAT_FAULT_KIND eKind)
{
    switch (eKind) {
        case PLAT_FAULT_EVENT: return "event";
        case PLAT_FAULT_THREAD: return "thread";
        case PLAT_FAULT_OPEN: return "open";
        default: return "request";
    }
}

enum STEP { STEP_SETUP, STEP_METHOD, STEP_HANDLE, STEP_RUN, STEP_WAIT, STEP_EVENT_DATA, STEP_REFUSED, STEP_STOP, STEP_ENDUP, STEP_COUNT };
const char* const STEP_NAMES[STEP_COUNT] = {"setup", "method", "event handle", "run", "query wait",
                                            "event data", "refused property", "stop", "endup"};

// What a step must give when the fault fired inside it: its result, the records the ring
// holds afterwards (oldest first) and the component state.
struct OUTCOME {
    bool bKnown = false;
    std::int32_t nResult = 0;
    std::vector<std::uint32_t> Codes;
    std::uint32_t dwState = CAP_STATE_NONE;
};

// Without a fault the refused property gives the driver's record; every other step succeeds.
// dwFetchesBefore: the driver's error fetches that the step completed before the fault.
OUTCOME Expected(STEP eStep, PLAT_FAULT_KIND eKind, std::uint32_t dwCode, std::size_t nFetchesBefore)
{
    const bool bRequest = eKind == PLAT_FAULT_REQUEST;
    switch (eStep) {
        case STEP_SETUP:
            if (eKind == PLAT_FAULT_OPEN) {
                return {true, 0, {Stored(ERR_DEVICE_OPEN)}, CAP_STATE_NONE};
            }
            // The capture thread says why it has no events or worker.
            if (eKind == PLAT_FAULT_EVENT || eKind == PLAT_FAULT_THREAD) {
                return {true, 0, {Stored(ERR_INVALID_STATE)}, CAP_STATE_NONE};
            }
            // The failure is the platform's, not the driver's: the undo drains the driver's
            // queue before it closes the device, and the driver has queued nothing.
            if (dwCode == AUD_IOCTL(AUD_CMD_SETUP)) {
                return {true, 0, {}, CAP_STATE_NONE};
            }
            if (dwCode == AUD_IOCTL(AUD_CMD_REGISTER_EVENT)) {
                return {true, 1, {}, CAP_STATE_SETUP};  // a refused registration is ignored
            }
            break;
        case STEP_RUN:
            if (bRequest && dwCode == AUD_IOCTL(AUD_CMD_RUN)) {
                return {true, 0, {}, CAP_STATE_SETUP};
            }
            break;
        case STEP_WAIT:
            if (bRequest && dwCode == AUD_IOCTL(AUD_CMD_GET_DATA)) {
                return {true, 0, {}, CAP_STATE_RUN};  // an empty fetch; the next signal delivers
            }
            break;
        case STEP_EVENT_DATA:
            if (bRequest && dwCode == AUD_IOCTL(AUD_CMD_GET_DATA)) {
                return {true, 1, {}, CAP_STATE_RUN};  // fetch-event-data tries once more
            }
            break;
        case STEP_REFUSED:
            if (bRequest && dwCode == AUD_IOCTL(AUD_CMD_GET_PROPERTY)) {
                return {true, 0, {}, CAP_STATE_RUN};  // the driver never saw it: nothing queued
            }
            if (bRequest && dwCode == AUD_IOCTL(AUD_CMD_GET_ERROR)) {
                // A failed fetch ends the drain with the library's own record in its place; a
                // driver record it did not reach follows at the next drain.
                if (nFetchesBefore == 0) {
                    return {true, 0, {Stored(ERR_DRIVER_ERROR), DRIVER_REFUSAL}, CAP_STATE_RUN};
                }
                return {true, 0, {DRIVER_REFUSAL, Stored(ERR_DRIVER_ERROR)}, CAP_STATE_RUN};
            }
            break;
        case STEP_STOP:
            if (bRequest && dwCode == AUD_IOCTL(AUD_CMD_STOP)) {
                return {true, 1, {}, CAP_STATE_SETUP};  // the driver's stop result is not examined
            }
            break;
        case STEP_ENDUP:
            if (bRequest && (dwCode == AUD_IOCTL(AUD_CMD_ENDUP) || dwCode == AUD_IOCTL(AUD_CMD_UNREGISTER_EVENT))) {
                return {true, 1, {}, CAP_STATE_NONE};
            }
            break;
        default:
            break;
    }
    return {};
}

class FaultSweepTest : public ::testing::TestWithParam<PLAT_FAULT_KIND> {
protected:
    void SetUp() override
    {
        PlatFaultDisarmAll();
        Aud3Endup();
        g_DvrAud.CloseDevice();
        g_pErrorManager->Clear();
        m_pDriver->AllowLifecycle();
        m_pDriver->SetHandler(AUD_IOCTL(AUD_CMD_GET_DATA),
                              [this](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
                                  return ReplyAudio(request, MakeAudio(0, 0, DRIVER_STATE_AUDIO, 64, m_abAudio, 1234),
                                                    pOut, pdwReturned);
                              });
        m_pDriver->SetHandler(AUD_IOCTL(AUD_CMD_GET_PROPERTY), [this](const REQUEST&, void*, std::uint32_t* pdwReturned) {
            m_pDriver->QueueError(DRIVER_REFUSAL, "refused by the driver");
            *pdwReturned = 0;
            return false;
        });
        m_dwStartHandles = PlatLiveHandleCount();
    }

    void TearDown() override
    {
        PlatFaultDisarmAll();
        Aud3Endup();
        g_DvrAud.CloseDevice();
        g_pErrorManager->Clear();
    }

    std::int32_t RunStep(STEP eStep)
    {
        std::uint32_t dwReturned = 0;
        switch (eStep) {
            case STEP_SETUP: {
                const std::int32_t nResult = Aud3Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, &dwReturned);
                m_bRegistered = m_pDriver->RegisteredEvent() != 0;
                return nResult;
            }
            case STEP_METHOD: return Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT);
            case STEP_HANDLE: {
                m_hEvent = 0;
                return Aud3Control(AUD_CMD_GET_EVENT_HANDLE, nullptr, 0, &m_hEvent, sizeof(m_hEvent), &dwReturned);
            }
            case STEP_RUN: return Aud3Control(AUD_CMD_RUN, nullptr, 0, nullptr, 0, &dwReturned);
            case STEP_WAIT: {
                // The driver's signal comes first, so a wait without time-out finds it. A driver
                // whose registration failed was never given the event and cannot signal it.
                EXPECT_EQ(m_bRegistered, audcap::SignalEvent(m_hEvent));
                const AUD3_WAIT_REQUEST request = {0};
                std::memset(&m_Info, 0xA5, sizeof(m_Info));
                return Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), &m_Info, sizeof(m_Info),
                                   &dwReturned);
            }
            case STEP_EVENT_DATA:
                std::memset(&m_Info, 0xA5, sizeof(m_Info));
                return Aud3Control(AUD_CMD_GET_EVENT_DATA, nullptr, 0, &m_Info, sizeof(m_Info), &dwReturned);
            case STEP_REFUSED: {
                AUD3_PROPERTY property;
                std::memset(&property, 0, sizeof(property));
                return Aud3Control(AUD_CMD_GET_PROPERTY, &property, sizeof(property), &property, sizeof(property),
                                   &dwReturned);
            }
            case STEP_STOP: return Aud3Control(AUD_CMD_STOP, nullptr, 0, nullptr, 0, &dwReturned);
            default: return Aud3Control(AUD_CMD_ENDUP, nullptr, 0, nullptr, 0, &dwReturned);
        }
    }

    // The step's fault-free outcome.
    OUTCOME Normal(STEP eStep) const
    {
        static const std::uint32_t STATES[STEP_COUNT] = {CAP_STATE_SETUP, CAP_STATE_SETUP, CAP_STATE_SETUP,
                                                         CAP_STATE_RUN,   CAP_STATE_RUN,   CAP_STATE_RUN,
                                                         CAP_STATE_RUN,   CAP_STATE_SETUP, CAP_STATE_NONE};
        if (eStep == STEP_REFUSED) {
            return {true, 0, {DRIVER_REFUSAL}, CAP_STATE_RUN};
        }
        if (eStep == STEP_WAIT && !m_bRegistered) {
            return {true, 0, {}, CAP_STATE_RUN};  // no signal: the wait finds no data
        }
        return {true, 1, {}, STATES[eStep]};
    }

    void CheckOutcome(const OUTCOME& expected, std::int32_t nResult, const std::string& where)
    {
        // The check itself must not spend the armed countdown.
        const std::uint32_t dwLeft = g_adwPlatFaultCountdown[GetParam()].exchange(0);
        EXPECT_EQ(nResult != 0, expected.nResult != 0) << where;
        EXPECT_EQ(PopAllCodes(), expected.Codes) << where;
        EXPECT_EQ(g_DvrAud.GetState(), expected.dwState) << where;
        g_adwPlatFaultCountdown[GetParam()].store(dwLeft);
    }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
    std::uint32_t m_dwStartHandles = 0;
    std::uint32_t m_hEvent = 0;
    bool m_bRegistered = false;  // whether the last set-up's registration reached the driver
    AUDIO_CAPTURE_INFO m_Info{};
    std::uint8_t m_abAudio[64] = {};
};

TEST_P(FaultSweepTest, EveryNthFailureIsReportedAndRecoverable)
{
    const PLAT_FAULT_KIND eKind = GetParam();
    std::uint32_t dwFaults = 0;
    for (std::uint32_t n = 1; n < 200; ++n) {
        PlatFaultArm(eKind, n);
        bool bFired = false;
        for (int i = 0; i < STEP_COUNT; ++i) {
            const STEP eStep = static_cast<STEP>(i);
            m_pDriver->ClearRequests();
            const std::int32_t nResult = RunStep(eStep);
            std::size_t nFetches = 0;
            for (const REQUEST& request : m_pDriver->Requests()) {
                nFetches += request.dwCode == AUD_IOCTL(AUD_CMD_GET_ERROR) ? 1 : 0;
            }
            const std::string where = std::string(KindName(eKind)) + " fault n=" + std::to_string(n) + " in " +
                                      STEP_NAMES[i];
            if (!bFired && PlatFaultFiredCount(eKind) != 0) {
                bFired = true;
                const std::uint32_t dwCode = PlatFaultFiredDetail(eKind);
                const OUTCOME expected = Expected(eStep, eKind, dwCode, nFetches);
                ASSERT_TRUE(expected.bKnown) << where << " (request 0x" << std::hex << dwCode
                                             << ") has no documented outcome";
                CheckOutcome(expected, nResult, where);
                if (eStep == STEP_WAIT) {
                    EXPECT_EQ(m_Info.dwBytes, 0u) << where << ": a failed wait zeroes its reply";
                }
                if (expected.nResult == 0 || eStep == STEP_WAIT) {
                    // The failed step, tried again without the fault, must now succeed.
                    const std::int32_t nRetry = RunStep(eStep);
                    CheckOutcome(Normal(eStep), nRetry, where + ", tried again");
                }
            } else {
                CheckOutcome(Normal(eStep), nResult, where);
            }
            if (HasFatalFailure()) {
                return;
            }
        }
        PlatFaultDisarmAll();
        EXPECT_EQ(g_DvrAud.GetState(), static_cast<std::uint32_t>(CAP_STATE_NONE));
        g_DvrAud.CloseDevice();  // reopened by the checks' error fetches after the end-up
        EXPECT_EQ(m_pDriver->OpenCount(), m_pDriver->CloseCount()) << KindName(eKind) << " n=" << n;
        EXPECT_EQ(PlatLiveHandleCount(), m_dwStartHandles) << KindName(eKind) << " fault n=" << n << " leaked";
        if (HasFailure()) {
            return;
        }
        if (!bFired) {
            break;  // n is past the sequence's last call of this kind
        }
        ++dwFaults;
    }
    // Every kind occurs at least once in the sequence.
    EXPECT_GE(dwFaults, 1u);
    RecordProperty("faults", static_cast<int>(dwFaults));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweepTest,
                         ::testing::Values(PLAT_FAULT_EVENT, PLAT_FAULT_THREAD, PLAT_FAULT_OPEN, PLAT_FAULT_REQUEST),
                         [](const ::testing::TestParamInfo<PLAT_FAULT_KIND>& info) {
                             return std::string(KindName(info.param));
                         });

// Each kind fails exactly the call it was armed for, once, with the documented last error.
TEST(FaultInjectionTest, FailsTheNthCallOnceWithItsLastError)
{
    PlatFaultArm(PLAT_FAULT_EVENT, 2);
    const PLAT_HANDLE hFirst = PlatCreateEvent(1, 0, nullptr);
    PlatSetLastError(0);
    const PLAT_HANDLE hSecond = PlatCreateEvent(1, 0, nullptr);
    EXPECT_EQ(PlatGetLastError(), 8u);
    const PLAT_HANDLE hThird = PlatCreateEvent(1, 0, nullptr);
    EXPECT_NE(hFirst, PLAT_NULL_HANDLE);
    EXPECT_EQ(hSecond, PLAT_NULL_HANDLE);
    EXPECT_NE(hThird, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatFaultFiredCount(PLAT_FAULT_EVENT), 1u);
    PlatCloseHandle(hFirst);
    PlatCloseHandle(hThird);

    PlatFaultArm(PLAT_FAULT_THREAD, 1);
    EXPECT_EQ(PlatCreateThread([](void*) -> std::uint32_t { return 0; }, nullptr), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), 8u);

    auto pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice device(pDriver);
    PlatFaultArm(PLAT_FAULT_OPEN, 1);
    EXPECT_EQ(PlatOpenDevice(AUD_DEVICE_NAME), PLAT_INVALID_HANDLE);
    EXPECT_EQ(PlatGetLastError(), 8u);
    EXPECT_EQ(pDriver->OpenCount(), 0);
    const PLAT_HANDLE hDevice = PlatOpenDevice(AUD_DEVICE_NAME);
    ASSERT_NE(hDevice, PLAT_INVALID_HANDLE);

    PlatFaultArm(PLAT_FAULT_REQUEST, 1);
    std::uint32_t dwReturned = 7;
    std::uint8_t abOut[4] = {};
    EXPECT_EQ(PlatDeviceIoControl(hDevice, 0x222070u, nullptr, 0, abOut, sizeof(abOut), &dwReturned), 0);
    EXPECT_EQ(PlatGetLastError(), 31u);
    EXPECT_EQ(dwReturned, 0u);
    EXPECT_EQ(PlatFaultFiredDetail(PLAT_FAULT_REQUEST), 0x222070u);
    EXPECT_TRUE(pDriver->Requests().empty()) << "a failed request never reaches the driver";
    PlatCloseHandle(hDevice);
}

}  // namespace
