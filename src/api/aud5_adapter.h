// The Aud5 capture record and the adapters that Aud5SetCallback registers with the capture
// thread: they turn the Aud3 callbacks into the application's Aud5 callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"

// The application's Aud5 callbacks, null at load. Set by every Aud5SetCallback (also one that
// is refused) and never cleared; the adapters read them at each call on the worker thread.
extern std::atomic<AUD5_ONSTART_CALLBACK> g_pfnAud5OnStart;
extern std::atomic<AUD5_ONCAPTURE_CALLBACK> g_pfnAud5OnCapture;
extern std::atomic<AUD5_ONSTOP_CALLBACK> g_pfnAud5OnStop;

// dwResult and dwDataStatus of a delivered record from its capture status: normal 0 / 1,
// notice 2 / 2, restarted 3 / 3. A status outside the three is passed on as normal data.
void MapCaptureStatus(std::uint32_t dwStatus, std::uint32_t* pdwResult, std::uint32_t* pdwDataStatus);

// A zeroed AUD5_EVENT_DATA of type AUD5_EVENT_TYPE_AUDIO and its own size.
void InitEventData(AUD5_EVENT_DATA* pData);

// Fills a delivered record's buffer, bytes, time stamp and the two mapped statuses.
void FillEventData(AUD5_EVENT_DATA* pData, const AUDIO_CAPTURE_INFO& info);

// Each returns the application callback's result, or 1 when none is set.
int32_t AUDCAP_STDCALL Aud5OnStartAdapter(void* pUserData);
int32_t AUDCAP_STDCALL Aud5OnStopAdapter(void* pUserData);
// Splits the channel id into board ((id >> 4) & 0xF) and channel (id & 0xF).
int32_t AUDCAP_STDCALL Aud5OnCaptureAdapter(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData);
