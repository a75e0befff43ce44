// The pieces of the legacy generation with logic of their own: the capture adapter that hands
// board 0's data to the legacy callback, the gain step table of board type 4, and the
// conversions of the system information and of error records into the legacy layouts.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"

// The application's legacy capture callback, null at load; set by each
// AudSetFuncOnCaptureAudio, never cleared, read by the adapter on the worker thread.
extern std::atomic<AUD_ONCAPTURE_CALLBACK> g_pfnLegacyOnCapture;

// Board 0's type from the latest successful AudGetSystemInfo; 1 at load.
extern std::atomic<std::uint32_t> g_nLegacyBoardType;

inline constexpr std::uint32_t LEGACY_STEP_BOARD_TYPE = 4;

// The gain sent for a legacy gain: on board type 4 the gain is a step, clamped to 0..15 as a
// signed value and mapped through the step table; on every other type it passes unchanged.
std::uint32_t LegacyGainValue(std::uint32_t dwBoardType, std::int32_t nGain);

// The Aud3 capture callback of the legacy generation (standard Windows convention, on the
// worker thread). Data of boards other than 0 is dropped with result 1.
int32_t AUDCAP_STDCALL LegacyOnCaptureAdapter(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData);

// AUD_SYSTEM_INFO from the driver's reply: zeroed, then board 0's OEM id, the low byte of the
// board count and one entry for each board below that count and below 4.
void ConvertSystemInfo(const AUD3_SYSTEM_INFO& reply, AUD_SYSTEM_INFO* pInfo);

// AUD_ERROR_INFO from an error record; the word at offset 4 is not written.
void ConvertErrorRecord(const ERROR_RECORD& record, AUD_ERROR_INFO* pInfo);
