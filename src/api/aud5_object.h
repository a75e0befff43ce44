// The Aud5 interface object: the one reference-counted IAud5Api of the process, handed out by
// Cmn5CreateInstance, whose methods forward to the Aud5 functions.
#pragma once

#include <cstdint>

#include "audcap/audcap.h"

class CAud5Api final : public IAud5Api {
public:
    CAud5Api() = default;
    CAud5Api(const CAud5Api&) = delete;
    CAud5Api& operator=(const CAud5Api&) = delete;

    int32_t AUDCAP_STDCALL QueryInterface(const AUDCAP_GUID* pIid, void** ppObject) override;
    uint32_t AUDCAP_STDCALL AddRef() override;
    // Frees the object when the count reaches 0, under g_Aud5InstanceLock.
    uint32_t AUDCAP_STDCALL Release() override;

    int32_t AUDCAP_STDCALL GetLastErrorCode(AUD5_ERROR_INFO* pInfo) override;
    int32_t AUDCAP_STDCALL QueryInfo(uint32_t dwUnused1, uint32_t dwUnused2, uint32_t dwUnused3) override;
    int32_t AUDCAP_STDCALL GetSystemInfo(AUD5_SYSTEM_INFO* pInfo) override;
    int32_t AUDCAP_STDCALL GetBoardInfo(uint32_t dwBoardIndex, const AUD5_BOARD_INFO_DESC* pDesc,
                                        AUD5_BOARD_INFO* pInfo) override;
    int32_t AUDCAP_STDCALL SetCaptureMethod(uint32_t dwCaptureType, uint32_t dwMethod) override;
    int32_t AUDCAP_STDCALL SetCallback(uint32_t dwCallbackType, AUD5_ONSTART_CALLBACK pfnOnStart,
                                       AUD5_ONCAPTURE_CALLBACK pfnOnCapture, AUD5_ONSTOP_CALLBACK pfnOnStop,
                                       void* pUserData) override;
    int32_t AUDCAP_STDCALL QueryData(uint32_t dwUnused1, uint32_t dwUnused2) override;
    int32_t AUDCAP_STDCALL ReleaseData(uint32_t dwUnused) override;
    int32_t AUDCAP_STDCALL SetEventHandle(uint32_t dwUnused1, uint32_t dwUnused2) override;
    int32_t AUDCAP_STDCALL GetEventHandle(uint32_t dwEventType, uint32_t* phEvent) override;
    int32_t AUDCAP_STDCALL GetEventData(uint32_t dwEventType, AUD5_EVENT_DATA* pData) override;
    int32_t AUDCAP_STDCALL Setup() override;
    int32_t AUDCAP_STDCALL Endup() override;
    int32_t AUDCAP_STDCALL Run() override;
    int32_t AUDCAP_STDCALL Stop() override;
    int32_t AUDCAP_STDCALL ChannelEnable(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable) override;
    int32_t AUDCAP_STDCALL SetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand, uint32_t dwValue,
                                            uintptr_t dwParam1, uintptr_t dwParam2, uintptr_t dwParam3) override;
    int32_t AUDCAP_STDCALL GetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                            uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                            uintptr_t dwParam3) override;
    int32_t AUDCAP_STDCALL SetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand, uint32_t dwValue,
                                          uintptr_t dwParam1, uintptr_t dwParam2, uintptr_t dwParam3) override;
    int32_t AUDCAP_STDCALL GetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand, uint32_t* pdwValue,
                                          uintptr_t dwParam1, uintptr_t dwParam2, uintptr_t dwParam3) override;
    int32_t AUDCAP_STDCALL SetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds) override;
    int32_t AUDCAP_STDCALL GetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds) override;
    int32_t AUDCAP_STDCALL SetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds) override;
    int32_t AUDCAP_STDCALL GetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds) override;
    int32_t AUDCAP_STDCALL SetNotificationPeriod(uint32_t dwUnused, uint32_t dwInterval) override;
    int32_t AUDCAP_STDCALL GetNotificationPeriod(uint32_t dwBoard, uint32_t* pdwInterval) override;
    int32_t AUDCAP_STDCALL ReadUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData) override;
    int32_t AUDCAP_STDCALL WriteUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData) override;
    int32_t AUDCAP_STDCALL SetSpecialIOMode(uint32_t dwUnused1, uint32_t dwUnused2) override;
    int32_t AUDCAP_STDCALL GetSpecialIOMode(uint32_t dwUnused1, uint32_t dwUnused2) override;
    int32_t AUDCAP_STDCALL WriteSpecialIOData(uint32_t dwUnused1, uint32_t dwUnused2) override;
    int32_t AUDCAP_STDCALL ReadSpecialIOData(uint32_t dwUnused1, uint32_t dwUnused2) override;

private:
    ~CAud5Api() = default;

    // Changed only by interlocked increment and decrement; 1 at construction.
    std::int32_t volatile m_lRefCount = 1;
};

// The one object, or null (at load and once it has been freed). Guarded by
// g_Aud5InstanceLock (module/globals.h), which Cmn5CreateInstance and Release take around
// reading or clearing it, so that a new reference is never taken on an object whose last
// Release is freeing it. Nothing else is taken under this lock.
extern CAud5Api* g_pAud5Instance;
