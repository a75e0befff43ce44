// The legacy capture adapter, gain step table and record conversions.
#include "api/legacy_adapter.h"

#include <cstring>

// Two routes meet here: a captured buffer is repacked on the stack and handed to the application's
// legacy callback, and driver replies and error records are copied field by field into legacy
// layouts. The two atomics are the only shared state. AudSetFuncOnCaptureAudio stores the callback
// that the adapter loads, and AudGetSystemInfo stores the board type that AudSetGain passes to
// LegacyGainValue.
std::atomic<AUD_ONCAPTURE_CALLBACK> g_pfnLegacyOnCapture{nullptr};
std::atomic<std::uint32_t> g_nLegacyBoardType{1};

namespace {

constexpr std::int32_t GAIN_STEP_COUNT = 16;

// Indexed by the legacy gain step: 10 apart from step 3 to step 10, irregular above.
constexpr std::uint32_t kGainSteps[GAIN_STEP_COUNT] = {128, 128, 128, 128, 138, 148, 158, 168,
                                                       178, 188, 198, 210, 220, 230, 242, 255};

}  // namespace

std::uint32_t LegacyGainValue(std::uint32_t dwBoardType, std::int32_t nGain)
{
    if (dwBoardType != LEGACY_STEP_BOARD_TYPE) {
        return static_cast<std::uint32_t>(nGain);
    }
    // Clamped while still signed, so the index stays inside the table: -3 becomes step 0 and gives
    // 128, 5 gives 148, 20 becomes step 15 and gives 255.
    std::int32_t nStep = nGain;
    if (nStep < 0) {
        nStep = 0;
    } else if (nStep > GAIN_STEP_COUNT - 1) {
        nStep = GAIN_STEP_COUNT - 1;
    }
    return kGainSteps[nStep];
}

int32_t AUDCAP_STDCALL LegacyOnCaptureAdapter(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* /*pUserData*/)
{
    // Bits 4 to 7 hold the board and bits 0 to 3 the channel: id 0x13 is board 1, channel 3.
    const std::uint32_t dwBoard = (dwChannelId >> 4) & 0xFu;
    const std::uint32_t dwChannel = dwChannelId & 0xFu;
    // On the capture path: the record lives on the stack for the length of the call.
    AUD_CAPTURE_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.pBuffer = pInfo->pBuffer;
    data.dwBytes = pInfo->dwBytes;
    data.llTimeStamp = pInfo->llTimeStamp;
    data.dwStatus = pInfo->dwStatus;
    // Loaded once, so the null test and the call use the same pointer even if another is stored in
    // between.
    const AUD_ONCAPTURE_CALLBACK pfnOnCapture = g_pfnLegacyOnCapture.load(std::memory_order_acquire);
    if (pfnOnCapture != nullptr && dwBoard == 0) {
        return pfnOnCapture(dwChannel, &data, 0);
    }
    return 1;
}

void ConvertSystemInfo(const AUD3_SYSTEM_INFO& reply, AUD_SYSTEM_INFO* pInfo)
{
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->dwOemId = reply.Boards[0].dwOemId;
    pInfo->byBoardCount = static_cast<std::uint8_t>(reply.dwBoardCount);
    // A count of 6 stays 6 in byBoardCount, but only four entries are filled.
    for (std::uint32_t i = 0; i < pInfo->byBoardCount && i < AUD_BOARDS_MAX; ++i) {
        const AUD3_BOARD_RECORD& board = reply.Boards[i];
        AUD_BOARD_ENTRY& entry = pInfo->Boards[i];
        entry.dwOemId = board.dwOemId;
        entry.byAttr0 = board.abAttr[0];
        entry.byAttr1 = board.abAttr[1];
        // With a zero first attribute, byAttr3 and byBoardType keep the 0 from the memset.
        if (board.abAttr[0] != 0) {
            entry.byAttr3 = board.abAttr[3];
            entry.byBoardType = board.byBoardType;
        }
    }
}

void ConvertErrorRecord(const ERROR_RECORD& record, AUD_ERROR_INFO* pInfo)
{
    pInfo->dwCode = record.dwCode;
    pInfo->ftTime = record.ftTime;
    pInfo->dwReserved = record.dwReserved;
    std::memcpy(pInfo->szMessage, record.szMessage, sizeof(pInfo->szMessage));
    std::memcpy(pInfo->szFunction, record.szFunction, sizeof(pInfo->szFunction));
}
