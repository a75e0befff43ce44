// The virtual card: a complete stand-in for the boards' kernel driver, served in the
// in-process device namespace (audcap/device.h) so that the library drives it exactly as it
// drives the boards. Its audio comes from the simulated driver's test pattern.
//
// What the card answers (I/O control codes AUD_IOCTL(AUD_CMD_...), records of audcap.h):
//
// - Boards: 1 to 4 (configuration), 16 channels each.
// - Lifecycle, with the card's own state (AUD_CMD_GET_SYSTEM_STATE answers it: 0 not set up,
//   1 set up, 2 running). SETUP only when not set up; RUN only when set up; STOP only when
//   running; ENDUP when set up or running (a running card is stopped first). Set-up starts
//   with every channel disabled and no event registered; end-up drops the records still
//   queued. Closing the device ends the card up.
// - Properties (AUD3_PROPERTY, exactly one mask bit), in any state, kept for the card's
//   lifetime; GET_PROPERTY answers the block with the masked field filled in:
//     gain            0-255, default 128. Kept and reported; the pattern's level ignores it.
//     bits per sample 8 (unsigned, silence 128) or 16 (signed, little-endian); default 8.
//     sample freq.    8000, 11025, 16000, 22050, 32000, 44100 or 48000 Hz; default 8000.
//     interval        10-1000 ms, default 500; one value for the card: the board must exist,
//                     the channel is not read.
//   Gain may change while running; bits, frequency and interval may not, so the audio
//   delivered always has the format and rate reported.
// - Audio: while running with an event registered, at every interval the card queues one
//   record per enabled channel (at most 128 wait; later ones are dropped until records are
//   taken) and signals the event, with or without records. A record holds interval x
//   frequency / 1000 samples (rounded down) of a 4 Hz square wave in its channel's format:
//   8-bit 206 / 50, 16-bit +19968 / -19968, high level first. With the defaults that is
//   4000 bytes, 1000 per level, as the simulated driver makes them. GET_DATA (set up or
//   running; 56 bytes in and out) answers the oldest record with dwMore 1 when more wait, or
//   the caller's record with only dwState changed, to 3, when none waits. The bytes stay
//   valid and unchanged for the card's lifetime.
// - AUD_CMD_REGISTER_EVENT (set up or running): 8 bytes, a non-null event handle and the
//   event id VCARD_EVENT_ID_DATA (12); a new registration replaces the earlier one.
//   UNREGISTER_EVENT (set up or running) ends the signalling and the records.
// - AUD_CMD_SET_CAPTURE_ENABLE (set up or running): enable 0 or 1.
// - AUD_CMD_GET_SYSTEM_INFO (any state): request {size >= 384, AUDC_MAGIC, version 3, any};
//   the reply is 384 bytes: word 0 the size written (384), the board count, dwSystemValue1/2
//   of the configuration, and per configured board its OEM id, attribute bytes and board
//   type (the rest, and the records of absent boards, zero).
// - User EEPROM per board (any state): 16 bytes at a byte address, refused when address + 16
//   passes the configured size. 0xFF at installation, kept for the card's lifetime.
// - AUD_CMD_DIRECT: a VCARD_DIRECT_BLOCK; see there.
// - AUD_CMD_GET_ERROR: the oldest queued error record, then the end mark (code
//   ERR_NO_MORE_ERRORS, 206 zero bytes). Every refusal queues one record: a code below,
//   its time, a message that names the bad value and, as function name, the request's name
//   ("AUD_CMD_SET_PROPERTY"; "Control" for an unknown code). The queue holds
//   VCARD_ERROR_QUEUE_SIZE records; when full, the oldest is dropped. Opening the device
//   empties it. Requests on a card that is not open fail without a record.
// Null or short buffers, a wrong tag or version and unknown codes are refused (VCARD_ERR_BUFFER,
// VCARD_ERR_REQUEST). Requests may come from several threads at once, and a close while
// another thread is inside a request waits for it.
#pragma once

#include <cstdint>
#include <string>

#include "audcap/export.h"

namespace audcap {

inline constexpr std::uint32_t VCARD_BOARDS_MAX = 4;
inline constexpr std::uint32_t VCARD_CHANNELS = 16;
inline constexpr std::uint32_t VCARD_GAIN_MAX = 255;
inline constexpr std::uint32_t VCARD_GAIN_DEFAULT = 128;
inline constexpr std::uint32_t VCARD_BITS_DEFAULT = 8;
inline constexpr std::uint32_t VCARD_FREQ_DEFAULT = 8000;
inline constexpr std::uint32_t VCARD_SAMPLE_FREQS[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
inline constexpr std::uint32_t VCARD_INTERVAL_MIN = 10;  // ms
inline constexpr std::uint32_t VCARD_INTERVAL_MAX = 1000;
inline constexpr std::uint32_t VCARD_INTERVAL_DEFAULT = 500;
inline constexpr std::uint32_t VCARD_EVENT_ID_DATA = 12;
inline constexpr std::uint32_t VCARD_EEPROM_BLOCK = 16;
inline constexpr std::uint32_t VCARD_EEPROM_MAX = 256;
inline constexpr std::uint32_t VCARD_ERROR_QUEUE_SIZE = 64;

// The card's state, as AUD_CMD_GET_SYSTEM_STATE answers it.
inline constexpr std::uint32_t VCARD_STATE_NONE = 0;
inline constexpr std::uint32_t VCARD_STATE_SETUP = 1;
inline constexpr std::uint32_t VCARD_STATE_RUN = 2;

// Codes of the card's error records: severity FAIL, source KERNEL, sub-code 0.
inline constexpr std::uint32_t VCARD_ERR_BUFFER = 0x44010100u;    // null or short buffer
inline constexpr std::uint32_t VCARD_ERR_REQUEST = 0x44010200u;   // unknown code, tag, version, mask or op
inline constexpr std::uint32_t VCARD_ERR_STATE = 0x44010300u;     // not allowed in the card's state
inline constexpr std::uint32_t VCARD_ERR_BOARD = 0x44010400u;     // no such board
inline constexpr std::uint32_t VCARD_ERR_CHANNEL = 0x44010500u;   // channel 16 or above
inline constexpr std::uint32_t VCARD_ERR_VALUE = 0x44010600u;     // value outside its range
inline constexpr std::uint32_t VCARD_ERR_ADDRESS = 0x44010700u;   // EEPROM block past the end
inline constexpr std::uint32_t VCARD_ERR_RESOURCE = 0x44010800u;  // no event, thread or memory

// AUD_CMD_DIRECT: at least 20 bytes in; when an output is given (20 bytes or more) the block
// comes back with dwResult 1.
//   VCARD_DIRECT_ECHO      nothing else.
//   VCARD_DIRECT_GENERATE  running only: one interval's records and the event's signal at
//                          once, as if the interval had passed.
//   VCARD_DIRECT_STATS     any state: the output's dwArg holds the records generated, the
//                          records dropped because 128 were waiting, and the records still
//                          waiting that an end-up discarded, each since installation
//                          (32 bits each, wrapping).
struct VCARD_DIRECT_BLOCK {
    std::uint32_t dwOp;
    std::uint32_t dwArg[3];
    std::uint32_t dwResult;
};
static_assert(sizeof(VCARD_DIRECT_BLOCK) == 20);
inline constexpr std::uint32_t VCARD_DIRECT_ECHO = 1;
inline constexpr std::uint32_t VCARD_DIRECT_GENERATE = 2;
inline constexpr std::uint32_t VCARD_DIRECT_STATS = 3;

struct VirtualBoardConfig {
    std::uint32_t dwOemId = 0x00000001;
    std::uint8_t abAttr[4] = {1, 0, 0, 0};
    std::uint8_t byBoardType = 1;  // any value is reported as given
};

struct VirtualCardConfig {
    std::uint32_t dwBoardCount = 1;  // 1-4
    VirtualBoardConfig Boards[VCARD_BOARDS_MAX];
    std::uint32_t dwEepromSize = VCARD_EEPROM_MAX;  // bytes per board: 16-256, a multiple of 16
    std::uint32_t dwSystemValue1 = VCARD_CHANNELS;  // reported as given
    std::uint32_t dwSystemValue2 = 0x0100;
    // Test mode: each record's llTimeStamp is its channel's sequence number (0, 1, ..., counting
    // dropped records too) instead of the time, to check delivery exactly once and in order.
    bool bSequenceStamps = false;
};

// Installs a new virtual card under name. False for an invalid configuration or a name that
// is already registered.
AUDCAP_EXPORT bool InstallVirtualCard(const VirtualCardConfig& config = {},
                                      const std::string& name = "\\\\.\\VELD_M_K_0");

// Removes a card that InstallVirtualCard installed under name; an open handle keeps the card
// until it is closed (the close ends the card up). False when no virtual card is installed
// under that name.
AUDCAP_EXPORT bool UninstallVirtualCard(const std::string& name);

}  // namespace audcap
