// The delivery object: the fetch status becomes the application's status, and the record goes
// to the capture callback or into the kept record of the event method.
#include "capture/data_delivery.h"

#include <cstring>

CDataDeliveryAud::CDataDeliveryAud() : m_pfnOnCapture(nullptr), m_pUserData(nullptr)
{
    std::memset(&m_LastResult, 0, sizeof(m_LastResult));
    std::memset(&m_Header, 0, sizeof(m_Header));
    std::memset(&m_KeptInfo, 0, sizeof(m_KeptInfo));
}

CDataDeliveryAud::~CDataDeliveryAud() = default;

void CDataDeliveryAud::SetCapture(AUD3_ONCAPTURE_CALLBACK pfnOnCapture, void* pUserData)
{
    m_pfnOnCapture = pfnOnCapture;
    m_pUserData = pUserData;
}

void CDataDeliveryAud::Deliver(const FETCH_RESULT& result, std::uint32_t dwCaptureMethod)
{
    m_LastResult = result;
    std::uint32_t dwStatus = CAPTURE_STATUS_NORMAL;
    switch (m_LastResult.dwFetchStatus) {
        case FETCH_STATUS_NORMAL:
            dwStatus = CAPTURE_STATUS_NORMAL;
            break;
        case FETCH_STATUS_NOTICE:
            dwStatus = CAPTURE_STATUS_NOTICE;
            break;
        case FETCH_STATUS_RESTART_0:
        case FETCH_STATUS_RESTART_4:
            dwStatus = CAPTURE_STATUS_RESTARTED;
            break;
        default:
            return;  // an empty fetch: nothing to deliver
    }

    const DRIVER_AUDIO_DATA& record = m_LastResult.Record;
    m_Header.dwChannelId = AUD_CHANNEL_ID(record.dwBoard, record.dwChannel);
    m_Header.pBuffer = record.pBuffer;
    m_Header.dwBytes = record.dwBytes;
    m_Header.llTimeStamp = record.llTimeStamp;
    m_Header.dwStatus = dwStatus;

    if (dwCaptureMethod == CAPTURE_METHOD_EVENT) {
        std::memset(&m_KeptInfo, 0, sizeof(m_KeptInfo));
        m_KeptInfo.pBuffer = m_Header.pBuffer;
        m_KeptInfo.dwBytes = m_Header.dwBytes;
        m_KeptInfo.llTimeStamp = m_Header.llTimeStamp;
        m_KeptInfo.dwStatus = m_Header.dwStatus;
        m_KeptInfo.dwBoard = record.dwBoard;
        m_KeptInfo.dwChannel = record.dwChannel;
        m_KeptInfo.dwMore = record.dwMore;
        return;
    }
    if (m_pfnOnCapture == nullptr) {
        return;
    }
    // Board, channel and more travel only in the channel id in this form.
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.pBuffer = m_Header.pBuffer;
    info.dwBytes = m_Header.dwBytes;
    info.llTimeStamp = m_Header.llTimeStamp;
    info.dwStatus = m_Header.dwStatus;
    m_pfnOnCapture(m_Header.dwChannelId, &info, m_pUserData);
}
