// The fetch object: one driver record per request, classified by the driver's state.
#include "capture/data_fetch.h"

#include <cstring>

#include "driver/device_control.h"

// Asks the driver for one record per call and maps its dwState to a fetch status, both kept in
// m_Result until the next fetch overwrites them. RestartChannel takes its board and channel from
// that record, so it relies on a fetch having filled it.
CDataFetchAud::CDataFetchAud() { std::memset(&m_Result, 0, sizeof(m_Result)); }

CDataFetchAud::~CDataFetchAud() = default;

std::uint32_t CDataFetchAud::FetchRecord(PLAT_HANDLE hDriver)
{
    std::memset(&m_Result, 0, sizeof(m_Result));
    m_Result.dwFetchStatus = FETCH_STATUS_NORMAL;
    // The record is both request and reply buffer, so the clearing above also keeps the previous
    // record out of the request.
    if (!DeviceControl(hDriver, AUD_IOCTL(AUD_CMD_GET_DATA), &m_Result.Record, sizeof(m_Result.Record),
                       &m_Result.Record, sizeof(m_Result.Record), nullptr)) {
        std::memset(&m_Result.Record, 0, sizeof(m_Result.Record));
        m_Result.dwFetchStatus = FETCH_STATUS_EMPTY;
        return m_Result.dwFetchStatus;
    }
    switch (m_Result.Record.dwState) {
        case DRIVER_STATE_RESTART_0:
            m_Result.dwFetchStatus = FETCH_STATUS_RESTART_0;
            RestartChannel(hDriver);
            break;
        case DRIVER_STATE_RESTART_4:
            m_Result.dwFetchStatus = FETCH_STATUS_RESTART_4;
            RestartChannel(hDriver);
            break;
        case DRIVER_STATE_NOTICE:
            m_Result.dwFetchStatus = FETCH_STATUS_NOTICE;
            break;
        case DRIVER_STATE_AUDIO:
            m_Result.dwFetchStatus = FETCH_STATUS_NORMAL;
            break;
        // State 3 lands here too; unlike after a refused request, the record keeps what the driver
        // wrote, dwMore included.
        default:
            m_Result.dwFetchStatus = FETCH_STATUS_EMPTY;
            break;
    }
    return m_Result.dwFetchStatus;
}

void CDataFetchAud::RestartChannel(PLAT_HANDLE hDriver)
{
    AUD3_CAPTURE_ENABLE enable = {m_Result.Record.dwBoard, m_Result.Record.dwChannel, 0};
    DeviceControl(hDriver, AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), &enable, sizeof(enable), nullptr, 0, nullptr);
    // Disable goes first: the reverse order would leave the channel off.
    enable.dwEnable = 1;
    DeviceControl(hDriver, AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), &enable, sizeof(enable), nullptr, 0, nullptr);
}
