/* audcap: user-mode library of the multi-board audio capture card.
 *
 * The constants, records and exported functions of the library, for applications and for
 * drivers alike. Records are little-endian with 32-bit words and are laid out for the 32-bit
 * ABI; each has static assertions on its size and offsets for the ABI being built. */
#ifndef AUDCAP_AUDCAP_H
#define AUDCAP_AUDCAP_H

#include <stddef.h>
#include <stdint.h>

#include "audcap/export.h"

#ifdef __cplusplus
#define AUDCAP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define AUDCAP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- The card's limits, and the kernel device's name: the first name the library opens
   and the one the virtual card is installed under unless told otherwise. */
#define AUD_BOARDS_MAX 4u
#define AUD_CHANNELS_PER_BOARD 16u
#define AUD_DEVICE_NAME "\\\\.\\VELD_M_K_0" /* \\.\VELD_M_K_0 */

/* ---- Command codes of Aud3Control. The driver request of command c is 0x220000 | (c << 2). */
#define AUD_CMD_DIRECT 0x801u
#define AUD_CMD_SETUP 0x802u
#define AUD_CMD_ENDUP 0x803u
#define AUD_CMD_RUN 0x804u
#define AUD_CMD_STOP 0x805u
#define AUD_CMD_REGISTER_EVENT 0x806u
#define AUD_CMD_UNREGISTER_EVENT 0x807u
#define AUD_CMD_GET_DATA 0x808u
#define AUD_CMD_RELEASE_DATA 0x809u
#define AUD_CMD_QUERY_WAIT_AUDIO 0x80Fu
#define AUD_CMD_SET_PROPERTY 0x811u
#define AUD_CMD_GET_PROPERTY 0x812u
#define AUD_CMD_GET_ERROR 0x814u
#define AUD_CMD_SET_CAPTURE_ENABLE 0x817u
#define AUD_CMD_SET_CALLBACKS 0x81Au
#define AUD_CMD_GET_SYSTEM_INFO 0x81Bu
#define AUD_CMD_GET_SYSTEM_STATE 0x81Cu
#define AUD_CMD_READ_USER_EEPROM 0x81Eu
#define AUD_CMD_WRITE_USER_EEPROM 0x81Fu
#define AUD_CMD_GET_EVENT_HANDLE 0x820u
#define AUD_CMD_GET_EVENT_DATA 0x821u

#define AUD_IOCTL(c) (0x220000u | ((uint32_t)(c) << 2))

/* ---- Error codes: severity bits 29-31, source 26-28, category 23-25, code number 8-19,
   sub-code 0-7. */
#define ERR_SEVERITY_SUCCESS 0u
#define ERR_SEVERITY_WARNING 1u
#define ERR_SEVERITY_FAIL 2u
#define ERR_SEVERITY_IMPLEMENTATION_ERROR 3u
#define ERR_SOURCE_NONE 0u
#define ERR_SOURCE_KERNEL 1u
#define ERR_SOURCE_DLL 2u
#define ERR_SOURCE_APP 3u

#define ERR_NO_MORE_ERRORS 0x00000200u
#define ERR_INVALID_BUFFER 0x40000200u
#define ERR_DRIVER_ERROR 0x40000300u
#define ERR_NOT_IMPLEMENTED 0x40000400u
#define ERR_DEVICE_OPEN 0x40000500u
#define ERR_INVALID_PARAMETER 0x40000600u
#define ERR_INVALID_STATE 0x40000A00u
#define ERR_INVALID_POINTER 0x40000B00u
/* A wait of the library gave up after its bound (see "Threads, locks and callbacks"). */
#define ERR_TIMEOUT 0x40000C00u
/* A warning, not a failure: an argument was cut to the byte that carries it (EEPROM calls). */
#define ERR_PARAMETER_CUT 0x20000600u

/* One error report: built by the library, or handed out by the driver in the same layout. */
#pragma pack(push, 1)
typedef struct ERROR_RECORD {
    uint32_t dwCode;
    uint64_t ftTime; /* FILETIME of the report: 100 ns units since 1601-01-01, UTC */
    uint32_t dwReserved;
    char szMessage[129];
    char szFunction[65];
} ERROR_RECORD;
#pragma pack(pop)
AUDCAP_STATIC_ASSERT(sizeof(ERROR_RECORD) == 210, "ERROR_RECORD is 210 bytes");

/* ---- Property block of AUD_CMD_SET_PROPERTY / AUD_CMD_GET_PROPERTY: one property each. */
#define AUD_PROP_INTERVAL 1u
#define AUD_PROP_GAIN 2u
#define AUD_PROP_BITS_PER_SAMPLE 4u
#define AUD_PROP_SAMPLE_FREQ 8u

typedef struct AUD3_PROPERTY {
    uint32_t dwMask;
    uint32_t dwBoard;
    uint32_t dwChannel;
    uint32_t dwGain;
    uint32_t dwBitsPerSample;
    uint32_t dwSampleFreq;
    uint32_t dwReserved[2];
    uint32_t dwInterval;
} AUD3_PROPERTY;
AUDCAP_STATIC_ASSERT(sizeof(AUD3_PROPERTY) == 36, "AUD3_PROPERTY is 36 bytes");

typedef struct AUD3_CAPTURE_ENABLE {
    uint32_t dwBoard;
    uint32_t dwChannel;
    uint32_t dwEnable;
} AUD3_CAPTURE_ENABLE;
AUDCAP_STATIC_ASSERT(sizeof(AUD3_CAPTURE_ENABLE) == 12, "AUD3_CAPTURE_ENABLE is 12 bytes");

#define AUDC_MAGIC 0x43445541u /* "AUDC" in memory order */

typedef struct AUD3_SYSINFO_REQUEST {
    uint32_t dwSize;
    uint32_t dwTag;
    uint32_t dwVersion;
    uint32_t dwReserved;
} AUD3_SYSINFO_REQUEST;
AUDCAP_STATIC_ASSERT(sizeof(AUD3_SYSINFO_REQUEST) == 16, "AUD3_SYSINFO_REQUEST is 16 bytes");

typedef struct AUD3_BOARD_RECORD {
    uint32_t dwOemId;
    uint8_t abAttr[4];
    uint8_t byBoardType;
    uint8_t abDriverData[71];
} AUD3_BOARD_RECORD;
AUDCAP_STATIC_ASSERT(sizeof(AUD3_BOARD_RECORD) == 80, "AUD3_BOARD_RECORD is 80 bytes");

typedef struct AUD3_SYSTEM_INFO {
    uint32_t dwDriverWord0;
    uint32_t dwBoardCount;
    uint32_t dwSystemValue1;
    uint32_t dwSystemValue2;
    AUD3_BOARD_RECORD Boards[AUD_BOARDS_MAX];
    uint8_t abDriverData[48];
} AUD3_SYSTEM_INFO;
AUDCAP_STATIC_ASSERT(sizeof(AUD3_SYSTEM_INFO) == 384, "AUD3_SYSTEM_INFO is 384 bytes");

#pragma pack(push, 1)
typedef struct AUD3_EEPROM_BLOCK {
    uint8_t byBoard;
    uint8_t byAddress;
    uint8_t abData[16];
} AUD3_EEPROM_BLOCK;
#pragma pack(pop)
AUDCAP_STATIC_ASSERT(sizeof(AUD3_EEPROM_BLOCK) == 18, "AUD3_EEPROM_BLOCK is 18 bytes");

typedef struct AUD3_WAIT_REQUEST {
    uint32_t dwTimeout;
} AUD3_WAIT_REQUEST;
AUDCAP_STATIC_ASSERT(sizeof(AUD3_WAIT_REQUEST) == 4, "AUD3_WAIT_REQUEST is 4 bytes");

/* ---- Captured audio ------------------------------------------------------------------ */
#define CAPTURE_METHOD_CALLBACK 0u
#define CAPTURE_METHOD_EVENT 2u
#define CMN5_CAPTURE_CALLBACK_ONCAPTURE 16u

#define CAPTURE_STATUS_NORMAL 0u
#define CAPTURE_STATUS_NOTICE 1u
#define CAPTURE_STATUS_RESTARTED 2u

/* Channel id passed to the capture callback: the board is shifted, not masked. */
#define AUD_CHANNEL_ID(board, channel) (((uint32_t)(board) << 4) | ((uint32_t)(channel) & 0xFu))

#if UINTPTR_MAX == 0xFFFFFFFFu
#define AUDCAP_ABI_32 1
#else
#define AUDCAP_ABI_32 0
#endif

/* Time stamps. The llTimeStamp of every record of audio (DRIVER_AUDIO_DATA, AUDIO_CAPTURE_INFO,
   AUD5_EVENT_DATA, AUD_CAPTURE_DATA) is the capture time of the END of its block: the instant
   after its last sample, as a FILETIME (100 ns units since 1601-01-01, UTC). The block's first
   sample was captured one block's duration (its samples / the rate) earlier. The driver stamps
   a block when it completes, so a stamp is late by the interrupt's latency at times, never
   early. (In the virtual card's sequence-stamp test mode it is the record's sequence number.) */

/* One driver buffer, as AUD_CMD_GET_DATA returns it. 56 bytes; on 64-bit builds pBuffer
   takes 8 bytes at offset 16 and covers dwReserved1. */
typedef struct DRIVER_AUDIO_DATA {
    uint32_t dwBoard;
    uint32_t dwChannel;
    uint32_t dwState;
    uint32_t dwBytes;
    void* pBuffer;
#if AUDCAP_ABI_32
    uint32_t dwReserved1;
#endif
    int64_t llTimeStamp;
    uint32_t dwMore;
    uint32_t dwReserved2[5];
} DRIVER_AUDIO_DATA;

/* One captured buffer for the application. 64 bytes. 64-bit layout: pBuffer 0 (8),
   dwBytes 8, llTimeStamp 16, dwStatus 24, dwBoard 28, dwChannel 32, dwMore 36, dwReserved
   40-63. dwBoard, dwChannel and dwMore are 0 in the form given to the capture callback. */
typedef struct AUDIO_CAPTURE_INFO {
    void* pBuffer;
    uint32_t dwBytes;
#if !AUDCAP_ABI_32
    uint32_t dwPadding;
#endif
    int64_t llTimeStamp;
    uint32_t dwStatus;
    uint32_t dwBoard;
    uint32_t dwChannel;
    uint32_t dwMore;
#if AUDCAP_ABI_32
    uint32_t dwReserved[8];
#else
    uint32_t dwReserved[6];
#endif
} AUDIO_CAPTURE_INFO;

/* Application callbacks; they run on the capture worker thread and their results are
   ignored. */
typedef int32_t(AUDCAP_STDCALL* AUD3_ONSTART_CALLBACK)(void* pUserData);
typedef int32_t(AUDCAP_STDCALL* AUD3_ONSTOP_CALLBACK)(void* pUserData);
typedef int32_t(AUDCAP_STDCALL* AUD3_ONCAPTURE_CALLBACK)(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo,
                                                         void* pUserData);

/* Block of AUD_CMD_SET_CALLBACKS. 20 bytes; 64-bit: callbacks 0, 8, 16, pUserData 24,
   dwCallbackType 32, size 40. */
typedef struct AUD3_CALLBACKS {
    AUD3_ONSTART_CALLBACK pfnOnStart;
    AUD3_ONCAPTURE_CALLBACK pfnOnCapture;
    AUD3_ONSTOP_CALLBACK pfnOnStop;
    void* pUserData;
    uint32_t dwCallbackType;
} AUD3_CALLBACKS;

#define AUDCAP_OFFSETOF(type, field) offsetof(type, field)

AUDCAP_STATIC_ASSERT(sizeof(DRIVER_AUDIO_DATA) == 56, "DRIVER_AUDIO_DATA is 56 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(DRIVER_AUDIO_DATA, pBuffer) == 16, "pBuffer at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(DRIVER_AUDIO_DATA, llTimeStamp) == 24, "llTimeStamp at 24");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(DRIVER_AUDIO_DATA, dwMore) == 32, "dwMore at 32");
AUDCAP_STATIC_ASSERT(sizeof(AUDIO_CAPTURE_INFO) == 64, "AUDIO_CAPTURE_INFO is 64 bytes");
#if AUDCAP_ABI_32
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, dwBytes) == 4, "dwBytes at 4");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, llTimeStamp) == 8, "llTimeStamp at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, dwStatus) == 16, "dwStatus at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, dwMore) == 28, "dwMore at 28");
AUDCAP_STATIC_ASSERT(sizeof(AUD3_CALLBACKS) == 20, "AUD3_CALLBACKS is 20 bytes");
#else
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, dwBytes) == 8, "dwBytes at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, llTimeStamp) == 16, "llTimeStamp at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, dwStatus) == 24, "dwStatus at 24");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUDIO_CAPTURE_INFO, dwMore) == 36, "dwMore at 36");
AUDCAP_STATIC_ASSERT(sizeof(AUD3_CALLBACKS) == 40, "AUD3_CALLBACKS is 40 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD3_CALLBACKS, dwCallbackType) == 32, "dwCallbackType at 32");
#endif

/* ---- Aud5 records ---------------------------------------------------------------------- */
#define AUD5_EVENT_TYPE_AUDIO 2u
#define AUD5_PROPERTY_SAMPLE_FREQ 0x1000001u
#define AUD5_PROPERTY_BITS_PER_SAMPLE 0x1000002u
#define AUD5_ADJUST_GAIN 0x1000001u

/* Filled by Aud5GetSystemInfo; dwReserved is not written. 32 bytes. */
typedef struct AUD5_SYSTEM_INFO {
    uint32_t dwBoardCount;
    uint32_t dwSystemValue2;
    uint32_t dwSystemValue1;
    uint32_t dwReserved[5];
} AUD5_SYSTEM_INFO;

/* Read by Aud5GetBoardInfo: only dwVersion, which must be 1. 16 bytes. */
typedef struct AUD5_BOARD_INFO_DESC {
    uint32_t dwReserved1;
    uint32_t dwVersion;
    uint32_t dwReserved2[2];
} AUD5_BOARD_INFO_DESC;

/* Filled by Aud5GetBoardInfo; dwReserved is not written, and neither are the two type codes
   for a board type above 4. Board types 0-4 give the type codes (1,1) (2,1) (3,1) (0,0)
   (2,2). 64 bytes. */
typedef struct AUD5_BOARD_INFO {
    uint32_t dwBoardIndex;
    uint32_t dwOemId;
    uint32_t dwAttr2;
    uint32_t dwAttr1;
    uint32_t dwTypeCode1;
    uint32_t dwTypeCode2;
    uint32_t dwReserved[10];
} AUD5_BOARD_INFO;

/* The capture record of the Aud5 generation, given to the Aud5 capture callback and filled by
   Aud5GetEventData. dwResult: 0 normal data, 2 notice, 3 channel restarted, 1 no data could be
   collected; dwDataStatus: 1 normal, 2 notice, 3 restarted, 0 no data. dwMore is 0 in the
   callback. 48 bytes; 64-bit: dwMore 20, pBuffer 24 (8), dwBytes 32, dwPadding 36 (0),
   llTimeStamp 40, dwDataStatus 48, dwReserved 52, 56 bytes. dwSize holds the record's size. */
typedef struct AUD5_EVENT_DATA {
    uint32_t dwType;
    uint32_t dwSize;
    uint32_t dwResult;
    uint32_t dwBoard;
    uint32_t dwChannel;
    uint32_t dwMore;
    void* pBuffer;
    uint32_t dwBytes;
#if !AUDCAP_ABI_32
    uint32_t dwPadding;
#endif
    int64_t llTimeStamp;
    uint32_t dwDataStatus;
    uint32_t dwReserved;
} AUD5_EVENT_DATA;

/* One item of the multi calls; items lie back to back. dwResult receives the item's result.
   For a get, dwValue receives the value and the addresses of dwParam1-3 are passed on.
   32 bytes on every ABI. */
typedef struct AUD5_AUDIO_COMMAND {
    uint32_t dwCommand;
    uint32_t dwBoard;
    uint32_t dwChannel;
    uint32_t dwValue;
    uint32_t dwParam1;
    uint32_t dwParam2;
    uint32_t dwParam3;
    uint32_t dwResult;
} AUD5_AUDIO_COMMAND;

/* Filled by Aud5GetLastErrorCode from an ERROR_RECORD. dwReserved1 and dwReserved2 are not
   written; the texts are the first 128 / 64 bytes of the record's fields, terminated only when
   shorter. 212 bytes. */
#pragma pack(push, 4)
typedef struct AUD5_ERROR_INFO {
    uint32_t dwCode;
    uint32_t dwReserved1;
    uint64_t ftTime;
    uint32_t dwReserved2;
    char szMessage[128];
    char szFunction[64];
} AUD5_ERROR_INFO;
#pragma pack(pop)

/* The Aud5 application callbacks (standard Windows convention); they run on the capture worker
   thread. The record passed to the capture callback is valid only during the call. */
typedef int32_t(AUDCAP_STDCALL* AUD5_ONSTART_CALLBACK)(void* pUserData);
typedef int32_t(AUDCAP_STDCALL* AUD5_ONSTOP_CALLBACK)(void* pUserData);
typedef int32_t(AUDCAP_STDCALL* AUD5_ONCAPTURE_CALLBACK)(AUD5_EVENT_DATA* pData, void* pUserData);

/* ---- Legacy records ------------------------------------------------------------------- */

/* Given to the legacy capture callback: pBuffer, dwBytes, llTimeStamp and dwStatus of the
   AUDIO_CAPTURE_INFO, the rest zero. 64 bytes; 64-bit: pBuffer 0 (8), dwBytes 8, llTimeStamp
   16, dwStatus 24, zero from 28. */
typedef struct AUD_CAPTURE_DATA {
    void* pBuffer;
    uint32_t dwBytes;
#if !AUDCAP_ABI_32
    uint32_t dwPadding;
#endif
    int64_t llTimeStamp;
    uint32_t dwStatus;
#if AUDCAP_ABI_32
    uint32_t dwReserved[11];
#else
    uint32_t dwReserved[9];
#endif
} AUD_CAPTURE_DATA;

/* The legacy capture callback (C convention): channel number of board 0, the record (valid
   only during the call) and a word that is always 0. Its result goes back to the capture
   thread. Data of boards other than 0 never reaches it. */
typedef int32_t(AUDCAP_CDECL* AUD_ONCAPTURE_CALLBACK)(uint32_t dwChannel, AUD_CAPTURE_DATA* pData,
                                                      uint32_t dwReserved);

/* One board of AUD_SYSTEM_INFO. byAttr3 and byBoardType are 0 when byAttr0 is 0. 96 bytes. */
typedef struct AUD_BOARD_ENTRY {
    uint32_t dwOemId;
    uint8_t byAttr0;
    uint8_t byAttr1;
    uint8_t byAttr3;
    uint8_t byBoardType;
    uint8_t abReserved[88];
} AUD_BOARD_ENTRY;

/* Filled by AudGetSystemInfo: board 0's OEM id, the low byte of the board count and up to four
   board entries; everything else zero. 416 bytes. */
typedef struct AUD_SYSTEM_INFO {
    uint32_t dwOemId;
    uint8_t byBoardCount;
    uint8_t abReserved1[3];
    AUD_BOARD_ENTRY Boards[AUD_BOARDS_MAX];
    uint8_t abReserved2[24];
} AUD_SYSTEM_INFO;

/* Filled by AudGetErrorCode from an ERROR_RECORD: whole text fields, NULs included;
   dwReserved1 is not written. 214 bytes. */
#pragma pack(push, 1)
typedef struct AUD_ERROR_INFO {
    uint32_t dwCode;
    uint32_t dwReserved1;
    uint64_t ftTime;
    uint32_t dwReserved;
    char szMessage[129];
    char szFunction[65];
} AUD_ERROR_INFO;
#pragma pack(pop)

/* ---- Layout checks of the Aud5 and legacy records and of AUD3_CALLBACKS --------------- */
AUDCAP_STATIC_ASSERT(sizeof(AUD5_SYSTEM_INFO) == 32, "AUD5_SYSTEM_INFO is 32 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_SYSTEM_INFO, dwSystemValue1) == 8, "dwSystemValue1 at 8");
AUDCAP_STATIC_ASSERT(sizeof(AUD5_BOARD_INFO_DESC) == 16, "AUD5_BOARD_INFO_DESC is 16 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_BOARD_INFO_DESC, dwVersion) == 4, "dwVersion at 4");
AUDCAP_STATIC_ASSERT(sizeof(AUD5_BOARD_INFO) == 64, "AUD5_BOARD_INFO is 64 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_BOARD_INFO, dwTypeCode2) == 20, "dwTypeCode2 at 20");
AUDCAP_STATIC_ASSERT(sizeof(AUD5_AUDIO_COMMAND) == 32, "AUD5_AUDIO_COMMAND is 32 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_AUDIO_COMMAND, dwResult) == 28, "dwResult at 28");
AUDCAP_STATIC_ASSERT(sizeof(AUD5_ERROR_INFO) == 212, "AUD5_ERROR_INFO is 212 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_ERROR_INFO, ftTime) == 8, "ftTime at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_ERROR_INFO, szMessage) == 20, "szMessage at 20");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_ERROR_INFO, szFunction) == 148, "szFunction at 148");
AUDCAP_STATIC_ASSERT(sizeof(AUD_BOARD_ENTRY) == 96, "AUD_BOARD_ENTRY is 96 bytes");
AUDCAP_STATIC_ASSERT(sizeof(AUD_SYSTEM_INFO) == 416, "AUD_SYSTEM_INFO is 416 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_SYSTEM_INFO, Boards) == 8, "board entries at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_SYSTEM_INFO, abReserved2) == 392, "trailing zeros at 392");
AUDCAP_STATIC_ASSERT(sizeof(AUD_ERROR_INFO) == 214, "AUD_ERROR_INFO is 214 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_ERROR_INFO, ftTime) == 8, "ftTime at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_ERROR_INFO, dwReserved) == 16, "dwReserved at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_ERROR_INFO, szMessage) == 20, "szMessage at 20");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_ERROR_INFO, szFunction) == 149, "szFunction at 149");
AUDCAP_STATIC_ASSERT(sizeof(AUD_CAPTURE_DATA) == 64, "AUD_CAPTURE_DATA is 64 bytes");
#if AUDCAP_ABI_32
AUDCAP_STATIC_ASSERT(sizeof(AUD5_EVENT_DATA) == 48, "AUD5_EVENT_DATA is 48 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, pBuffer) == 24, "pBuffer at 24");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwBytes) == 28, "dwBytes at 28");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, llTimeStamp) == 32, "llTimeStamp at 32");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwDataStatus) == 40, "dwDataStatus at 40");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwReserved) == 44, "dwReserved at 44");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, dwBytes) == 4, "dwBytes at 4");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, llTimeStamp) == 8, "llTimeStamp at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, dwStatus) == 16, "dwStatus at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, dwReserved) == 20, "zero from 20");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD3_CALLBACKS, pfnOnStop) == 8, "pfnOnStop at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD3_CALLBACKS, pUserData) == 12, "pUserData at 12");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD3_CALLBACKS, dwCallbackType) == 16, "dwCallbackType at 16");
#else
AUDCAP_STATIC_ASSERT(sizeof(AUD5_EVENT_DATA) == 56, "AUD5_EVENT_DATA is 56 bytes");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwMore) == 20, "dwMore at 20");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, pBuffer) == 24, "pBuffer at 24");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwBytes) == 32, "dwBytes at 32");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, llTimeStamp) == 40, "llTimeStamp at 40");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwDataStatus) == 48, "dwDataStatus at 48");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD5_EVENT_DATA, dwReserved) == 52, "dwReserved at 52");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, dwBytes) == 8, "dwBytes at 8");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, llTimeStamp) == 16, "llTimeStamp at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, dwStatus) == 24, "dwStatus at 24");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD_CAPTURE_DATA, dwReserved) == 28, "zero from 28");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD3_CALLBACKS, pfnOnStop) == 16, "pfnOnStop at 16");
AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(AUD3_CALLBACKS, pUserData) == 24, "pUserData at 24");
#endif

/* ---- Threads, locks and callbacks ------------------------------------------------------
 *
 * Every Aud3 function but Aud3GetErrorCode runs in a frame: it empties the error ring and names
 * itself as the current function, and, except the four named below, it holds the API lock (a
 * process-wide lock that its owner thread may take again) for the whole call; Aud3Setup,
 * Aud3SetGain and the two EEPROM functions also take the system-wide I2C mutex
 * "TQ8_I2C_MUTEX", except on the virtual card, which lives in the process alone (there the API
 * lock is all the exclusion needed). Aud3GetErrorCode takes no lock and keeps the ring.
 *
 * The callbacks of every generation run on the capture worker thread, and they may call the
 * library's functions. Set-up, run, stop, end-up and wait for data (Aud3Setup, Aud3Run,
 * Aud3Stop, Aud3Endup, Aud3QueryWaitAudio, and the commands AUD_CMD_SETUP, AUD_CMD_RUN,
 * AUD_CMD_STOP and AUD_CMD_ENDUP sent through Aud3Control) serialise among themselves with a
 * lifecycle lock taken before the API lock, so a stop made through the exported functions
 * waits for a running Aud3QueryWaitAudio to end. AUD_CMD_QUERY_WAIT_AUDIO sent through
 * Aud3Control waits without that lock: a stop from another thread wakes it at once, and it
 * returns 0. All of them but Aud3Setup leave the API lock free
 * while they work, because they may wait for the worker (to acknowledge a stop, to end, or to
 * finish the capture callback it is running): a callback that calls, say, Aud3GetGain while
 * another thread stops capture therefore finishes instead of deadlocking. They would wait for
 * the worker itself when called on it: from a callback they return 0 and leave
 * ERR_INVALID_STATE. This holds for the Aud5 and legacy functions, the interface methods that
 * call them and Aud3Control.
 * Lock order: lifecycle lock, the capture thread's collect lock (held while the capture
 * callback runs), API lock, I2C mutex, the device object's lock, the error manager's lock.
 *
 * No wait is without limit. A call that waits AUD_LOCK_TIMEOUT_MS for the lifecycle lock or
 * the API lock, or AUD_I2C_TIMEOUT_MS for the I2C mutex, without the holder letting go
 * returns 0 with ERR_TIMEOUT (a driver request that never returns holds them; see
 * audcap/device.h). A stop or end-up whose worker does not answer within
 * AUD_WORKER_TIMEOUT_MS (a capture or stop callback that does not return, or a driver request
 * that never returns on the worker) returns 0 with ERR_TIMEOUT: the state moves on as usual,
 * the worker is left to end by itself and calls no callback any more (one running then still
 * finishes), its events and the device stay open for it, and a run is refused until end-up.
 * A set-up fails with ERR_TIMEOUT while that worker has not ended; Aud3Setup first waits up
 * to AUD_WORKER_TIMEOUT_MS for it, before it takes the API lock and the I2C mutex
 * (AUD_CMD_SETUP sent through Aud3Control does not).
 * Aud3QueryWaitAudio holds the lifecycle lock for its whole wait (its time-out is well below
 * AUD_LOCK_TIMEOUT_MS, so a concurrent stop does not give up).
 *
 * Unloading the library (process exit included, also from a callback) refuses every call
 * from then on, wakes a wait for data, waits up to AUD_LOCK_TIMEOUT_MS for the calls in
 * flight to return and ends the capture system up. Once unloading has begun, and after the
 * library's objects are gone, every function returns 0 (interface methods 0 or
 * AUD5_E_NOINTERFACE) and touches nothing. */
#define AUD_LOCK_TIMEOUT_MS 10000u
#define AUD_I2C_TIMEOUT_MS 5000u
#define AUD_WORKER_TIMEOUT_MS 5000u

/* ---- Aud3 functions ------------------------------------------------------------------- */

/* The single command entry. Returns non-zero for success, 0 for failure (reason in the
   error ring, fetched with AUD_CMD_GET_ERROR). pdwReturned may be null. Takes no lock but the
   lifecycle lock, for set-up, run, stop and end-up. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Control(uint32_t dwCommand, const void* pIn, uint32_t dwInSize,
                                                 void* pOut, uint32_t dwOutSize, uint32_t* pdwReturned);

/* Results: non-zero for success, 0 for failure with the reasons in the error ring. Pointers
   are not checked and must point to memory of the stated size; getters and
   Aud3ReadUserEEPROM write their output even when the call fails (0, or zero bytes, unless the
   driver wrote them). Order: Aud3Setup; Aud3SetOnCallBacks and Aud3SetCaptureMethod (set-up
   forgets earlier registrations, and the method can only be chosen after set-up and before
   Aud3Run); Aud3Run; Aud3Stop; Aud3Endup. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Setup(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Endup(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Run(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Stop(void);
/* dwCallbackType must be CMN5_CAPTURE_CALLBACK_ONCAPTURE; otherwise 0 without a report. Null
   callbacks are allowed. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetOnCallBacks(uint32_t dwCallbackType, AUD3_ONSTART_CALLBACK pfnOnStart,
                                                        AUD3_ONCAPTURE_CALLBACK pfnOnCapture,
                                                        AUD3_ONSTOP_CALLBACK pfnOnStop, void* pUserData);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetCaptureEnable(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetGain(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwGain);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetBitsPerSample(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwBits);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetSampleFreq(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwFrequency);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetCallbackInterval(uint32_t dwInterval);
/* Hands out the oldest error record, or ERR_NO_MORE_ERRORS in dwCode with the rest zero; 0
   only for a null record or when no kernel device can be opened. Each call first moves the
   driver's queued records in behind the library's own, but after one failed call (between two
   calls that empty the ring) at most AUD_DRIVER_ERRORS_PER_CALL records come from the driver,
   an ERR_DRIVER_ERROR record for each read of its queue that failed counted among them: a
   loop that calls until ERR_NO_MORE_ERRORS always ends, whatever the driver does. Records
   beyond the bound stay queued in the driver for the next failed call. */
#define AUD_DRIVER_ERRORS_PER_CALL 128u
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetErrorCode(ERROR_RECORD* pRecord);

/* ---- Reading the error ring ----------------------------------------------------------
   After a call that returned 0, call Aud3GetErrorCode until AudIsEndOfErrorQueue holds for the
   code it hands out (or it returns 0). The ring holds AUD_ERROR_RING_SIZE records and the
   driver adds at most AUD_DRIVER_ERRORS_PER_CALL, so such a loop meets the end within
   AUD_ERROR_RECORDS_MAX records; a bound there guards against a driver that breaks its word. */
#define AUD_ERROR_RING_SIZE 128u
#define AUD_ERROR_RECORDS_MAX (AUD_ERROR_RING_SIZE + AUD_DRIVER_ERRORS_PER_CALL)

/* A code ends the error queue when its severity is SUCCESS and its code number 2, whatever its
   other bits: the library's own end mark is ERR_NO_MORE_ERRORS itself, a driver's may differ. */
#define ERR_END_OF_QUEUE_MASK 0xE00FFF00u
static inline int AudIsEndOfErrorQueue(uint32_t dwCode)
{
    return (dwCode & ERR_END_OF_QUEUE_MASK) == ERR_NO_MORE_ERRORS;
}

/* True when dwCode is the library's report of dwError (one of the ERR_* failures above): its
   severity and code number, with the source DLL the library adds, whatever its sub-code. */
static inline int AudIsLibraryError(uint32_t dwCode, uint32_t dwError)
{
    return (dwCode & 0xFC0FFF00u) == (dwError | (ERR_SOURCE_DLL << 26));
}

/* The library's name of a code it reports ("ERR_INVALID_STATE", as AudIsLibraryError matches
   it); null for any other code. */
static inline const char* AudErrorCodeName(uint32_t dwCode)
{
    static const struct {
        uint32_t dwCode;
        const char* pszName;
    } s_Names[] = {
        {ERR_INVALID_BUFFER, "ERR_INVALID_BUFFER"},       {ERR_DRIVER_ERROR, "ERR_DRIVER_ERROR"},
        {ERR_NOT_IMPLEMENTED, "ERR_NOT_IMPLEMENTED"},     {ERR_DEVICE_OPEN, "ERR_DEVICE_OPEN"},
        {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER"}, {ERR_INVALID_STATE, "ERR_INVALID_STATE"},
        {ERR_INVALID_POINTER, "ERR_INVALID_POINTER"},     {ERR_TIMEOUT, "ERR_TIMEOUT"},
    };
    size_t i;
    for (i = 0; i < sizeof(s_Names) / sizeof(s_Names[0]); ++i) {
        if (AudIsLibraryError(dwCode, s_Names[i].dwCode)) {
            return s_Names[i].pszName;
        }
    }
    return NULL;
}

/* One record as one line of text, as every client of the library shows it:
     0x48000A00 ERR_INVALID_STATE [Aud3SetCaptureMethod] <message>
   the code in hex, its name when the library has one, the function in brackets and the
   message, each left out when empty; an ERR_DEVICE_OPEN record without a message says "no
   kernel device could be opened". A field that fills its width without a NUL is read to its
   end only. Writes at most dwSize bytes, NUL included (AUD_ERROR_TEXT_SIZE always holds the
   whole line), and returns the length written without the NUL; nothing for a null argument
   or a dwSize of 0. */
#define AUD_ERROR_TEXT_SIZE 256u
static inline uint32_t AudErrorRecordText(const ERROR_RECORD* pRecord, char* pszText, uint32_t dwSize)
{
    static const char s_szHex[] = "0123456789ABCDEF";
    static const char s_szNoDevice[] = "no kernel device could be opened";
    const char* apszPart[4];
    size_t anPart[4];
    size_t nParts = 0;
    size_t nMessage = 0;
    size_t nFunction = 0;
    uint32_t dwLength = 0;
    char szCode[11];
    const char* pszName;
    size_t i;
    int nShift;
    if (pRecord == NULL || pszText == NULL || dwSize == 0) {
        return 0;
    }
    szCode[0] = '0';
    szCode[1] = 'x';
    for (nShift = 28, i = 2; nShift >= 0; nShift -= 4, ++i) {
        szCode[i] = s_szHex[(pRecord->dwCode >> nShift) & 0xFu];
    }
    szCode[10] = '\0';
    while (nMessage < sizeof(pRecord->szMessage) && pRecord->szMessage[nMessage] != '\0') {
        ++nMessage;
    }
    while (nFunction < sizeof(pRecord->szFunction) && pRecord->szFunction[nFunction] != '\0') {
        ++nFunction;
    }
    pszName = AudErrorCodeName(pRecord->dwCode);
    apszPart[nParts] = szCode;
    anPart[nParts++] = 10;
    if (pszName != NULL) {
        apszPart[nParts] = pszName;
        anPart[nParts] = 0;
        while (pszName[anPart[nParts]] != '\0') {
            ++anPart[nParts];
        }
        ++nParts;
    }
    if (nFunction > 0) {
        apszPart[nParts] = pRecord->szFunction;
        anPart[nParts++] = nFunction;
    }
    if (nMessage > 0) {
        apszPart[nParts] = pRecord->szMessage;
        anPart[nParts++] = nMessage;
    } else if (AudIsLibraryError(pRecord->dwCode, ERR_DEVICE_OPEN)) {
        apszPart[nParts] = s_szNoDevice;
        anPart[nParts++] = sizeof(s_szNoDevice) - 1;
    }
    for (i = 0; i < nParts; ++i) {
        const int bFunction = apszPart[i] == pRecord->szFunction;
        const char* pszLead = i == 0 ? "" : bFunction ? " [" : " ";
        size_t nAt;
        for (nAt = 0; pszLead[nAt] != '\0' && dwLength + 1 < dwSize; ++nAt) {
            pszText[dwLength++] = pszLead[nAt];
        }
        for (nAt = 0; nAt < anPart[i] && dwLength + 1 < dwSize; ++nAt) {
            pszText[dwLength++] = apszPart[i][nAt];
        }
        if (bFunction && dwLength + 1 < dwSize) {
            pszText[dwLength++] = ']';
        }
    }
    pszText[dwLength] = '\0';
    return dwLength;
}
/* pReply receives pRequest->dwSize bytes; a version 3 request needs at least 384. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetSystemInfoEx(const AUD3_SYSINFO_REQUEST* pRequest, void* pReply);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetSystemState(uint32_t* pdwState);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetGain(uint32_t dwBoard, uint32_t dwChannel, uint32_t* pdwGain);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetBitsPerSample(uint32_t dwBoard, uint32_t dwChannel, uint32_t* pdwBits);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3GetSampleFreq(uint32_t dwBoard, uint32_t dwChannel, uint32_t* pdwFrequency);
/* 16 bytes at a board's user EEPROM address; board and address are cut to their low byte.
   A cut leaves an ERR_PARAMETER_CUT record (stored as 0x28000600, after the call's own records)
   that names the argument, its value and the byte used; the result stays that of the call. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3ReadUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3WriteUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData);
/* CAPTURE_METHOD_CALLBACK or CAPTURE_METHOD_EVENT, in the SETUP state only (ERR_INVALID_STATE
   otherwise); any other value is ignored and the call still returns 1. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3SetCaptureMethod(uint32_t dwMethod);
/* Event method: waits (30 ms per wait) for one record; 0 with the record zeroed when none.
   Holds the lifecycle lock, not the API lock, for the whole wait. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3QueryWaitAudio(AUDIO_CAPTURE_INFO* pInfo);
/* Returns 1; the argument is not used. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3ReleaseAudio(uint32_t dwUnused);

/* ---- Aud5 functions ------------------------------------------------------------------- *
 * Thin layer over the Aud3 functions. Aud5GetSystemInfo, Aud5GetBoardInfo,
 * Aud5GetNotificationPeriod and the special-I/O stubs run in the Aud3 frame; the others open no
 * frame of their own, so their refusals sit behind the records of the previous call, except
 * where they call an Aud3 function, whose frame empties the ring first. Checked pointers are
 * probed: memory that cannot be read (or, where the call writes, written) over the whole size
 * is refused with ERR_INVALID_POINTER and nothing is written. On ELF the six functions that the
 * Windows library exports under decorated names (_Aud5QueryData@8, ...) carry their plain names.
 * The unused words of the property and adjust calls are pointer-sized: the multi get calls pass
 * addresses in them. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetLastErrorCode(AUD5_ERROR_INFO* pInfo);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5QueryInfo(uint32_t dwUnused1, uint32_t dwUnused2, uint32_t dwUnused3);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetSystemInfo(AUD5_SYSTEM_INFO* pInfo);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetBoardInfo(uint32_t dwBoardIndex, const AUD5_BOARD_INFO_DESC* pDesc,
                                                      AUD5_BOARD_INFO* pInfo);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetCaptureMethod(uint32_t dwCaptureType, uint32_t dwMethod);
/* Stores the three callbacks before anything is checked, then registers the library's adapters
   for them; dwCallbackType must be CMN5_CAPTURE_CALLBACK_ONCAPTURE. Register after Aud5Setup. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetCallback(uint32_t dwCallbackType, AUD5_ONSTART_CALLBACK pfnOnStart,
                                                     AUD5_ONCAPTURE_CALLBACK pfnOnCapture,
                                                     AUD5_ONSTOP_CALLBACK pfnOnStop, void* pUserData);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ReleaseData(uint32_t dwUnused);
/* The auto-reset data event of the event method (SETUP or RUN state). */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetEventHandle(uint32_t dwEventType, uint32_t* phEvent);
/* Not implemented: always 0. Exported as _Aud5SetEventHandle@8 on Windows. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetEventHandle(uint32_t dwUnused1, uint32_t dwUnused2);
/* One waiting record of the event method (RUN state); never waits. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetEventData(uint32_t dwEventType, AUD5_EVENT_DATA* pData);
/* Not implemented: always 0, no report. Exported as _Aud5QueryData@8 on Windows. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5QueryData(uint32_t dwUnused1, uint32_t dwUnused2);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Setup(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Endup(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Run(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5Stop(void);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ChannelEnable(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                          uint32_t dwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                          uintptr_t dwParam3);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                          uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                          uintptr_t dwParam3);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                        uint32_t dwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                        uintptr_t dwParam3);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                        uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                        uintptr_t dwParam3);
/* The multi calls run the single call for each item in order, store each result in the item's
   dwResult and return 1, also when items fail; the items must be readable and writable.
   Exported as _Aud5SetMultiAudioProperties@8, _Aud5GetMultiAudioProperties@8,
   _Aud5SetMultiAudioAdjusts@8 and _Aud5GetMultiAudioAdjusts@8 on Windows. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetNotificationPeriod(uint32_t dwUnused, uint32_t dwInterval);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetNotificationPeriod(uint32_t dwBoard, uint32_t* pdwInterval);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ReadUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5WriteUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData);
/* Special I/O stubs: return 1. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5SetSpecialIOMode(uint32_t dwUnused1, uint32_t dwUnused2);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5GetSpecialIOMode(uint32_t dwUnused1, uint32_t dwUnused2);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5WriteSpecialIOData(uint32_t dwUnused1, uint32_t dwUnused2);
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud5ReadSpecialIOData(uint32_t dwUnused1, uint32_t dwUnused2);

/* ---- Legacy functions (C convention; board 0 only) ------------------------------------ */
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetup(void);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudEndup(void);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudRun(void);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudStop(void);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudStartRecording(uint32_t dwChannel);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudStopRecording(uint32_t dwChannel);
/* Register after AudSetup. */
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetFuncOnCaptureAudio(AUD_ONCAPTURE_CALLBACK pfnOnCapture);
/* Once the system information shows board type 4 (AudGetSystemInfo, AudGetDeviceOemId or
   AudIsDeviceInstalled), nGain is a step: clamped to 0..15 and mapped to 128, 128, 128, 128,
   138, ..., 198, 210, 220, 230, 242, 255. Otherwise it is sent unchanged. */
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetGain(uint32_t dwChannel, int32_t nGain);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetBitsPerSample(uint32_t dwChannel, uint32_t dwBits);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetSampleRate(uint32_t dwChannel, uint32_t dwRate);
/* Does nothing. */
AUDCAP_EXPORT void AUDCAP_CDECL AudSetFuncOnAudioOverflow(void* pfnOnOverflow);
/* Return 1 and do nothing else. */
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudEnableReportOverflow(void);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudSetCallbackInterval(uint32_t dwInterval);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudIsDeviceInstalled(void);
/* Board 0's OEM id; 0 is stored when the system information cannot be fetched (result 0). */
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudGetDeviceOemId(uint32_t* pdwOemId);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudShowErrorCode(void);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudGetErrorCode(AUD_ERROR_INFO* pInfo);
AUDCAP_EXPORT int32_t AUDCAP_CDECL AudGetSystemInfo(AUD_SYSTEM_INFO* pInfo);

/* ---- The Aud5 interface object ---------------------------------------------------------
 *
 * Cmn5CreateInstance hands out the one IAud5Api object of the process, reference-counted
 * COM-style: the first call creates it with a count of 1, each further call and each
 * successful QueryInterface adds 1, each Release subtracts 1 and the last frees it. Creation
 * and the final Release are serialised, so no caller receives an object that is being freed.
 * Every other method forwards to the Aud5 function of its name. The object holds no device
 * state: freeing it neither stops capture nor ends the set-up. */

/* A 16-byte interface id in the standard memory layout. */
typedef struct AUDCAP_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} AUDCAP_GUID;
AUDCAP_STATIC_ASSERT(sizeof(AUDCAP_GUID) == 16, "AUDCAP_GUID is 16 bytes");

/* {2408BF04-FBA9-45F7-B6D8-26A64F733611} */
static const AUDCAP_GUID IID_IAud5Api = {0x2408BF04u, 0xFBA9u, 0x45F7u,
                                         {0xB6u, 0xD8u, 0x26u, 0xA6u, 0x4Fu, 0x73u, 0x36u, 0x11u}};

/* Results of QueryInterface. */
#define AUD5_S_OK ((int32_t)0)
#define AUD5_E_NOINTERFACE ((int32_t)0x80004002u)

/* The methods of IAud5Api, in the order of its function table: the one list from which both
 * the C++ class and the C function table below are made. M(slot, result, name, (parameters))
 * is a method with parameters, M0(slot, result, name) one without; the slot is the method's
 * index in the table, and an assertion holds each method to its slot, so that a method moved,
 * added or dropped does not compile. In C each entry takes the object first (This). All use
 * the standard Windows calling convention. */
#define AUDCAP_IAUD5API_METHODS(M, M0)                                                             \
    /* IUnknown: AUD5_S_OK with a new reference for IID_IAud5Api or IUnknown's id, else        \
       AUD5_E_NOINTERFACE and a null *ppObject; the counts after AddRef and Release. */        \
    M(0, int32_t, QueryInterface, (const AUDCAP_GUID* pIid, void** ppObject))                     \
    M0(1, uint32_t, AddRef)                                                                       \
    M0(2, uint32_t, Release)                                                                      \
    /* Each further method forwards to the Aud5 function of its name, with its parameters. */     \
    M(3, int32_t, GetLastErrorCode, (AUD5_ERROR_INFO* pInfo))                                      \
    M(4, int32_t, QueryInfo, (uint32_t dwUnused1, uint32_t dwUnused2, uint32_t dwUnused3))        \
    M(5, int32_t, GetSystemInfo, (AUD5_SYSTEM_INFO* pInfo))                                        \
    M(6, int32_t, GetBoardInfo, (uint32_t dwBoardIndex, const AUD5_BOARD_INFO_DESC* pDesc,        \
                                 AUD5_BOARD_INFO* pInfo))                                           \
    /* Capture method and callbacks. */                                                           \
    M(7, int32_t, SetCaptureMethod, (uint32_t dwCaptureType, uint32_t dwMethod))                  \
    M(8, int32_t, SetCallback, (uint32_t dwCallbackType, AUD5_ONSTART_CALLBACK pfnOnStart,        \
                                AUD5_ONCAPTURE_CALLBACK pfnOnCapture, AUD5_ONSTOP_CALLBACK pfnOnStop, \
                                void* pUserData))                                                  \
    /* The event method: QueryData and SetEventHandle are not implemented (0). */                 \
    M(9, int32_t, QueryData, (uint32_t dwUnused1, uint32_t dwUnused2))                            \
    M(10, int32_t, ReleaseData, (uint32_t dwUnused))                                              \
    M(11, int32_t, SetEventHandle, (uint32_t dwUnused1, uint32_t dwUnused2))                      \
    M(12, int32_t, GetEventHandle, (uint32_t dwEventType, uint32_t* phEvent))                     \
    M(13, int32_t, GetEventData, (uint32_t dwEventType, AUD5_EVENT_DATA* pData))                  \
    /* The life cycle. */                                                                         \
    M0(14, int32_t, Setup)                                                                        \
    M0(15, int32_t, Endup)                                                                        \
    M0(16, int32_t, Run)                                                                          \
    M0(17, int32_t, Stop)                                                                         \
    /* Channels: enabling, properties and adjusts, one or many at a time. */                      \
    M(18, int32_t, ChannelEnable, (uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable))      \
    M(19, int32_t, SetAudioProperty, (uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,   \
                                      uint32_t dwValue, uintptr_t dwParam1, uintptr_t dwParam2,   \
                                      uintptr_t dwParam3))                                         \
    M(20, int32_t, GetAudioProperty, (uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,   \
                                      uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2, \
                                      uintptr_t dwParam3))                                         \
    M(21, int32_t, SetAudioAdjust, (uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,     \
                                    uint32_t dwValue, uintptr_t dwParam1, uintptr_t dwParam2,     \
                                    uintptr_t dwParam3))                                           \
    M(22, int32_t, GetAudioAdjust, (uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,     \
                                    uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2,   \
                                    uintptr_t dwParam3))                                           \
    M(23, int32_t, SetMultiAudioProperties, (uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds))        \
    M(24, int32_t, GetMultiAudioProperties, (uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds))        \
    M(25, int32_t, SetMultiAudioAdjusts, (uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds))           \
    M(26, int32_t, GetMultiAudioAdjusts, (uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds))           \
    M(27, int32_t, SetNotificationPeriod, (uint32_t dwUnused, uint32_t dwInterval))               \
    M(28, int32_t, GetNotificationPeriod, (uint32_t dwBoard, uint32_t* pdwInterval))              \
    /* The user EEPROM, 16 bytes at a time. */                                                    \
    M(29, int32_t, ReadUserEEPROM, (uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData))      \
    M(30, int32_t, WriteUserEEPROM, (uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData)) \
    /* Special I/O stubs: return 1. */                                                            \
    M(31, int32_t, SetSpecialIOMode, (uint32_t dwUnused1, uint32_t dwUnused2))                    \
    M(32, int32_t, GetSpecialIOMode, (uint32_t dwUnused1, uint32_t dwUnused2))                    \
    M(33, int32_t, WriteSpecialIOData, (uint32_t dwUnused1, uint32_t dwUnused2))                  \
    M(34, int32_t, ReadSpecialIOData, (uint32_t dwUnused1, uint32_t dwUnused2))

#ifdef __cplusplus
}  /* extern "C" */

/* The interface for C++: a pointer to the function table first, the methods in list order. */
#define AUDCAP_CXX_METHOD(slot, result, name, parameters) virtual result AUDCAP_STDCALL name parameters = 0;
#define AUDCAP_CXX_METHOD0(slot, result, name) virtual result AUDCAP_STDCALL name() = 0;
struct IAud5Api {
    AUDCAP_IAUD5API_METHODS(AUDCAP_CXX_METHOD, AUDCAP_CXX_METHOD0)

protected:
    /* The object frees itself in its last Release; clients never delete it. */
    ~IAud5Api() = default;
};
#undef AUDCAP_CXX_METHOD
#undef AUDCAP_CXX_METHOD0

extern "C" {
#else
/* The interface for C: the object starts with a pointer to this table. */
typedef struct IAud5Api {
    const struct IAud5ApiVtbl* lpVtbl;
} IAud5Api;
#endif

/* The function table of IAud5Api, in both languages: each entry takes the object first. */
#define AUDCAP_WITH_THIS(...) (IAud5Api* This, __VA_ARGS__)
#define AUDCAP_C_ENTRY(slot, result, name, parameters) result(AUDCAP_STDCALL* name) AUDCAP_WITH_THIS parameters;
#define AUDCAP_C_ENTRY0(slot, result, name) result(AUDCAP_STDCALL* name)(IAud5Api* This);
typedef struct IAud5ApiVtbl {
    AUDCAP_IAUD5API_METHODS(AUDCAP_C_ENTRY, AUDCAP_C_ENTRY0)
} IAud5ApiVtbl;
#undef AUDCAP_WITH_THIS
#undef AUDCAP_C_ENTRY
#undef AUDCAP_C_ENTRY0

#define AUDCAP_SLOT_CHECK(slot, result, name, parameters) AUDCAP_SLOT_CHECK0(slot, result, name)
#define AUDCAP_SLOT_CHECK0(slot, result, name)                                                      \
    AUDCAP_STATIC_ASSERT(AUDCAP_OFFSETOF(IAud5ApiVtbl, name) == (slot) * sizeof(void*), #name " keeps its slot");
AUDCAP_IAUD5API_METHODS(AUDCAP_SLOT_CHECK, AUDCAP_SLOT_CHECK0)
#undef AUDCAP_SLOT_CHECK
#undef AUDCAP_SLOT_CHECK0
AUDCAP_STATIC_ASSERT(sizeof(IAud5ApiVtbl) == 35 * sizeof(void*), "IAud5Api has 35 methods");

/* Stores the shared object (null only when it cannot be allocated) through ppApi; returns 1. */
AUDCAP_EXPORT int32_t AUDCAP_STDCALL Cmn5CreateInstance(IAud5Api** ppApi);

#ifdef __cplusplus
}
#endif

#endif
