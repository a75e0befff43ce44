// The fetch object of the capture thread: asks the driver for one captured-buffer record,
// classifies it, and restarts the channel when the record's state asks for it.
#pragma once

#include <cstdint>

#include "audcap/audcap.h"
#include "platform/handles.h"

// Driver states of DRIVER_AUDIO_DATA.dwState as the capture thread handles them; any other
// value is treated as DRIVER_STATE_NO_AUDIO.
inline constexpr std::uint32_t DRIVER_STATE_RESTART_0 = 0;  // channel restarted, still delivered
inline constexpr std::uint32_t DRIVER_STATE_AUDIO = 1;
inline constexpr std::uint32_t DRIVER_STATE_NOTICE = 2;     // audio, delivered with a notice
inline constexpr std::uint32_t DRIVER_STATE_NO_AUDIO = 3;   // nothing to deliver
inline constexpr std::uint32_t DRIVER_STATE_RESTART_4 = 4;  // channel restarted, still delivered

// Fetch statuses: how a fetched record is to be delivered.
inline constexpr std::uint32_t FETCH_STATUS_NORMAL = 0;     // delivered CAPTURE_STATUS_NORMAL
inline constexpr std::uint32_t FETCH_STATUS_RESTART_0 = 2;  // delivered CAPTURE_STATUS_RESTARTED
inline constexpr std::uint32_t FETCH_STATUS_RESTART_4 = 3;  // delivered CAPTURE_STATUS_RESTARTED
inline constexpr std::uint32_t FETCH_STATUS_NOTICE = 4;     // delivered CAPTURE_STATUS_NOTICE
inline constexpr std::uint32_t FETCH_STATUS_EMPTY = 5;      // nothing delivered

// What a fetch hands to the delivery: the driver's record and its fetch status.
struct FETCH_RESULT {
    DRIVER_AUDIO_DATA Record;
    std::uint32_t dwFetchStatus;
};

// No lock of its own: the capture thread serialises every use.
class CDataFetchAud {
public:
    CDataFetchAud();
    virtual ~CDataFetchAud();
    CDataFetchAud(const CDataFetchAud&) = delete;
    CDataFetchAud& operator=(const CDataFetchAud&) = delete;

    // One AUD_CMD_GET_DATA request on hDriver; classifies the record and restarts its channel
    // for driver states 0 and 4. Returns the fetch status. A refused request is an empty fetch
    // and leaves the record zeroed, so a driver that wrote into it before refusing cannot make
    // the caller follow a dwMore it never meant.
    std::uint32_t FetchRecord(PLAT_HANDLE hDriver);

    // Disables and re-enables the channel of the current record; both results are ignored.
    void RestartChannel(PLAT_HANDLE hDriver);

    const FETCH_RESULT& GetResult() const { return m_Result; }

private:
    FETCH_RESULT m_Result;
};
