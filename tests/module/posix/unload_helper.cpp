// A process that ends while the library is busy, for the unload tests: its one argument names
// the scenario. It serves a small driver of its own under the library's device name, prints
// what it reached on standard output and ends the way the scenario says; the test expects the
// process to end, cleanly and soon.
//   exit-in-capture-callback   the capture callback calls exit
//   exit-in-start-callback     the start callback calls exit
//   exit-with-hung-driver      returns from main, neither stopped nor ended up, while the
//                              worker is inside a get-data request that never returns
//   exit-while-waiting         returns from main while a thread waits in Aud3QueryWaitAudio
//   exit-while-direct-waiting  the same with AUD_CMD_QUERY_WAIT_AUDIO and no time limit
//   calls-after-unload         calls the exported functions once the library's objects are
//                              destroyed and prints each that does not return 0
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "audcap/audcap.h"
#include "audcap/device.h"

namespace {

enum class EGetData { Record, Empty, Hang };

// Answers every request; get-data as the scenario needs, the error queue always empty.
class CHelperDriver : public audcap::DeviceDriver {
public:
    explicit CHelperDriver(EGetData eGetData) : m_eGetData(eGetData) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override
    {
        if (code == AUD_IOCTL(AUD_CMD_REGISTER_EVENT) && inSize >= sizeof(audcap::Handle)) {
            audcap::Handle hEvent = 0;
            std::memcpy(&hEvent, in, sizeof(hEvent));
            m_hDataEvent = hEvent;
        } else if (code == AUD_IOCTL(AUD_CMD_GET_ERROR) && outSize >= sizeof(ERROR_RECORD)) {
            ERROR_RECORD record{};
            record.dwCode = ERR_NO_MORE_ERRORS;
            std::memcpy(out, &record, sizeof(record));
            *returned = sizeof(record);
        } else if (code == AUD_IOCTL(AUD_CMD_GET_DATA) && outSize >= sizeof(DRIVER_AUDIO_DATA)) {
            if (!m_bFetched.exchange(true)) {
                m_Fetched.set_value();
            }
            if (m_eGetData == EGetData::Hang) {
                // Never set: the request never returns.
                m_pNever->get_future().wait();
            }
            DRIVER_AUDIO_DATA data{};
            data.dwState = m_eGetData == EGetData::Record ? 1 : 3;
            data.dwBytes = 64;
            std::memcpy(out, &data, sizeof(data));
            *returned = sizeof(data);
        }
        return true;
    }

    void SignalData() const { audcap::SignalEvent(m_hDataEvent.load()); }
    void WaitFetched() { m_Fetched.get_future().wait(); }

private:
    const EGetData m_eGetData;
    std::atomic<audcap::Handle> m_hDataEvent{0};
    std::atomic<bool> m_bFetched{false};
    std::promise<void> m_Fetched;
    // Left to the process's end: the hung request waits on it.
    std::promise<void>* const m_pNever = new std::promise<void>();
};

void Say(const char* pszLine)
{
    std::printf("%s\n", pszLine);
    std::fflush(stdout);
}

int32_t AUDCAP_STDCALL ExitFromCallback(void*)
{
    Say("exiting");
    std::exit(0);
}

int32_t AUDCAP_STDCALL ExitFromCaptureCallback(uint32_t, AUDIO_CAPTURE_INFO*, void* pUserData)
{
    return ExitFromCallback(pUserData);
}

[[noreturn]] void BlockForever()
{
    std::promise<void> never;
    never.get_future().wait();
    std::abort();
}

// ---- Calls after the library's objects are gone -----------------------------------------

IAud5Api* g_pInterface = nullptr;

struct LATE_CALL {
    const char* pszName;
    std::function<std::int64_t()> call;
};

// Built before the library's objects and so destroyed after them.
class CLateCaller {
public:
    ~CLateCaller()
    {
        if (!m_bArmed) {
            return;
        }
        static ERROR_RECORD s_Record;
        static AUDIO_CAPTURE_INFO s_Info;
        static std::uint32_t s_dwWord;
        static std::uint8_t s_abData[16];
        static AUD5_EVENT_DATA s_Data;
        static AUD_ERROR_INFO s_LegacyError;
        static IAud5Api* s_pCreated;
        const AUD3_WAIT_REQUEST wait = {30};
        const LATE_CALL calls[] = {
            {"Aud3Setup", [] { return Aud3Setup(); }},
            {"Aud3Run", [] { return Aud3Run(); }},
            {"Aud3Stop", [] { return Aud3Stop(); }},
            {"Aud3Endup", [] { return Aud3Endup(); }},
            {"Aud3GetErrorCode", [] { return Aud3GetErrorCode(&s_Record); }},
            {"Aud3GetGain", [] { return Aud3GetGain(0, 0, &s_dwWord); }},
            {"Aud3SetGain", [] { return Aud3SetGain(0, 0, 100); }},
            {"Aud3ReadUserEEPROM", [] { return Aud3ReadUserEEPROM(0, 0, s_abData); }},
            {"Aud3QueryWaitAudio", [] { return Aud3QueryWaitAudio(&s_Info); }},
            {"Aud3ReleaseAudio", [] { return Aud3ReleaseAudio(0); }},
            {"Aud3Control(AUD_CMD_GET_ERROR)",
             [] { return Aud3Control(AUD_CMD_GET_ERROR, nullptr, 0, &s_Record, sizeof(s_Record), nullptr); }},
            {"Aud3Control(AUD_CMD_STOP)", [] { return Aud3Control(AUD_CMD_STOP, nullptr, 0, nullptr, 0, nullptr); }},
            {"Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO)",
             [&] {
                 return Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &wait, sizeof(wait), &s_Info, sizeof(s_Info), nullptr);
             }},
            {"Aud5QueryInfo", [] { return Aud5QueryInfo(0, 0, 0); }},
            {"Aud5GetEventHandle", [] { return Aud5GetEventHandle(AUD5_EVENT_TYPE_AUDIO, &s_dwWord); }},
            {"Aud5GetEventData", [] { return Aud5GetEventData(AUD5_EVENT_TYPE_AUDIO, &s_Data); }},
            {"Aud5ReleaseData", [] { return Aud5ReleaseData(0); }},
            {"Aud5SetMultiAudioProperties", [] { return Aud5SetMultiAudioProperties(0, nullptr); }},
            {"Aud5GetSpecialIOMode", [] { return Aud5GetSpecialIOMode(0, 0); }},
            {"AudSetup", [] { return AudSetup(); }},
            {"AudGetErrorCode", [] { return AudGetErrorCode(&s_LegacyError); }},
            {"AudShowErrorCode", [] { return AudShowErrorCode(); }},
            {"AudEnableReportOverflow", [] { return AudEnableReportOverflow(); }},
            {"Cmn5CreateInstance", [] { return Cmn5CreateInstance(&s_pCreated); }},
            {"IAud5Api::AddRef", [] { return g_pInterface->AddRef(); }},
            {"IAud5Api::GetSystemInfo", [] { AUD5_SYSTEM_INFO info{}; return g_pInterface->GetSystemInfo(&info); }},
            {"IAud5Api::Release", [] { return g_pInterface->Release(); }},
        };
        for (const LATE_CALL& late : calls) {
            const std::int64_t nResult = late.call();
            if (nResult != 0) {
                std::printf("%s returned %lld\n", late.pszName, static_cast<long long>(nResult));
            }
        }
        Say("late calls done");
    }
    void Arm() { m_bArmed = true; }

private:
    bool m_bArmed = false;
};

CLateCaller g_LateCaller __attribute__((init_priority(101)));

}  // namespace

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    const EGetData eGetData = scenario == "exit-with-hung-driver" ? EGetData::Hang
                              : scenario.find("waiting") != std::string::npos ? EGetData::Empty
                                                                               : EGetData::Record;
    const auto pDriver = std::make_shared<CHelperDriver>(eGetData);
    if (!audcap::RegisterDevice(AUD_DEVICE_NAME, pDriver) || !Aud3Setup()) {
        Say("set-up failed");
        return 1;
    }
    if (scenario == "exit-in-capture-callback" || scenario == "exit-with-hung-driver") {
        const bool bExit = scenario == "exit-in-capture-callback";
        Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, bExit ? ExitFromCaptureCallback : nullptr, nullptr,
                           nullptr);
        Aud3Run();
        pDriver->SignalData();
        if (bExit) {
            BlockForever();
        }
        pDriver->WaitFetched();
        Say("worker held in the driver");
        return 0;
    }
    if (scenario == "exit-in-start-callback") {
        Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, ExitFromCallback, nullptr, nullptr, nullptr);
        Aud3Run();
        BlockForever();
    }
    if (scenario == "exit-while-waiting" || scenario == "exit-while-direct-waiting") {
        const bool bDirect = scenario == "exit-while-direct-waiting";
        Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT);
        Aud3Run();
        // The waiter calls again and again, as an application's collecting loop does; once the
        // library refuses, the calls return at once until the process is gone.
        std::thread([bDirect] {
            const AUD3_WAIT_REQUEST request = {0xFFFFFFFFu};
            AUDIO_CAPTURE_INFO info;
            for (;;) {
                if (bDirect) {
                    Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), &info, sizeof(info), nullptr);
                } else {
                    Aud3QueryWaitAudio(&info);
                }
            }
        }).detach();
        // The waiter has fetched (an empty record) and waits again.
        pDriver->SignalData();
        pDriver->WaitFetched();
        Say("waiter inside");
        return 0;
    }
    if (scenario == "calls-after-unload") {
        Aud3Run();
        Cmn5CreateInstance(&g_pInterface);
        g_LateCaller.Arm();
        Say("running");
        return 0;
    }
    Say("unknown scenario");
    return 1;
}
