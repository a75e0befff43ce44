/* Capture with the legacy functions (board 0 only): check for the card, set up, choose a
   10 ms interval, start recording channel 0, register the capture callback, run until five
   buffers have arrived, stop and end up. */
#include <stdio.h>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "example_support.h"

static int32_t AUDCAP_CDECL OnCapture(uint32_t dwChannel, AUD_CAPTURE_DATA* pData, uint32_t dwReserved)
{
    (void)dwReserved;
    printf("channel %u: %u bytes, status %u\n", dwChannel, pData->dwBytes, pData->dwStatus);
    ExampleCountBuffer();
    return 1;
}

static int Check(int32_t nResult, const char* pszCall)
{
    AUD_ERROR_INFO info;
    if (nResult != 0) {
        return 1;
    }
    fprintf(stderr, "%s failed\n", pszCall);
    while (AudGetErrorCode(&info) && info.dwCode != ERR_NO_MORE_ERRORS) {
        fprintf(stderr, "  0x%08X %s\n", info.dwCode, info.szMessage);
    }
    return 0;
}

int main(void)
{
    uint32_t dwOemId = 0;
    int bOk;
    if (!AudcapVcardInstall(NULL, NULL)) {
        fprintf(stderr, "the virtual card could not be installed\n");
        return 1;
    }
    bOk = Check(AudGetDeviceOemId(&dwOemId), "AudGetDeviceOemId");
    if (bOk) {
        printf("card installed, OEM id 0x%X\n", dwOemId);
    }
    bOk = bOk && Check(AudSetup(), "AudSetup") && Check(AudSetCallbackInterval(10), "AudSetCallbackInterval") &&
          Check(AudStartRecording(0), "AudStartRecording") &&
          Check(AudSetFuncOnCaptureAudio(OnCapture), "AudSetFuncOnCaptureAudio") && Check(AudRun(), "AudRun");
    if (bOk && !ExampleWaitBuffers(5, 20000)) {
        fprintf(stderr, "no audio arrived\n");
        bOk = 0;
    }
    bOk = Check(AudStop(), "AudStop") && bOk;
    bOk = Check(AudEndup(), "AudEndup") && bOk;
    AudcapVcardUninstall(NULL);
    printf("%u buffers captured\n", ExampleBufferCount());
    return bOk ? 0 : 1;
}
