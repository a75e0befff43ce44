// The delivery object of the capture thread: turns a fetched record into AUDIO_CAPTURE_INFO
// and either calls the application's capture callback or keeps it for the event method.
#pragma once

#include <cstdint>

#include "audcap/audcap.h"
#include "capture/data_fetch.h"

// What both forms of the application's record are built from.
struct CAPTURE_HEADER {
    std::uint32_t dwChannelId;  // AUD_CHANNEL_ID(board, channel)
    void* pBuffer;
    std::uint32_t dwBytes;
    std::int64_t llTimeStamp;
    std::uint32_t dwStatus;  // CAPTURE_STATUS_*
};

// No lock of its own and no allocation: the capture thread serialises every use, and the
// callback's record lives on the delivering call's stack.
class CDataDeliveryAud {
public:
    CDataDeliveryAud();
    virtual ~CDataDeliveryAud();
    CDataDeliveryAud(const CDataDeliveryAud&) = delete;
    CDataDeliveryAud& operator=(const CDataDeliveryAud&) = delete;

    // The capture callback and user value that count for one run; copied when capture starts.
    void SetCapture(AUD3_ONCAPTURE_CALLBACK pfnOnCapture, void* pUserData);

    // Delivers one fetch result by dwCaptureMethod, the device object's capture method read by
    // the caller: in CAPTURE_METHOD_EVENT the kept record is rebuilt, otherwise the capture
    // callback (if any) is called on this thread. An empty fetch delivers nothing.
    void Deliver(const FETCH_RESULT& result, std::uint32_t dwCaptureMethod);

    // The record of the last delivery made in the event method (zero before the first).
    const AUDIO_CAPTURE_INFO& GetKeptInfo() const { return m_KeptInfo; }
    const FETCH_RESULT& GetLastResult() const { return m_LastResult; }

private:
    FETCH_RESULT m_LastResult;
    AUD3_ONCAPTURE_CALLBACK m_pfnOnCapture;
    void* m_pUserData;
    CAPTURE_HEADER m_Header;
    AUDIO_CAPTURE_INFO m_KeptInfo;
};
