/* Capture through the Aud5 interface object from C: create it, set up, choose a 10 ms
   notification period, enable channel 0 of board 0, register the callbacks, run until five
   buffers have arrived, stop, end up and release the object. Every call goes through the
   object's function table. */
#include <stdio.h>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "example_support.h"

static int32_t AUDCAP_STDCALL OnCapture(AUD5_EVENT_DATA* pData, void* pUserData)
{
    (void)pUserData;
    printf("board %u channel %u: %u bytes\n", pData->dwBoard, pData->dwChannel, pData->dwBytes);
    ExampleCountBuffer();
    return 1;
}

static int Check(IAud5Api* pApi, int32_t nResult, const char* pszCall)
{
    AUD5_ERROR_INFO info;
    if (nResult != 0) {
        return 1;
    }
    fprintf(stderr, "%s failed\n", pszCall);
    while (pApi->lpVtbl->GetLastErrorCode(pApi, &info) && info.dwCode != ERR_NO_MORE_ERRORS) {
        fprintf(stderr, "  0x%08X %.128s\n", info.dwCode, info.szMessage);
    }
    return 0;
}

int main(void)
{
    IAud5Api* pApi = NULL;
    void* pQueried = NULL;
    int bOk;
    if (!AudcapVcardInstall(NULL, NULL)) {
        fprintf(stderr, "the virtual card could not be installed\n");
        return 1;
    }
    Cmn5CreateInstance(&pApi);
    if (pApi == NULL) {
        fprintf(stderr, "no interface object\n");
        return 1;
    }
    /* The object answers for IAud5Api; the query adds a reference. */
    if (pApi->lpVtbl->QueryInterface(pApi, &IID_IAud5Api, &pQueried) == AUD5_S_OK) {
        pApi->lpVtbl->Release(pApi);
    }
    bOk = Check(pApi, pApi->lpVtbl->Setup(pApi), "Setup") &&
          Check(pApi, pApi->lpVtbl->SetNotificationPeriod(pApi, 0, 10), "SetNotificationPeriod") &&
          Check(pApi, pApi->lpVtbl->ChannelEnable(pApi, 0, 0, 1), "ChannelEnable") &&
          Check(pApi, pApi->lpVtbl->SetCallback(pApi, CMN5_CAPTURE_CALLBACK_ONCAPTURE, NULL, OnCapture, NULL, NULL),
                "SetCallback") &&
          Check(pApi, pApi->lpVtbl->Run(pApi), "Run");
    if (bOk && !ExampleWaitBuffers(5, 20000)) {
        fprintf(stderr, "no audio arrived\n");
        bOk = 0;
    }
    bOk = Check(pApi, pApi->lpVtbl->Stop(pApi), "Stop") && bOk;
    bOk = Check(pApi, pApi->lpVtbl->Endup(pApi), "Endup") && bOk;
    pApi->lpVtbl->Release(pApi);
    AudcapVcardUninstall(NULL);
    printf("%u buffers captured\n", ExampleBufferCount());
    return bOk ? 0 : 1;
}
