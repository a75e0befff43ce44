// Fuzz target: the Aud5 and legacy functions that convert driver records (system and board
// information, the multi calls, event data, error records, the capture callbacks' records)
// from driver replies that the fuzz input makes, in any order and any lifecycle state.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "errors/error_report.h"
#include "fuzz/fuzz_driver.h"
#include "module/globals.h"
#include "platform/handles.h"

namespace {

using audcap_fuzz::CFuzzDriver;

// Bounds the count drawn for the multi calls, so a step covers 0 to 8 items: the empty call and
// small arrays, without one step using up a long input.
constexpr std::uint32_t MAX_ITEMS = 8;

// One driver serves the whole process. It is registered once at start-up and kept here so that
// each input can point it at its own bytes.
std::shared_ptr<CFuzzDriver> g_pDriver;
// The live handle count before the first input; each input must come back to exactly this number.
std::uint32_t g_dwStartHandles = 0;

// The records handed to the callbacks are read in full, so that a bad one shows.
template <typename T>
std::uint8_t Touch(const T* pRecord)
{
    std::uint8_t abCopy[sizeof(T)];
    std::memcpy(abCopy, pRecord, sizeof(T));
    std::uint8_t bySum = 0;
    for (std::uint8_t b : abCopy) {
        // The sum wraps at 256, which does no harm: it only has to depend on each byte so that all
        // of them are read.
        bySum = static_cast<std::uint8_t>(bySum + b);
    }
    return bySum;
}
// Volatile, so the compiler must store the sums and cannot drop the reads in Touch as unused.
volatile std::uint8_t g_bySink = 0;

int32_t AUDCAP_STDCALL OnStart5(void*) { return 1; }
int32_t AUDCAP_STDCALL OnStop5(void*) { return 1; }
// The comma operator stores the sum first and then returns 1. Only the record's own bytes are
// read, not memory that a pointer in it leads to.
int32_t AUDCAP_STDCALL OnCapture5(AUD5_EVENT_DATA* pData, void*) { return g_bySink = Touch(pData), 1; }
int32_t AUDCAP_CDECL OnCaptureLegacy(uint32_t, AUD_CAPTURE_DATA* pData, uint32_t) { return g_bySink = Touch(pData), 1; }

// Every Aud5 and legacy call with a record to convert, one per step.
void RunOne(FuzzedDataProvider& input)
{
    // Board and channel are drawn in every step, ahead of the selector, though only some cases use
    // them.
    const std::uint32_t dwBoard = input.ConsumeIntegralInRange<std::uint32_t>(0, 5);
    const std::uint32_t dwChannel = input.ConsumeIntegralInRange<std::uint32_t>(0, 17);
    // Values 10 and 11 share a body, which doubles the weight of the multi calls, and 21 lands in
    // the default. Once the input is used up the draw gives its minimum, so such a step is
    // Aud5Setup.
    switch (input.ConsumeIntegralInRange<int>(0, 21)) {
        case 0: Aud5Setup(); break;
        case 1: Aud5Run(); break;
        case 2: Aud5Stop(); break;
        case 3: Aud5Endup(); break;
        case 4: AudSetup(); break;
        case 5: Aud5SetCaptureMethod(CMN5_CAPTURE_CALLBACK_ONCAPTURE, input.ConsumeBool() ? CAPTURE_METHOD_EVENT : 0); break;
        case 6: Aud5SetCallback(CMN5_CAPTURE_CALLBACK_ONCAPTURE, &OnStart5, &OnCapture5, &OnStop5, nullptr); break;
        case 7: AudSetFuncOnCaptureAudio(&OnCaptureLegacy); break;
        case 8: { AUD5_SYSTEM_INFO info; Aud5GetSystemInfo(&info); break; }
        case 9: {
            AUD5_BOARD_INFO_DESC desc;
            // Cleared so that the version is the only field that varies; the others would be
            // indeterminate.
            std::memset(&desc, 0, sizeof(desc));
            desc.dwVersion = input.ConsumeIntegralInRange<std::uint32_t>(0, 2);
            AUD5_BOARD_INFO info;
            Aud5GetBoardInfo(dwBoard, &desc, &info);
            break;
        }
        case 10:
        case 11: {
            // Items of exactly the given count, so that any access past them is caught.
            const std::uint32_t dwCount = input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_ITEMS);
            // A count of 0 still gets one element, left unfilled, so the pointer passed along with
            // it leads to a real item.
            std::unique_ptr<AUD5_AUDIO_COMMAND[]> pCmds(new AUD5_AUDIO_COMMAND[dwCount == 0 ? 1 : dwCount]);
            for (std::uint32_t i = 0; i < dwCount; ++i) {
                // A free 32-bit draw would hardly ever hit 0x1000000 to 0x1000004, so about half
                // the items pick one of those five values directly.
                pCmds[i].dwCommand = input.ConsumeBool() ? input.ConsumeIntegral<std::uint32_t>()
                                                         : 0x1000000u + input.ConsumeIntegralInRange<std::uint32_t>(0, 4);
                pCmds[i].dwBoard = input.ConsumeIntegralInRange<std::uint32_t>(0, 5);
                pCmds[i].dwChannel = input.ConsumeIntegralInRange<std::uint32_t>(0, 17);
                pCmds[i].dwValue = input.ConsumeIntegral<std::uint32_t>();
                pCmds[i].dwParam1 = pCmds[i].dwParam2 = pCmds[i].dwParam3 = 0;
                pCmds[i].dwResult = 0xEEEEEEEEu;
            }
            if (input.ConsumeBool()) {
                Aud5GetMultiAudioProperties(dwCount, pCmds.get());
            } else {
                Aud5SetMultiAudioProperties(dwCount, pCmds.get());
            }
            break;
        }
        case 12: {
            std::uint32_t dwValue = 0;
            Aud5GetAudioProperty(dwBoard, dwChannel, 0x1000000u + input.ConsumeIntegralInRange<std::uint32_t>(0, 4),
                                 &dwValue, 0, 0, 0);
            break;
        }
        case 13: {
            AUD5_EVENT_DATA data;
            std::memset(&data, 0, sizeof(data));
            // Either the record's true size or any 32-bit value, while the memory behind it stays
            // sizeof(data) bytes.
            data.dwSize = input.ConsumeBool() ? sizeof(data) : input.ConsumeIntegral<std::uint32_t>();
            Aud5GetEventData(input.ConsumeIntegralInRange<std::uint32_t>(0, 17), &data);
            break;
        }
        case 14: { std::uint32_t hEvent = 0; Aud5GetEventHandle(0, &hEvent); break; }
        case 15: { AUD5_ERROR_INFO info; Aud5GetLastErrorCode(&info); break; }
        case 16: { AUD_ERROR_INFO info; AudGetErrorCode(&info); break; }
        case 17: { AUD_SYSTEM_INFO info; AudGetSystemInfo(&info); break; }
        case 18: { std::uint32_t dwOemId = 0; AudGetDeviceOemId(&dwOemId); break; }
        case 19: AudIsDeviceInstalled(); break;
        case 20: AudSetGain(dwChannel, input.ConsumeIntegral<std::int32_t>()); break;
        default: { std::uint32_t dwInterval = 0; Aud5GetNotificationPeriod(dwBoard, &dwInterval); break; }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_pDriver = audcap_fuzz::InstallFuzzDriver();
    // Taken after the driver is installed, so that handles made by the installation belong to the
    // baseline.
    g_dwStartHandles = PlatLiveHandleCount();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    // The split is drawn from the input itself. With 100 bytes the draw costs one; if it gives 60,
    // the driver answers from 60 bytes and 39 remain for the calls' arguments.
    const std::vector<std::uint8_t> driverBytes = audcap_fuzz::TakeDriverShare(input);
    // The provider only points into driverBytes, so the vector has to outlive it.
    FuzzedDataProvider driverInput(driverBytes.data(), driverBytes.size());
    g_pDriver->Reset(&driverInput);
    for (int nStep = 0; nStep < 24 && input.remaining_bytes() > 0; ++nStep) {
        RunOne(input);
    }
    // Must come before the clean-up and before driverInput goes out of scope. Reset takes the
    // driver's lock, so once it returns no thread is still reading this input's bytes, and the
    // requests made below are refused without needing any.
    g_pDriver->Reset(nullptr);
    Aud5Endup();
    // The device and the error list are globals that outlive this call; without this step one
    // input's leftovers would change the next one's result.
    g_DvrAud.CloseDevice();
    g_pErrorManager->Clear();
    // Compared for equality, so a handle closed once too often fails as well as one left open.
    if (PlatLiveHandleCount() != g_dwStartHandles) {
        std::fprintf(stderr, "handles leaked: %u live, %u at start\n", PlatLiveHandleCount(), g_dwStartHandles);
        std::abort();
    }
    return 0;
}
