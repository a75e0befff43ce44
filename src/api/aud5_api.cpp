// The exported Aud5 functions: pointer and version checks, board information, the property
// and adjust calls with their multi forms, the event-style collection and the stubs, over the
// Aud3 functions.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/api_frame.h"
#include "api/aud5_adapter.h"
#include "api/property_calls.h"
#include "audcap/audcap.h"
#include "lifecycle/cap_states.h"
#include "errors/error_code.h"
#include "module/globals.h"
#include "platform/memory_probe.h"

namespace {

// Implements the exported Aud5 calls as a thin layer over the Aud3 functions and g_DvrAud. Where a
// call checks its pointers, command or state here, a refusal is recorded through Refuse, whose 0
// becomes the call's result; otherwise the arguments go on to the matching Aud3 function. The
// multi forms loop over the single calls, one per item. The information calls fetch a system reply
// into a local structure and copy selected fields to the caller. The event calls ask g_DvrAud for
// the state first and then go through Aud3Control.
int32_t Refuse(std::uint32_t dwCode, const char* pszMessage)
{
    g_DvrAud.ReportError(dwCode, 0, pszMessage);
    return 0;
}

// "At <function> , Cur[<state>] Alw[<allowed set>]" as ERR_INVALID_STATE.
int32_t RefuseState(const char* pszFunction, std::uint32_t dwAllowed)
{
    // A long state list is cut to fit this buffer and is still terminated.
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage), "At %s , Cur[%s] Alw[%s]", pszFunction,
                  g_DvrAud.CurrentStateName(), g_DvrAud.MaskName(dwAllowed));
    return Refuse(ERR_INVALID_STATE, szMessage);
}

// The library's own system-information request, with a local reply.
int32_t FetchSystemInfo(AUD3_SYSTEM_INFO* pReply)
{
    // The request states the size of the reply, so it has to be built from the same
    // AUD3_SYSTEM_INFO that pReply points to.
    const AUD3_SYSINFO_REQUEST request = {sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
    std::memset(pReply, 0, sizeof(*pReply));
    return Aud3GetSystemInfoEx(&request, pReply);
}

// The pair of codes that Aud5GetBoardInfo reports for a board. The board type is the index into
// the table below, so the order of the entries carries the meaning: type 1 gives 2 and 1, type 4
// gives 2 and 2.
struct TYPE_CODES {
    std::uint32_t dwTypeCode1;
    std::uint32_t dwTypeCode2;
};

// Indexed by the board type; types above 4 leave both fields unwritten.
constexpr TYPE_CODES g_BoardTypeCodes[] = {{1, 1}, {2, 1}, {3, 1}, {0, 0}, {2, 2}};

// The multi calls write each item's dwResult (and a get its values), so the items must be
// writable as well as readable. The size is computed without overflow on 32-bit builds.
bool AreCommandsAccessible(std::uint32_t dwCount, const AUD5_AUDIO_COMMAND* pCmds)
{
    // If an item took 32 bytes, a count of 0x08000000 would come to 0x100000000 bytes, which a
    // 32-bit product would wrap to 0. In 64 bits the true size is kept and the next test can
    // refuse it.
    const std::uint64_t qwBytes = static_cast<std::uint64_t>(dwCount) * sizeof(AUD5_AUDIO_COMMAND);
    if (qwBytes > SIZE_MAX) {
        return false;
    }
    const auto nBytes = static_cast<std::size_t>(qwBytes);
    return PlatIsReadable(pCmds, nBytes) && PlatIsWritable(pCmds, nBytes);
}

using SET_FUNCTION = int32_t(AUDCAP_STDCALL*)(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t);
using GET_FUNCTION = int32_t(AUDCAP_STDCALL*)(uint32_t, uint32_t, uint32_t, uint32_t*, uintptr_t, uintptr_t, uintptr_t);

// Runs the single set call on the items in array order and stores each result in the item's
// dwResult. A failing item neither ends the loop nor changes the return value, and the items set
// before it stay set. So 1 means only that the batch was run; the caller has to look at each
// dwResult.
int32_t MultiSet(std::uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds, SET_FUNCTION pfnSet)
{
    // Zero items need no memory: accepted whatever the pointer, as an empty batch.
    if (dwCount != 0 && !AreCommandsAccessible(dwCount, pCmds)) {
        return Refuse(ERR_INVALID_POINTER, "pCmds is Invalid memory pointer");
    }
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        AUD5_AUDIO_COMMAND& item = pCmds[i];
        item.dwResult = static_cast<std::uint32_t>(pfnSet(item.dwBoard, item.dwChannel, item.dwCommand, item.dwValue,
                                                          item.dwParam1, item.dwParam2, item.dwParam3));
    }
    return 1;
}

// Works like MultiSet, but hands the get call the addresses of the item's own fields, so the
// answer lands in dwValue of the same item. Here too a failed item shows only in its dwResult.
int32_t MultiGet(std::uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds, GET_FUNCTION pfnGet)
{
    if (dwCount != 0 && !AreCommandsAccessible(dwCount, pCmds)) {
        return Refuse(ERR_INVALID_POINTER, "pCmds is Invalid memory pointer");
    }
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        AUD5_AUDIO_COMMAND& item = pCmds[i];
        // The get signature takes the three parameters as integers, hence the casts of their
        // addresses. Both functions passed in here, for properties and for adjusts, ignore them.
        item.dwResult = static_cast<std::uint32_t>(
            pfnGet(item.dwBoard, item.dwChannel, item.dwCommand, &item.dwValue,
                   reinterpret_cast<std::uintptr_t>(&item.dwParam1), reinterpret_cast<std::uintptr_t>(&item.dwParam2),
                   reinterpret_cast<std::uintptr_t>(&item.dwParam3)));
    }
    return 1;
}

}  // namespace

extern "C" {

// Takes one record from the error ring and copies it field by field into the caller's structure.
// When Aud3GetErrorCode yields no record the result is 0 and pInfo stays unwritten.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetLastErrorCode(AUD5_ERROR_INFO* pInfo)
{
    // Checked before a record is taken from the ring, so a bad pointer loses none; the
    // refusal goes behind the queued records.
    if (!PlatIsWritable(pInfo, sizeof(*pInfo))) {
        return RefusePointer("pInfo");
    }
    ERROR_RECORD record;
    if (!Aud3GetErrorCode(&record)) {
        return 0;
    }
    pInfo->dwCode = record.dwCode;
    pInfo->ftTime = record.ftTime;
    // Both lengths come from the destination arrays, so the arrays in ERROR_RECORD must be at
    // least as long as those in AUD5_ERROR_INFO.
    std::memcpy(pInfo->szMessage, record.szMessage, sizeof(pInfo->szMessage));
    std::memcpy(pInfo->szFunction, record.szFunction, sizeof(pInfo->szFunction));
    return 1;
}

// Fails for any arguments but leaves an ERR_NOT_IMPLEMENTED record, unlike Aud5QueryData, which
// returns 0 without recording anything.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5QueryInfo(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/,
                                                   uint32_t /*dwUnused3*/)
{
    return Refuse(ERR_NOT_IMPLEMENTED, "Aud5QueryInfo is not implemented yet");
}

// The reply goes to a local structure first, so the caller's structure is written only after the
// fetch has succeeded.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetSystemInfo(AUD5_SYSTEM_INFO* pInfo)
{
    return ApiNoThrow([&] {
        CApiFrame frame("Aud5GetSystemInfo");
        if (!PlatIsWritable(pInfo, sizeof(AUD5_SYSTEM_INFO))) {
            return Refuse(ERR_INVALID_POINTER, "pInfo is Invalid memory pointer");
        }
        AUD3_SYSTEM_INFO reply;
        if (!FetchSystemInfo(&reply)) {
            return 0;
        }
        pInfo->dwBoardCount = reply.dwBoardCount;
        pInfo->dwSystemValue2 = reply.dwSystemValue2;
        pInfo->dwSystemValue1 = reply.dwSystemValue1;
        return 1;
    });
}

// Reports one board by its index. The checks run in a fixed order: both pointers, the version in
// the description, then the index, so that neither pointer is used before it has been probed. A
// bad pointer or version is recorded through Refuse; a failed fetch or an index out of range
// returns 0 with no record made here.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetBoardInfo(uint32_t dwBoardIndex, const AUD5_BOARD_INFO_DESC* pDesc,
                                                      AUD5_BOARD_INFO* pInfo)
{
    return ApiNoThrow([&] {
        CApiFrame frame("Aud5GetBoardInfo");
        if (!PlatIsReadable(pDesc, sizeof(AUD5_BOARD_INFO_DESC))) {
            return Refuse(ERR_INVALID_POINTER, "pDesc is Invalid memory pointer");
        }
        if (!PlatIsWritable(pInfo, sizeof(AUD5_BOARD_INFO))) {
            return Refuse(ERR_INVALID_POINTER, "pInfo is Invalid memory pointer");
        }
        if (pDesc->dwVersion != 1) {
            return Refuse(ERR_INVALID_PARAMETER, "Invalid Audio Board Info version");
        }
        AUD3_SYSTEM_INFO reply;
        // The fetch has to stay first, since the count means something only once it has succeeded.
        // With two boards reported, indexes 0 and 1 pass and 2 is refused. The AUD_BOARDS_MAX test
        // limits the index even if the reported count were larger.
        if (!FetchSystemInfo(&reply) || dwBoardIndex >= reply.dwBoardCount || dwBoardIndex >= AUD_BOARDS_MAX) {
            return 0;
        }
        const AUD3_BOARD_RECORD& board = reply.Boards[dwBoardIndex];
        pInfo->dwBoardIndex = dwBoardIndex;
        pInfo->dwOemId = board.dwOemId;
        pInfo->dwAttr2 = board.abAttr[2];
        pInfo->dwAttr1 = board.abAttr[1];
        // The limit follows the table, so a new entry at its end is picked up without a change
        // here. For a type beyond the table the two codes keep what the caller had in them, so a
        // caller who wants to notice that case presets them.
        if (board.byBoardType < sizeof(g_BoardTypeCodes) / sizeof(g_BoardTypeCodes[0])) {
            pInfo->dwTypeCode1 = g_BoardTypeCodes[board.byBoardType].dwTypeCode1;
            pInfo->dwTypeCode2 = g_BoardTypeCodes[board.byBoardType].dwTypeCode2;
        }
        return 1;
    });
}

// Checks the type and then the method, so only the callback and event methods reach
// Aud3SetCaptureMethod. Its result is returned unchanged.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetCaptureMethod(uint32_t dwCaptureType, uint32_t dwMethod)
{
    if (dwCaptureType != CMN5_CAPTURE_CALLBACK_ONCAPTURE) {
        return Refuse(ERR_INVALID_PARAMETER,
                      "The Aud5SetCaptureMethod API supports only CMN5_CAPTURE_CALLBACK_ONCAPTURE type");
    }
    if (dwMethod == CAPTURE_METHOD_CALLBACK || dwMethod == CAPTURE_METHOD_EVENT) {
        return Aud3SetCaptureMethod(dwMethod);
    }
    return Refuse(ERR_INVALID_PARAMETER, "Invalid capture method");
}

// Keeps the application's pointers in the atomics and registers the adapters in their place. A
// null pointer is accepted for any of the three: its adapter is registered all the same and
// answers 1. The user data is not kept here but handed to the registration, and the adapters pass
// on the pointer they are called with.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetCallback(uint32_t dwCallbackType, AUD5_ONSTART_CALLBACK pfnOnStart,
                                                     AUD5_ONCAPTURE_CALLBACK pfnOnCapture,
                                                     AUD5_ONSTOP_CALLBACK pfnOnStop, void* pUserData)
{
    // Stored before the registration below, so that an adapter called straight after it already
    // finds the new pointers. The release order pairs with the acquire loads in the adapters.
    g_pfnAud5OnStart.store(pfnOnStart, std::memory_order_release);
    g_pfnAud5OnCapture.store(pfnOnCapture, std::memory_order_release);
    g_pfnAud5OnStop.store(pfnOnStop, std::memory_order_release);
    if (dwCallbackType == CMN5_CAPTURE_CALLBACK_ONCAPTURE) {
        return Aud3SetOnCallBacks(dwCallbackType, Aud5OnStartAdapter, Aud5OnCaptureAdapter, Aud5OnStopAdapter,
                                  pUserData);
    }
    return Refuse(ERR_INVALID_PARAMETER, "The Aud5SetCallback API supports only CAPTURE_CALLBACK_ONCAPTURE type");
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ReleaseData(uint32_t dwUnused)
{
    // The result is dropped, so the 1 returned below does not tell whether a buffer was released.
    Aud3ReleaseAudio(dwUnused);
    return 1;
}

// The state is tested before the event type, so a call that is wrong in both is recorded as
// ERR_INVALID_STATE.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetEventHandle(uint32_t dwEventType, uint32_t* phEvent)
{
    if (!g_DvrAud.IsStateAllowed(CAP_MASK_SETUP_RUN)) {
        return RefuseState("Aud5GetEventHandle", CAP_MASK_SETUP_RUN);
    }
    if (dwEventType != AUD5_EVENT_TYPE_AUDIO) {
        return Refuse(ERR_INVALID_PARAMETER, "Invalid event type");
    }
    // The handle travels as a 32-bit value, so the output size is four bytes on 64-bit builds as
    // well.
    return Aud3Control(AUD_CMD_GET_EVENT_HANDLE, nullptr, 0, phEvent, sizeof(std::uint32_t), nullptr);
}

// Returns 0 either way: outside the setup state the record is ERR_INVALID_STATE, within it
// ERR_NOT_IMPLEMENTED.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetEventHandle(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/)
{
    if (!g_DvrAud.IsStateAllowed(CAP_MASK_SETUP)) {
        return RefuseState("Aud5SetEventHandle", CAP_MASK_SETUP);
    }
    return Refuse(ERR_NOT_IMPLEMENTED, "Aud5SetEventHandle is not implemented yet");
}

// Collects a captured buffer on the caller's thread, the counterpart of Aud5OnCaptureAdapter for
// the event method. It differs in taking the board and channel from the capture information
// instead of splitting a channel id.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetEventData(uint32_t dwEventType, AUD5_EVENT_DATA* pData)
{
    if (!g_DvrAud.IsStateAllowed(CAP_MASK_RUN)) {
        return RefuseState("Aud5GetEventData", CAP_MASK_RUN);
    }
    if (dwEventType != AUD5_EVENT_TYPE_AUDIO) {
        // Unlike Aud5GetEventHandle, this refusal records no error, and pData is left unwritten.
        return 0;
    }
    AUDIO_CAPTURE_INFO info;
    // This command is not one of the lifecycle commands, so Aud3Control dispatches it directly
    // instead of serialising it with setup, run and stop.
    const int32_t nResult = Aud3Control(AUD_CMD_GET_EVENT_DATA, nullptr, 0, &info, sizeof(info), nullptr);
    // Has to precede the assignments below, which it would otherwise wipe out.
    InitEventData(pData);
    pData->dwBoard = info.dwBoard;
    pData->dwChannel = info.dwChannel;
    pData->dwMore = info.dwMore;
    if (!nResult) {
        // Result 1 with data status 0 marks a record without data. MapCaptureStatus yields neither
        // value in these fields, so the pair cannot be confused with a delivered buffer. The
        // buffer pointer and byte count stay zero from InitEventData.
        pData->dwResult = 1;
        pData->dwDataStatus = 0;
        return 0;
    }
    FillEventData(pData, info);
    return 1;
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5QueryData(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/) { return 0; }

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Setup(void) { return Aud3Setup(); }
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Endup(void) { return Aud3Endup(); }
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Run(void) { return Aud3Run(); }
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Stop(void) { return Aud3Stop(); }

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ChannelEnable(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable)
{
    return Aud3SetCaptureEnable(dwBoard, dwChannel, dwEnable);
}

// Picks the Aud3 setter by command. The three ignored parameters keep the signature equal to
// SET_FUNCTION, through which MultiSet calls this function.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                          uint32_t dwValue, uintptr_t /*dwParam1*/,
                                                          uintptr_t /*dwParam2*/, uintptr_t /*dwParam3*/)
{
    switch (dwCommand) {
    case AUD5_PROPERTY_SAMPLE_FREQ: return Aud3SetSampleFreq(dwBoard, dwChannel, dwValue);
    case AUD5_PROPERTY_BITS_PER_SAMPLE: return Aud3SetBitsPerSample(dwBoard, dwChannel, dwValue);
    default: return Refuse(ERR_INVALID_PARAMETER, "Invalid aduio property command");
    }
}

// The signature has to match GET_FUNCTION; in a batch, pdwValue points at the item's own dwValue.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                          uint32_t* pdwValue, uintptr_t /*dwParam1*/,
                                                          uintptr_t /*dwParam2*/, uintptr_t /*dwParam3*/)
{
    switch (dwCommand) {
    case AUD5_PROPERTY_SAMPLE_FREQ: return Aud3GetSampleFreq(dwBoard, dwChannel, pdwValue);
    case AUD5_PROPERTY_BITS_PER_SAMPLE: return Aud3GetBitsPerSample(dwBoard, dwChannel, pdwValue);
    default: return Refuse(ERR_INVALID_PARAMETER, "Invalid aduio property command");
    }
}

// Shares its signature with Aud5SetAudioProperty so that MultiSet can run either. Gain is the one
// command accepted.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                        uint32_t dwValue, uintptr_t /*dwParam1*/,
                                                        uintptr_t /*dwParam2*/, uintptr_t /*dwParam3*/)
{
    if (dwCommand == AUD5_ADJUST_GAIN) {
        return Aud3SetGain(dwBoard, dwChannel, dwValue);
    }
    return Refuse(ERR_INVALID_PARAMETER, "Invalid aduio adjust command");
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                        uint32_t* pdwValue, uintptr_t /*dwParam1*/,
                                                        uintptr_t /*dwParam2*/, uintptr_t /*dwParam3*/)
{
    if (dwCommand == AUD5_ADJUST_GAIN) {
        return Aud3GetGain(dwBoard, dwChannel, pdwValue);
    }
    return Refuse(ERR_INVALID_PARAMETER, "Invalid aduio adjust command");
}

// Each dwCommand is read as a property command. An unknown one costs that item a dwResult of 0 and
// an error record, while the rest of the batch still runs.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return MultiSet(dwCount, pCmds, Aud5SetAudioProperty);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return MultiGet(dwCount, pCmds, Aud5GetAudioProperty);
}

// The commands are read as adjust commands here, so property and adjust items cannot share a
// batch.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return MultiSet(dwCount, pCmds, Aud5SetAudioAdjust);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return MultiGet(dwCount, pCmds, Aud5GetAudioAdjust);
}

// The first argument is dropped: the interval is set without naming a board, whereas reading it
// back takes one.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetNotificationPeriod(uint32_t /*dwUnused*/, uint32_t dwInterval)
{
    return Aud3SetCallbackInterval(dwInterval);
}

// Uses the shared GetProperty helper and passes this function's own name, not that of an Aud3
// function. The channel is fixed at 0, since the caller names only a board.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetNotificationPeriod(uint32_t dwBoard, uint32_t* pdwInterval)
{
    return GetProperty("Aud5GetNotificationPeriod", AUD_PROP_INTERVAL, dwBoard, 0, pdwInterval, "pdwInterval");
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ReadUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData)
{
    return Aud3ReadUserEEPROM(dwBoard, dwAddress, pbyData);
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5WriteUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData)
{
    return Aud3WriteUserEEPROM(dwBoard, dwAddress, pbyData);
}

// Ignores both arguments and returns 1 without further work inside the frame. The three special IO
// functions after it do the same, so a 1 from any of them says nothing about the hardware.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetSpecialIOMode(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/)
{
    return ApiNoThrow([] {
        CApiFrame frame("Aud5SetSpecialIOMode");
        return 1;
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetSpecialIOMode(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/)
{
    return ApiNoThrow([] {
        CApiFrame frame("Aud5GetSpecialIOMode");
        return 1;
    });
}

AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5WriteSpecialIOData(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/)
{
    return ApiNoThrow([] {
        CApiFrame frame("Aud5WriteSpecialIOData");
        return 1;
    });
}

// There is no output pointer, so a caller gets no data back, only the 1.
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ReadSpecialIOData(uint32_t /*dwUnused1*/, uint32_t /*dwUnused2*/)
{
    return ApiNoThrow([] {
        CApiFrame frame("Aud5ReadSpecialIOData");
        return 1;
    });
}

}  // extern "C"
