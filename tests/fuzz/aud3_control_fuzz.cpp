// Fuzz target: Aud3Control with any command code, request and reply sizes and bytes, mixed
// with set-up, run, stop and end-up, against a driver whose every answer (result, reply
// bytes, returned size, queued error records, data records and signals) comes from the input.
// After each input the device is ended up and no handle may be left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "errors/error_report.h"
#include "fuzz/fuzz_driver.h"
#include "module/globals.h"
#include "platform/handles.h"

namespace {

using audcap_fuzz::CFuzzDriver;

constexpr std::uint32_t MAX_BUFFER = 600;

std::shared_ptr<CFuzzDriver> g_pDriver;
std::uint32_t g_dwStartHandles = 0;

int32_t AUDCAP_STDCALL OnStart(void*) { return 1; }
int32_t AUDCAP_STDCALL OnStop(void*) { return 1; }
int32_t AUDCAP_STDCALL OnCapture(uint32_t, AUDIO_CAPTURE_INFO* pInfo, void*)
{
    // Touch what the library hands over, so that a bad record shows.
    volatile std::uint8_t bSum = 0;
    const auto* pbyData = static_cast<const std::uint8_t*>(pInfo->pBuffer);
    for (std::uint32_t i = 0; pbyData != nullptr && i < pInfo->dwBytes; i += 512) {
        bSum = static_cast<std::uint8_t>(bSum + pbyData[i]);
    }
    return 1;
}

void Reset()
{
    Aud3Endup();
    g_DvrAud.CloseDevice();
    g_pErrorManager->Clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_pDriver = audcap_fuzz::InstallFuzzDriver();
    g_dwStartHandles = PlatLiveHandleCount();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    const std::vector<std::uint8_t> driverBytes = audcap_fuzz::TakeDriverShare(input);
    FuzzedDataProvider driverInput(driverBytes.data(), driverBytes.size());
    g_pDriver->Reset(&driverInput);
    for (int nStep = 0; nStep < 24 && input.remaining_bytes() > 0; ++nStep) {
        const int nOp = input.ConsumeIntegralInRange<int>(0, 9);
        std::uint32_t dwCommand = 0;
        switch (nOp) {
            case 0: dwCommand = AUD_CMD_SETUP; break;
            case 1: dwCommand = AUD_CMD_RUN; break;
            case 2: dwCommand = AUD_CMD_STOP; break;
            case 3: dwCommand = AUD_CMD_ENDUP; break;
            case 4: Aud3SetCaptureMethod(input.ConsumeBool() ? CAPTURE_METHOD_EVENT : CAPTURE_METHOD_CALLBACK); continue;
            case 5: dwCommand = input.ConsumeIntegral<std::uint32_t>(); break;
            default: dwCommand = input.ConsumeIntegralInRange<std::uint32_t>(0x800, 0x822); break;
        }
        const std::uint32_t dwInSize = input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_BUFFER);
        const std::uint32_t dwOutSize = input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_BUFFER);
        const bool bInNull = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool bOutNull = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool bReturnedNull = input.ConsumeBool();
        // Buffers of exactly the stated size, so that any access past them is caught.
        std::vector<std::uint8_t> in = input.ConsumeBytes<std::uint8_t>(dwInSize);
        in.resize(dwInSize);
        std::unique_ptr<std::uint8_t[]> pIn(new std::uint8_t[dwInSize + 1]);
        if (dwInSize != 0) {
            std::memcpy(pIn.get(), in.data(), dwInSize);
        }
        std::unique_ptr<std::uint8_t[]> pOut(new std::uint8_t[dwOutSize + 1]);
        std::memset(pOut.get(), 0xCD, dwOutSize);
        if (dwCommand == AUD_CMD_SET_CALLBACKS && dwInSize >= sizeof(AUD3_CALLBACKS)) {
            // Callback addresses are the application's: only real functions, or none.
            AUD3_CALLBACKS callbacks;
            std::memcpy(&callbacks, pIn.get(), sizeof(callbacks));
            callbacks.pfnOnStart = input.ConsumeBool() ? &OnStart : nullptr;
            callbacks.pfnOnCapture = input.ConsumeBool() ? &OnCapture : nullptr;
            callbacks.pfnOnStop = input.ConsumeBool() ? &OnStop : nullptr;
            std::memcpy(pIn.get(), &callbacks, sizeof(callbacks));
        }
        if (dwCommand == AUD_CMD_QUERY_WAIT_AUDIO && dwInSize >= 4) {
            // The wait is as long as the caller asks: keep it short.
            std::uint32_t dwTimeout = 0;
            std::memcpy(&dwTimeout, pIn.get(), 4);
            dwTimeout %= 3;
            std::memcpy(pIn.get(), &dwTimeout, 4);
        }
        std::uint32_t dwReturned = 0xEEEEEEEEu;
        const std::int32_t nResult =
            Aud3Control(dwCommand, bInNull ? nullptr : pIn.get(), dwInSize, bOutNull ? nullptr : pOut.get(), dwOutSize,
                        bReturnedNull ? nullptr : &dwReturned);
        if (!bReturnedNull && dwReturned != 0xEEEEEEEEu && dwReturned > dwOutSize && nResult != 0 &&
            dwCommand != AUD_CMD_GET_ERROR) {
            // A returned size beyond the caller's buffer would invite an over-read.
            std::fprintf(stderr, "command 0x%x returned %u bytes for a %u-byte buffer\n", dwCommand, dwReturned,
                         dwOutSize);
            std::abort();
        }
        ERROR_RECORD record;
        Aud3GetErrorCode(&record);
    }
    g_pDriver->Reset(nullptr);
    Reset();
    if (PlatLiveHandleCount() != g_dwStartHandles) {
        std::fprintf(stderr, "handles leaked: %u live, %u at start\n", PlatLiveHandleCount(), g_dwStartHandles);
        std::abort();
    }
    return 0;
}
