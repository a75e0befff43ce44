// The exported Aud3 functions (Aud3Control is in aud3_control.cpp): each builds one request
// record, sends it through Aud3Control (the lifecycle calls straight to the dispatcher behind
// it) inside the common frame and unpacks the reply.
#include <cstdio>
#include <cstring>

#include "api/api_frame.h"
#include "api/property_calls.h"
#include "audcap/audcap.h"
#include "lifecycle/cap_states.h"
#include "errors/error_code.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/handles.h"

namespace {

// Wait of each step of wait-for-data, in milliseconds.
constexpr std::uint32_t QUERY_WAIT_TIMEOUT_MS = 30;

AUD3_EEPROM_BLOCK EepromBlock(std::uint32_t dwBoard, std::uint32_t dwAddress)
{
    AUD3_EEPROM_BLOCK block;
    std::memset(&block, 0, sizeof(block));
    block.byBoard = static_cast<std::uint8_t>(dwBoard);
    block.byAddress = static_cast<std::uint8_t>(dwAddress);
    return block;
}

// The block carries board and address in one byte each, and callers rely on the low byte being
// used; but the bits dropped make the call reach another board or address, so each cut leaves
// a warning record behind the call's own. Reported after Aud3Control, whose scope empties the
// ring and leaves no current function behind, hence the name given.
void ReportEepromCut(const char* pszFunction, std::uint32_t dwBoard, std::uint32_t dwAddress)
{
    constexpr std::uint32_t BYTE_MASK = 0xFF;
    const struct {
        const char* pszName;
        std::uint32_t dwValue;
    } arguments[] = {{"dwBoard", dwBoard}, {"dwAddress", dwAddress}};
    for (const auto& argument : arguments) {
        if (argument.dwValue > BYTE_MASK) {
            char szMessage[ERR_MESSAGE_CHARS];
            std::snprintf(szMessage, sizeof(szMessage), "%s 0x%X cut to 0x%X", argument.pszName, argument.dwValue,
                          argument.dwValue & BYTE_MASK);
            ErrReport(ERR_PARAMETER_CUT, 0, szMessage, pszFunction);
        }
    }
}

// Set-up, run, stop, end-up and wait-for-data may wait for the capture worker: stop and end-up
// for its acknowledgement or its end, run and wait-for-data for the capture thread's collect
// lock, which the worker holds while it runs the capture callback. They are refused on the
// worker, serialise on the lifecycle lock and, except set-up, run the dispatcher without the
// API lock, so that a callback on the worker can always take the API lock and return. Set-up
// meets only an idle worker (it joins one only when it fails), so it keeps the whole frame.
//
// Under the gate and the lifecycle lock, which is all that Aud3Control would take for these
// commands, the command goes straight to the dispatcher. The function's trace scope names it
// only for the records made before the dispatcher's own scope empties the ring again and
// empties the name, which are those of a device that the dispatcher must open first; once the
// device is open (nothing closes it under the lifecycle lock but these commands themselves,
// inside the dispatcher's scope) that scope does all there is to do. Wait-for-data, once per
// record, then writes the name no more.
int32_t Lifecycle(const char* pszFunction, std::uint32_t dwCommand, const void* pIn = nullptr,
                  std::uint32_t dwInSize = 0, void* pOut = nullptr, std::uint32_t dwOutSize = 0)
{
    return InLifecycle(pszFunction, [&] {
        const auto dispatch = [&] { return g_DvrAud.Control(dwCommand, pIn, dwInSize, pOut, dwOutSize, nullptr); };
        if (g_DvrAud.GetDriverHandle() != PLAT_INVALID_HANDLE) {
            return dispatch();
        }
        CTraceScope scope(g_pErrorManager, pszFunction, 1);
        return dispatch();
    });
}

}  // namespace

extern "C" {

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Setup(void)
{
    return InLifecycle("Aud3Setup", [] {
        // Before the frame: the I2C mutex makes every other process's set-up wait too.
        g_DvrAud.AwaitLostWorker();
        return InApiFrame("Aud3Setup", [] {
            CI2cLock i2c;
            return i2c.Held() ? g_DvrAud.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr) : 0;
        });
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Endup(void)
{
    return Lifecycle("Aud3Endup", AUD_CMD_ENDUP);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Run(void)
{
    return Lifecycle("Aud3Run", AUD_CMD_RUN);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Stop(void)
{
    return Lifecycle("Aud3Stop", AUD_CMD_STOP);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetOnCallBacks(uint32_t dwCallbackType, AUD3_ONSTART_CALLBACK pfnOnStart,
                                                        AUD3_ONCAPTURE_CALLBACK pfnOnCapture,
                                                        AUD3_ONSTOP_CALLBACK pfnOnStop, void* pUserData)
{
    AUD3_CALLBACKS callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.pfnOnStart = pfnOnStart;
    callbacks.pfnOnCapture = pfnOnCapture;
    callbacks.pfnOnStop = pfnOnStop;
    callbacks.pUserData = pUserData;
    callbacks.dwCallbackType = dwCallbackType;
    return InApiFrame("Aud3SetOnCallBacks", [&] {
        return Aud3Control(AUD_CMD_SET_CALLBACKS, &callbacks, sizeof(callbacks), nullptr, 0, nullptr);
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetCaptureEnable(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable)
{
    const AUD3_CAPTURE_ENABLE enable = {dwBoard, dwChannel, dwEnable};
    return InApiFrame("Aud3SetCaptureEnable", [&] {
        return Aud3Control(AUD_CMD_SET_CAPTURE_ENABLE, &enable, sizeof(enable), nullptr, 0, nullptr);
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetGain(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwGain)
{
    return SetProperty("Aud3SetGain", AUD_PROP_GAIN, dwBoard, dwChannel, dwGain);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetBitsPerSample(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwBits)
{
    return SetProperty("Aud3SetBitsPerSample", AUD_PROP_BITS_PER_SAMPLE, dwBoard, dwChannel, dwBits);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetSampleFreq(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwFrequency)
{
    return SetProperty("Aud3SetSampleFreq", AUD_PROP_SAMPLE_FREQ, dwBoard, dwChannel, dwFrequency);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetCallbackInterval(uint32_t dwInterval)
{
    return SetProperty("Aud3SetCallbackInterval", AUD_PROP_INTERVAL, 0, 0, dwInterval);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetErrorCode(ERROR_RECORD* pRecord)
{
    // No lock, and the ring is kept: this call reads what the previous one left.
    const CGatedCall call;
    if (!call.IsAdmitted()) {
        return 0;
    }
    CTraceScope scope(g_pErrorManager, "Aud3GetErrorCode", 0);
    return Aud3Control(AUD_CMD_GET_ERROR, nullptr, 0, pRecord, sizeof(ERROR_RECORD), nullptr);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetSystemInfoEx(const AUD3_SYSINFO_REQUEST* pRequest, void* pReply)
{
    return InApiFrame("Aud3GetSystemInfoEx", [&] {
        // A missing request is left to the dispatcher to refuse rather than read here.
        const std::uint32_t dwReplySize = pRequest != nullptr ? pRequest->dwSize : 0;
        return Aud3Control(AUD_CMD_GET_SYSTEM_INFO, pRequest, sizeof(AUD3_SYSINFO_REQUEST), pReply, dwReplySize,
                           nullptr);
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetSystemState(uint32_t* pdwState)
{
    return InApiFrame("Aud3GetSystemState", [&] {
        return Aud3Control(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, pdwState, sizeof(std::uint32_t), nullptr);
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetGain(uint32_t dwBoard, uint32_t dwChannel, uint32_t* pdwGain)
{
    return GetProperty("Aud3GetGain", AUD_PROP_GAIN, dwBoard, dwChannel, pdwGain);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetBitsPerSample(uint32_t dwBoard, uint32_t dwChannel, uint32_t* pdwBits)
{
    return GetProperty("Aud3GetBitsPerSample", AUD_PROP_BITS_PER_SAMPLE, dwBoard, dwChannel, pdwBits);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetSampleFreq(uint32_t dwBoard, uint32_t dwChannel, uint32_t* pdwFrequency)
{
    return GetProperty("Aud3GetSampleFreq", AUD_PROP_SAMPLE_FREQ, dwBoard, dwChannel, pdwFrequency);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3ReadUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData)
{
    AUD3_EEPROM_BLOCK block = EepromBlock(dwBoard, dwAddress);
    if (pbyData == nullptr) {
        return RefusePointerInFrame("Aud3ReadUserEEPROM", "pbyData");
    }
    const int32_t nResult = InApiFrame("Aud3ReadUserEEPROM", [&] {
        CI2cLock i2c;
        if (!i2c.Held()) {
            return 0;
        }
        const int32_t nRead =
            Aud3Control(AUD_CMD_READ_USER_EEPROM, &block, sizeof(block), &block, sizeof(block), nullptr);
        ReportEepromCut("Aud3ReadUserEEPROM", dwBoard, dwAddress);
        return nRead;
    });
    std::memcpy(pbyData, block.abData, sizeof(block.abData));
    return nResult;
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3WriteUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData)
{
    AUD3_EEPROM_BLOCK block = EepromBlock(dwBoard, dwAddress);
    if (pbyData == nullptr) {
        return RefusePointerInFrame("Aud3WriteUserEEPROM", "pbyData");
    }
    std::memcpy(block.abData, pbyData, sizeof(block.abData));
    return InApiFrame("Aud3WriteUserEEPROM", [&] {
        CI2cLock i2c;
        if (!i2c.Held()) {
            return 0;
        }
        const int32_t nWritten = Aud3Control(AUD_CMD_WRITE_USER_EEPROM, &block, sizeof(block), nullptr, 0, nullptr);
        ReportEepromCut("Aud3WriteUserEEPROM", dwBoard, dwAddress);
        return nWritten;
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetCaptureMethod(uint32_t dwMethod)
{
    return InApiFrame("Aud3SetCaptureMethod", [&] {
        if (g_DvrAud.IsStateAllowed(CAP_MASK_SETUP)) {
            // The device object keeps only the two known methods and ignores anything else.
            g_DvrAud.SetCaptureMethod(dwMethod);
            return 1;
        }
        char szMessage[ERR_MESSAGE_CHARS];
        std::snprintf(szMessage, sizeof(szMessage), "At Aud3SetCaptureMethod , Cur[%s] Alw[%s]",
                      g_DvrAud.CurrentStateName(), g_DvrAud.MaskName(CAP_MASK_SETUP));
        g_DvrAud.ReportError(ERR_INVALID_STATE, 0, szMessage);
        return 0;
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3QueryWaitAudio(AUDIO_CAPTURE_INFO* pInfo)
{
    // Under the lifecycle lock for the whole wait: a stop made through the exported functions
    // waits for it to end, and never consumes the stop event under it.
    const AUD3_WAIT_REQUEST request = {QUERY_WAIT_TIMEOUT_MS};
    return Lifecycle("Aud3QueryWaitAudio", AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), pInfo,
                     sizeof(AUDIO_CAPTURE_INFO));
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3ReleaseAudio(uint32_t /*dwUnused*/)
{
    return InApiFrame("Aud3ReleaseAudio", [] { return 1; });
}

}  // extern "C"
