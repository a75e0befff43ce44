// The command dispatcher of the device object: one row per command code with its buffer
// checks, whether it runs inside its own trace scope, and how its work is done.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/dvr_aud.h"
#include "driver/device_control.h"
#include "errors/error_report.h"
#include "errors/trace_scope.h"

namespace {

enum class EWork {
    Forward, Setup, Endup, Run, Stop, GetError,
    WaitAudio, SetCallbacks, GetEventHandle, GetEventData
};

// A minimum of 0 means the buffer is not checked. When a row checks its reply buffer, the
// returned-size word gets the reply's minimum size once the reply checks have passed. The
// request is checked first unless bOutFirst.
struct COMMAND_ROW {
    std::uint32_t dwCommand;
    bool bTraced;
    std::uint32_t dwMinIn;
    std::uint32_t dwMinOut;
    EWork eWork;
    bool bOutFirst = false;
};

constexpr COMMAND_ROW g_CommandTable[] = {
    {AUD_CMD_DIRECT, true, 20, 0, EWork::Forward},
    {AUD_CMD_SETUP, true, 0, 0, EWork::Setup},
    {AUD_CMD_ENDUP, true, 0, 0, EWork::Endup},
    {AUD_CMD_RUN, true, 0, 0, EWork::Run},
    {AUD_CMD_STOP, true, 0, 0, EWork::Stop},
    {AUD_CMD_SET_PROPERTY, true, sizeof(AUD3_PROPERTY), 0, EWork::Forward},
    {AUD_CMD_GET_PROPERTY, true, sizeof(AUD3_PROPERTY), sizeof(AUD3_PROPERTY), EWork::Forward},
    {AUD_CMD_GET_ERROR, false, 0, sizeof(ERROR_RECORD), EWork::GetError},
    {AUD_CMD_SET_CAPTURE_ENABLE, true, sizeof(AUD3_CAPTURE_ENABLE), 0, EWork::Forward},
    // The reply is checked only for a version 3 request; see CheckSystemInfo.
    {AUD_CMD_GET_SYSTEM_INFO, true, sizeof(AUD3_SYSINFO_REQUEST), 0, EWork::Forward},
    {AUD_CMD_GET_SYSTEM_STATE, true, 0, sizeof(std::uint32_t), EWork::Forward},
    {AUD_CMD_READ_USER_EEPROM, true, sizeof(AUD3_EEPROM_BLOCK), sizeof(AUD3_EEPROM_BLOCK),
     EWork::Forward},
    {AUD_CMD_WRITE_USER_EEPROM, true, sizeof(AUD3_EEPROM_BLOCK), 0, EWork::Forward},
    // Served by the capture thread.
    {AUD_CMD_QUERY_WAIT_AUDIO, true, sizeof(AUD3_WAIT_REQUEST), sizeof(AUDIO_CAPTURE_INFO),
     EWork::WaitAudio, true},
    {AUD_CMD_SET_CALLBACKS, true, sizeof(AUD3_CALLBACKS), 0, EWork::SetCallbacks},
    {AUD_CMD_GET_EVENT_HANDLE, true, 0, sizeof(PLAT_HANDLE), EWork::GetEventHandle},
    {AUD_CMD_GET_EVENT_DATA, false, 0, sizeof(AUDIO_CAPTURE_INFO), EWork::GetEventData},
};

// The codes of the table lie in one short range: each code's row is found by one index into
// it, built from the table when compiling.
constexpr std::uint32_t FIRST_COMMAND =
    std::ranges::min_element(g_CommandTable, {}, &COMMAND_ROW::dwCommand)->dwCommand;
constexpr std::uint32_t COMMAND_SPAN =
    std::ranges::max_element(g_CommandTable, {}, &COMMAND_ROW::dwCommand)->dwCommand - FIRST_COMMAND + 1;

// Row number + 1 of each code from FIRST_COMMAND on; 0 for a code without a row.
constexpr auto g_RowOfCommand = [] {
    std::array<std::uint8_t, COMMAND_SPAN> rows{};
    for (std::size_t i = 0; i < std::size(g_CommandTable); ++i) {
        rows[g_CommandTable[i].dwCommand - FIRST_COMMAND] = static_cast<std::uint8_t>(i + 1);
    }
    return rows;
}();
static_assert(std::size(g_CommandTable) < 0xFF, "row numbers fit in a byte");

const COMMAND_ROW* FindCommand(std::uint32_t dwCommand)
{
    // Unsigned: a code below the range wraps to beyond it.
    const std::uint32_t dwOffset = dwCommand - FIRST_COMMAND;
    const std::uint8_t byRow = dwOffset < COMMAND_SPAN ? g_RowOfCommand[dwOffset] : 0;
    return byRow != 0 ? &g_CommandTable[byRow - 1] : nullptr;
}

int RefuseBuffer(const char* pszCheck)
{
    ErrReport(ERR_INVALID_BUFFER, 0, pszCheck, nullptr);
    return 0;
}

int CheckIn(const void* pIn, std::uint32_t dwInSize, std::uint32_t dwMin)
{
    if (pIn == nullptr) {
        return RefuseBuffer("In_Buffer NULL");
    }
    if (dwInSize < dwMin) {
        return RefuseBuffer("Check_InSize invalied");
    }
    return 1;
}

int CheckOut(const void* pOut, std::uint32_t dwOutSize, std::uint32_t dwMin,
             std::uint32_t* pdwReturned)
{
    if (pOut == nullptr) {
        return RefuseBuffer("Out_Buffer NULL");
    }
    if (dwOutSize < dwMin) {
        return RefuseBuffer("Check_OutSize invalied");
    }
    if (pdwReturned != nullptr) {
        *pdwReturned = dwMin;
    }
    return 1;
}

constexpr std::uint32_t SYSINFO_CHECKED_VERSION = 3;

// A version 3 request needs a reply buffer for the whole AUD3_SYSTEM_INFO; other versions
// are the driver's to judge.
int CheckSystemInfo(const void* pIn, void* pOut, std::uint32_t dwOutSize,
                    std::uint32_t* pdwReturned)
{
    AUD3_SYSINFO_REQUEST request;
    std::memcpy(&request, pIn, sizeof(request));
    if (request.dwVersion != SYSINFO_CHECKED_VERSION) {
        return 1;
    }
    return CheckOut(pOut, dwOutSize, sizeof(AUD3_SYSTEM_INFO), pdwReturned);
}

}  // namespace

int CDvrAud::Control(std::uint32_t dwCommand, const void* pIn, std::uint32_t dwInSize, void* pOut,
                     std::uint32_t dwOutSize, std::uint32_t* pdwReturned)
{
    if (pdwReturned != nullptr) {
        *pdwReturned = 0;
    }
    if (GetDriverHandle() == PLAT_INVALID_HANDLE && !OpenDevice()) {
        return 0;
    }
    const std::uint32_t dwIoControlCode = AUD_IOCTL(dwCommand);

    int nResult = 0;
    const COMMAND_ROW* pRow = FindCommand(dwCommand);
    if (pRow == nullptr) {
        ErrReportF(ERR_INVALID_BUFFER, "CMD 0x%x was not implemented.", dwCommand);
    } else {
        std::optional<CTraceScope> scope;
        if (pRow->bTraced) {
            scope.emplace(g_pErrorManager, nullptr, 1);
        }
        auto checkIn = [&] { return pRow->dwMinIn == 0 || CheckIn(pIn, dwInSize, pRow->dwMinIn); };
        auto checkOut = [&] {
            return pRow->dwMinOut == 0 || CheckOut(pOut, dwOutSize, pRow->dwMinOut, pdwReturned);
        };
        const bool bChecked =
            (pRow->bOutFirst ? checkOut() && checkIn() : checkIn() && checkOut()) &&
            (dwCommand != AUD_CMD_GET_SYSTEM_INFO ||
             CheckSystemInfo(pIn, pOut, dwOutSize, pdwReturned));
        if (bChecked) {
            switch (pRow->eWork) {
            case EWork::Forward:
                nResult = DeviceControl(GetDriverHandle(), dwIoControlCode, pIn, dwInSize, pOut,
                                        dwOutSize, pdwReturned);
                break;
            case EWork::Setup: nResult = Setup(); break;
            case EWork::Endup: nResult = LeaveCapture(&CCapComponent::Endup); break;
            case EWork::Run: nResult = Run(); break;
            case EWork::Stop: nResult = LeaveCapture(&CCapComponent::Stop); break;
            case EWork::GetError:
                DrainDriverErrors();
                if (!ErrPopRecord(static_cast<ERROR_RECORD*>(pOut))) {
                    const std::uint32_t dwEnd = ERR_NO_MORE_ERRORS;
                    std::memcpy(pOut, &dwEnd, sizeof(dwEnd));
                }
                nResult = 1;
                break;
            case EWork::WaitAudio: {
                AUD3_WAIT_REQUEST request;
                std::memcpy(&request, pIn, sizeof(request));
                nResult = m_ETCaptureAud.WaitForData(static_cast<AUDIO_CAPTURE_INFO*>(pOut),
                                                     request.dwTimeout);
                break;
            }
            case EWork::SetCallbacks: {
                AUD3_CALLBACKS callbacks;
                std::memcpy(&callbacks, pIn, sizeof(callbacks));
                if (callbacks.dwCallbackType == CMN5_CAPTURE_CALLBACK_ONCAPTURE) {
                    m_ETCaptureAud.SetCallbacks(callbacks.pfnOnStart, callbacks.pfnOnCapture,
                                                callbacks.pfnOnStop, callbacks.pUserData);
                    nResult = 1;
                }
                break;
            }
            case EWork::GetEventHandle: {
                const PLAT_HANDLE hEvent = m_ETCaptureAud.GetDataEvent();
                std::memcpy(pOut, &hEvent, sizeof(hEvent));
                nResult = hEvent != PLAT_NULL_HANDLE ? 1 : 0;
                break;
            }
            case EWork::GetEventData:
                nResult = m_ETCaptureAud.FetchEventData(static_cast<AUDIO_CAPTURE_INFO*>(pOut));
                break;
            }
        }
    }
    if (nResult == 0) {
        DrainDriverErrors();
    }
    return nResult;
}
