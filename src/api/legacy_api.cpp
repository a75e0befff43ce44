// The exported legacy functions: board 0 only, each mapped onto one or two Aud3 functions.
#include <cstring>

#include "api/api_frame.h"
#include "api/legacy_adapter.h"
#include "audcap/audcap.h"

extern "C" {

// Each call is forwarded to its Aud3 counterpart with the board fixed at 0, and that function's
// result is handed back. Capture data takes the opposite way: the Aud3 side calls
// LegacyOnCaptureAdapter, which calls the stored application callback. Gain depends on call order,
// because AudSetGain uses the board type remembered by the last successful AudGetSystemInfo.
// AudGetDeviceOemId and AudIsDeviceInstalled run through AudGetSystemInfo, so they refresh that
// type too.
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetup(void) { return Aud3Setup(); }
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudEndup(void) { return Aud3Endup(); }
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudRun(void) { return Aud3Run(); }
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudStop(void) { return Aud3Stop(); }

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudStartRecording(uint32_t dwChannel) { return Aud3SetCaptureEnable(0, dwChannel, 1); }

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudStopRecording(uint32_t dwChannel) { return Aud3SetCaptureEnable(0, dwChannel, 0); }

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetFuncOnCaptureAudio(AUD_ONCAPTURE_CALLBACK pfnOnCapture)
{
    // Stored before the adapter is registered, so the adapter's first call already finds it.
    // Storing null leaves the adapter registered, and it then drops the data with result 1.
    g_pfnLegacyOnCapture.store(pfnOnCapture, std::memory_order_release);
    return Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, LegacyOnCaptureAdapter, nullptr, nullptr);
}

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetGain(uint32_t dwChannel, int32_t nGain)
{
    // Until a system information call succeeds this is 1, so a gain of 12 is sent as 12; once
    // board type 4 is known, the same 12 is sent as 220.
    const std::uint32_t dwBoardType = g_nLegacyBoardType.load(std::memory_order_acquire);
    return Aud3SetGain(0, dwChannel, LegacyGainValue(dwBoardType, nGain));
}

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetBitsPerSample(uint32_t dwChannel, uint32_t dwBits)
{
    return Aud3SetBitsPerSample(0, dwChannel, dwBits);
}

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetSampleRate(uint32_t dwChannel, uint32_t dwRate)
{
    return Aud3SetSampleFreq(0, dwChannel, dwRate);
}

AUDCAP_EXPORT void AUDCAP_CDECL AudSetFuncOnAudioOverflow(void* /*pfnOnOverflow*/) {}

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudEnableReportOverflow(void) { return Succeed(); }

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetCallbackInterval(uint32_t dwInterval) { return Aud3SetCallbackInterval(dwInterval); }

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudGetSystemInfo(AUD_SYSTEM_INFO* pInfo)
{
    if (pInfo == nullptr) {
        return RefusePointer("pInfo");
    }
    const AUD3_SYSINFO_REQUEST request = {sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
    AUD3_SYSTEM_INFO reply;
    // Zeroed first, so whatever the call leaves unwritten reads as 0 in the conversion.
    std::memset(&reply, 0, sizeof(reply));
    const int32_t nResult = Aud3GetSystemInfoEx(&request, &reply);
    // On failure neither *pInfo nor the remembered board type is touched.
    if (!nResult) {
        return 0;
    }
    ConvertSystemInfo(reply, pInfo);
    // Taken from the reply, not from *pInfo, where the type stays 0 if the board's first attribute
    // is 0.
    g_nLegacyBoardType.store(reply.Boards[0].byBoardType, std::memory_order_release);
    return nResult;
}

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudGetDeviceOemId(uint32_t* pdwOemId)
{
    if (pdwOemId == nullptr) {
        return RefusePointer("pdwOemId");
    }
    AUD_SYSTEM_INFO info;
    // On failure info stays uninitialised, so it may be read only after a nonzero result.
    const int32_t nResult = AudGetSystemInfo(&info);
    // Without the system information there is no id to give: 0, with the result 0.
    *pdwOemId = nResult ? info.dwOemId : 0;
    return nResult;
}

// The answer is the result of the system information request; the id itself is discarded, so an id
// of 0 does not count as a failure.
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudIsDeviceInstalled(void)
{
    uint32_t dwOemId = 0;
    return AudGetDeviceOemId(&dwOemId);
}

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudShowErrorCode(void) { return Succeed(); }

AUDCAP_EXPORT int32_t AUDCAP_CDECL AudGetErrorCode(AUD_ERROR_INFO* pInfo)
{
    // Checked before a record is taken from the ring, so none is lost.
    if (pInfo == nullptr) {
        return RefusePointer("pInfo");
    }
    ERROR_RECORD record;
    const int32_t nResult = Aud3GetErrorCode(&record);
    if (!nResult) {
        return 0;
    }
    ConvertErrorRecord(record, pInfo);
    return nResult;
}

}  // extern "C"
