// The Aud5 callback adapters and the conversion of a captured buffer into AUD5_EVENT_DATA.
#include "api/aud5_adapter.h"

#include <cstring>

// Bridges the Aud3 callbacks of the capture thread to the application's Aud5 callbacks. Each
// adapter loads the application's pointer from these atomics, and the capture adapter first builds
// an AUD5_EVENT_DATA with InitEventData and FillEventData. Aud5GetEventData uses the same two
// helpers, so both ways of delivery map the status alike. InitEventData has to come first, because
// it clears the whole record.
std::atomic<AUD5_ONSTART_CALLBACK> g_pfnAud5OnStart{nullptr};
std::atomic<AUD5_ONCAPTURE_CALLBACK> g_pfnAud5OnCapture{nullptr};
std::atomic<AUD5_ONSTOP_CALLBACK> g_pfnAud5OnStop{nullptr};

void MapCaptureStatus(std::uint32_t dwStatus, std::uint32_t* pdwResult, std::uint32_t* pdwDataStatus)
{
    switch (dwStatus) {
    case CAPTURE_STATUS_NOTICE:
        *pdwResult = 2;
        *pdwDataStatus = 2;
        break;
    case CAPTURE_STATUS_RESTARTED:
        *pdwResult = 3;
        *pdwDataStatus = 3;
        break;
    default:
        *pdwResult = 0;
        *pdwDataStatus = 1;
        break;
    }
}

void InitEventData(AUD5_EVENT_DATA* pData)
{
    std::memset(pData, 0, sizeof(*pData));
    pData->dwType = AUD5_EVENT_TYPE_AUDIO;
    pData->dwSize = sizeof(AUD5_EVENT_DATA);
}

void FillEventData(AUD5_EVENT_DATA* pData, const AUDIO_CAPTURE_INFO& info)
{
    // Only the pointer is copied, not the samples: the record refers to the capture buffer itself.
    pData->pBuffer = info.pBuffer;
    pData->dwBytes = info.dwBytes;
    pData->llTimeStamp = info.llTimeStamp;
    MapCaptureStatus(info.dwStatus, &pData->dwResult, &pData->dwDataStatus);
}

int32_t AUDCAP_STDCALL Aud5OnStartAdapter(void* pUserData)
{
    // Loaded once into a local, so that the null test and the call use the same pointer even if
    // Aud5SetCallback stores another in between.
    const AUD5_ONSTART_CALLBACK pfnOnStart = g_pfnAud5OnStart.load(std::memory_order_acquire);
    return pfnOnStart != nullptr ? pfnOnStart(pUserData) : 1;
}

int32_t AUDCAP_STDCALL Aud5OnStopAdapter(void* pUserData)
{
    const AUD5_ONSTOP_CALLBACK pfnOnStop = g_pfnAud5OnStop.load(std::memory_order_acquire);
    return pfnOnStop != nullptr ? pfnOnStop(pUserData) : 1;
}

int32_t AUDCAP_STDCALL Aud5OnCaptureAdapter(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData)
{
    // On the capture path: the record lives on the stack for the length of the call.
    AUD5_EVENT_DATA data;
    InitEventData(&data);
    // An id of 0x23 gives board 2 and channel 3; bits above the low eight are dropped.
    data.dwBoard = (dwChannelId >> 4) & 0xFu;
    data.dwChannel = dwChannelId & 0xFu;
    data.dwMore = pInfo->dwMore;
    FillEventData(&data, *pInfo);
    const AUD5_ONCAPTURE_CALLBACK pfnOnCapture = g_pfnAud5OnCapture.load(std::memory_order_acquire);
    return pfnOnCapture != nullptr ? pfnOnCapture(&data, pUserData) : 1;
}
