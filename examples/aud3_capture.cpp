// Capture with the Aud3 functions: set up, choose a 10 ms notification interval, enable
// channel 0 of board 0, register the callbacks, run until five buffers have arrived, stop and
// end up. Every failure is explained from the error ring.
#include <cstdio>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "example_support.h"

namespace {

int32_t AUDCAP_STDCALL OnStart(void*)
{
    std::printf("capture started\n");
    return 1;
}

int32_t AUDCAP_STDCALL OnCapture(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void*)
{
    // Runs on the capture thread; the bytes stay in the driver's buffer.
    std::printf("board %u channel %u: %u bytes, status %u\n", dwChannelId >> 4, dwChannelId & 0xFu, pInfo->dwBytes,
                pInfo->dwStatus);
    ExampleCountBuffer();
    return 1;
}

int32_t AUDCAP_STDCALL OnStop(void*)
{
    std::printf("capture stopped\n");
    return 1;
}

// Prints the records the failed call left, oldest first.
bool Check(int32_t nResult, const char* pszCall)
{
    if (nResult != 0) {
        return true;
    }
    std::fprintf(stderr, "%s failed\n", pszCall);
    ERROR_RECORD record;
    while (Aud3GetErrorCode(&record) && record.dwCode != ERR_NO_MORE_ERRORS) {
        std::fprintf(stderr, "  0x%08X %s (%s)\n", record.dwCode, record.szMessage, record.szFunction);
    }
    return false;
}

}  // namespace

int main()
{
    if (!AudcapVcardInstall(nullptr, nullptr)) {
        std::fprintf(stderr, "the virtual card could not be installed\n");
        return 1;
    }
    bool bOk = Check(Aud3Setup(), "Aud3Setup") && Check(Aud3SetCallbackInterval(10), "Aud3SetCallbackInterval") &&
               Check(Aud3SetCaptureEnable(0, 0, 1), "Aud3SetCaptureEnable") &&
               Check(Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, OnStart, OnCapture, OnStop, nullptr),
                     "Aud3SetOnCallBacks") &&
               Check(Aud3Run(), "Aud3Run");
    if (bOk && !ExampleWaitBuffers(5, 20000)) {
        std::fprintf(stderr, "no audio arrived\n");
        bOk = false;
    }
    bOk = Check(Aud3Stop(), "Aud3Stop") && bOk;
    bOk = Check(Aud3Endup(), "Aud3Endup") && bOk;
    AudcapVcardUninstall(nullptr);
    std::printf("%u buffers captured\n", ExampleBufferCount());
    return bOk ? 0 : 1;
}
