// The virtual card: a complete stand-in for the boards' kernel driver, served in the
// in-process device namespace (audcap/device.h) so that the library drives it exactly as it
// drives the boards. Its audio is a sine per channel (see Signal), delivered on the card's own
// schedule (see Clock).
//
// What the card answers (I/O control codes AUD_IOCTL(AUD_CMD_...), records of audcap.h):
//
// - Boards: 1 to AUD_BOARDS_MAX (configuration), AUD_CHANNELS_PER_BOARD channels each.
// - Lifecycle, with the card's own state (AUD_CMD_GET_SYSTEM_STATE answers it: 0 not set up,
//   1 set up, 2 running). SETUP only when not set up; RUN only when set up; STOP only when
//   running; ENDUP when set up or running (a running card is stopped first). Set-up starts
//   with every channel disabled and no event registered; end-up drops the records still
//   queued. Closing the device ends the card up.
// - Properties (AUD3_PROPERTY, exactly one mask bit), in any state, kept for the card's
//   lifetime; GET_PROPERTY answers the block with the masked field filled in:
//     gain            0-255, default 128. Kept and reported; the signal's level ignores it.
//     bits per sample 8 (unsigned, silence 128) or 16 (signed, little-endian); default 8.
//     sample freq.    8000, 11025, 16000, 22050, 32000, 44100 or 48000 Hz; default 8000.
//     interval        10-1000 ms, default 500; one value for the card: the board must exist,
//                     the channel is not read.
//   Gain may change while running; bits, frequency and interval may not, so the audio
//   delivered always has the format and rate reported.
// - Audio: while running with an event registered, at every interval the card queues one
//   record per enabled channel (at most 128 wait; later ones are dropped until records are
//   taken) and signals the event, with or without records. A record holds interval x
//   frequency / 1000 samples (rounded down) of its channel's signal in the channel's format;
//   with the defaults that is 4000 bytes. GET_DATA (set up or running; 56 bytes in and out)
//   answers the oldest record with dwMore 1 when more wait, or the caller's record with only
//   dwState changed, to 3, when none waits. The bytes stay valid and unchanged for the card's
//   lifetime.
// - Signal: board b, channel c carries a sine of f = AUDCAP_VCARD_SIGNAL_FREQ(b, c) =
//   100 + 25 x (16 b + c) Hz: 100 to 1675 Hz, whole and distinct for all 64 channels and far
//   below half of the lowest rate, so a spectrum or the first samples tell every channel from
//   every other. At rate R its sample n is x(n) = sin(2 pi ((f n) mod R) / R), delivered as
//   128 + round(96 x(n)) in 8 bits and round(24576 x(n)) in 16 (AUDCAP_VCARD_AMPLITUDE_8,
//   _16; rounded to nearest from double precision, so allow 1 either way when computing it
//   elsewhere). n counts the channel's samples since set-up: every record starts where the
//   channel's previous one ended, wherever the interval put its edges, across stop and run
//   and across changes of interval or format (sample n is then in the new format); a record
//   dropped because 128 were waiting takes its samples too, so a drop leaves a gap of exactly
//   that record. Set-up starts every channel at sample 0 again.
// - Clock: interval k of a run (k = 1, 2, ...) ends k intervals after the run started, on the
//   monotonic clock (CLOCK_MONOTONIC on Linux), however late the earlier ones were served: a
//   late interval is followed by a short one, so a run delivers its nominal number of records
//   and never drifts. Intervals missed while the card's worker could not run are made up at
//   once, back to back, at most 128 of them; older ones are skipped, and the signal moves past
//   their samples as if their records had been made and lost. With a clock set nClockPpm fast
//   (configuration) an interval lasts interval / (1 + nClockPpm / 10^6) of the monotonic
//   clock. VCARD_DIRECT_SCHEDULE tells the run's start.
// - Time stamps: a record's llTimeStamp is the capture time of the end of its block, the
//   instant after its last sample (as audcap.h says of every record): the end of its interval
//   on the card's schedule, converted to UTC with the system time's offset from the monotonic
//   clock taken at the run's start, not the time its worker ran. Records made up after a stall
//   carry exact stamps too, so a stall inserts nothing and loses only the records the card's
//   queue really dropped. With a stamp jitter (configuration) each interval's stamp is later by
//   a random 0 to dwStampJitterUs microseconds, one draw per interval for all its records, as a
//   driver's interrupt latency would make it: late, never early. VCARD_DIRECT_GENERATE's
//   records are stamped with the time they are made.
// - Memory: records point into immutable tables, one per channel and format a run uses
//   (every channel of the configured boards at the format it has at run, since a channel may
//   be enabled while running), each about one second of samples: 8 KB at 8000 Hz 8-bit, 96 KB
//   at 48000 Hz 16-bit, 6.3 MB for 64 channels at 48000 Hz 16-bit. They are kept for the
//   card's lifetime; a run they find no memory for is refused (VCARD_ERR_RESOURCE).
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
//
// The header compiles as C (the signal's constants and the C interface) and as C++17 or later
// (the C++ interface in namespace audcap, and the card's codes and limits).
#ifndef AUDCAP_VIRTUAL_CARD_H
#define AUDCAP_VIRTUAL_CARD_H

#if defined(__cplusplus) && __cplusplus < 201703L
#error "audcap/virtual_card.h needs C++17 or later (-std=c++17); C programs include it as C"
#endif

#include <stdint.h>

#include "audcap/audcap.h"
#include "audcap/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The signal (see Signal above) ----------------------------------------------------- */
#define AUDCAP_VCARD_FREQ_FIRST 100u /* Hz: board 0, channel 0 */
#define AUDCAP_VCARD_FREQ_STEP 25u   /* Hz from one channel to the next, board after board */
#define AUDCAP_VCARD_SIGNAL_FREQ(board, channel) \
    (AUDCAP_VCARD_FREQ_FIRST +                   \
     AUDCAP_VCARD_FREQ_STEP * ((uint32_t)(board) * AUD_CHANNELS_PER_BOARD + (uint32_t)(channel)))
#define AUDCAP_VCARD_AMPLITUDE_8 96     /* around 128 */
#define AUDCAP_VCARD_AMPLITUDE_16 24576 /* around 0 */

/* ---- The C interface ------------------------------------------------------------------- */

/* One board of AUDCAP_VCARD_CONFIG, reported by AUD_CMD_GET_SYSTEM_INFO as given. */
typedef struct AUDCAP_VCARD_BOARD {
    uint32_t dwOemId;
    uint8_t abAttr[4];
    uint8_t byBoardType;
    uint8_t abReserved[3]; /* not read */
} AUDCAP_VCARD_BOARD;
AUDCAP_STATIC_ASSERT(sizeof(AUDCAP_VCARD_BOARD) == 12, "AUDCAP_VCARD_BOARD is 12 bytes");

/* The configuration of a card: the fields of audcap::VirtualCardConfig, with its defaults
   from AudcapVcardDefaultConfig. */
typedef struct AUDCAP_VCARD_CONFIG {
    uint32_t dwSize;       /* sizeof(AUDCAP_VCARD_CONFIG) */
    uint32_t dwBoardCount; /* 1 to AUD_BOARDS_MAX */
    AUDCAP_VCARD_BOARD Boards[AUD_BOARDS_MAX];
    uint32_t dwEepromSize; /* bytes per board: 16-256, a multiple of 16 */
    uint32_t dwSystemValue1;
    uint32_t dwSystemValue2;
    uint32_t dwSequenceStamps; /* 0, or 1 for the sequence-stamp test mode */
    /* Fields from here on are read only when dwSize covers them (a configuration of the first
       layout, AUDCAP_VCARD_CONFIG_SIZE_V1 bytes, keeps their defaults, 0). */
    int32_t lClockPpm;         /* the card's clock against the system's, -10000 to 10000 ppm */
    uint32_t dwStampJitterUs;  /* stamps late by a random 0 to this many us, 0 to 100000 */
} AUDCAP_VCARD_CONFIG;
AUDCAP_STATIC_ASSERT(sizeof(AUDCAP_VCARD_CONFIG) == 80, "AUDCAP_VCARD_CONFIG is 80 bytes");

/* The size of the configuration before lClockPpm; such a configuration is still accepted. */
#define AUDCAP_VCARD_CONFIG_SIZE_V1 72u

/* Fills *pConfig with the defaults, dwSize included (one board, OEM id 1, attributes 1 0 0 0,
   board type 1, 256 EEPROM bytes, system values 16 and 0x100, time stamps, the system's rate,
   no jitter). Null is ignored. */
AUDCAP_EXPORT void AudcapVcardDefaultConfig(AUDCAP_VCARD_CONFIG* pConfig);

/* Installs a new virtual card under pszName (null: AUD_DEVICE_NAME) with *pConfig (null: the
   defaults). 1 on success; 0 for a wrong dwSize, an invalid configuration, a name already
   registered or no memory. */
AUDCAP_EXPORT int32_t AudcapVcardInstall(const AUDCAP_VCARD_CONFIG* pConfig, const char* pszName);

/* Removes the virtual card installed under pszName (null: AUD_DEVICE_NAME), as
   audcap::UninstallVirtualCard does. 1 on success; 0 when no virtual card is installed there. */
AUDCAP_EXPORT int32_t AudcapVcardUninstall(const char* pszName);

#ifdef __cplusplus
} /* extern "C" */

#include <cstdint>
#include <string>

namespace audcap {

// The card's limits, as audcap.h gives them.
inline constexpr std::uint32_t VCARD_BOARDS_MAX = AUD_BOARDS_MAX;
inline constexpr std::uint32_t VCARD_CHANNELS = AUD_CHANNELS_PER_BOARD;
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
inline constexpr std::int32_t VCARD_CLOCK_PPM_MAX = 10000;     // either way
inline constexpr std::uint32_t VCARD_JITTER_US_MAX = 100000;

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
//                          once, as if the interval had passed (the card's clock goes on
//                          as it was).
//   VCARD_DIRECT_STATS     any state: the output's dwArg holds the records generated, the
//                          records dropped because 128 were waiting, and the records still
//                          waiting that an end-up discarded, each since installation
//                          (32 bits each, wrapping).
//   VCARD_DIRECT_SCHEDULE  any state: the output's dwArg[0] and dwArg[1] hold the low and high
//                          32 bits of the last run's start on the monotonic clock, in
//                          microseconds (0 before the first run), dwArg[2] the interval in
//                          ms: interval k of that run ends at start + k x interval, at the
//                          configured clock rate (see Clock).
struct VCARD_DIRECT_BLOCK {
    std::uint32_t dwOp;
    std::uint32_t dwArg[3];
    std::uint32_t dwResult;
};
static_assert(sizeof(VCARD_DIRECT_BLOCK) == 20);
inline constexpr std::uint32_t VCARD_DIRECT_ECHO = 1;
inline constexpr std::uint32_t VCARD_DIRECT_GENERATE = 2;
inline constexpr std::uint32_t VCARD_DIRECT_STATS = 3;
inline constexpr std::uint32_t VCARD_DIRECT_SCHEDULE = 4;

struct VirtualBoardConfig {
    std::uint32_t dwOemId = 0x00000001;
    std::uint8_t abAttr[4] = {1, 0, 0, 0};
    std::uint8_t byBoardType = 1;  // any value is reported as given
};

// The configuration of a card; AUDCAP_VCARD_CONFIG is the same for C.
struct VirtualCardConfig {
    std::uint32_t dwBoardCount = 1;  // 1 to AUD_BOARDS_MAX
    VirtualBoardConfig Boards[AUD_BOARDS_MAX];
    std::uint32_t dwEepromSize = VCARD_EEPROM_MAX;  // bytes per board: 16-256, a multiple of 16
    std::uint32_t dwSystemValue1 = AUD_CHANNELS_PER_BOARD;  // reported as given
    std::uint32_t dwSystemValue2 = 0x0100;
    // Test mode: each record's llTimeStamp is its channel's sequence number (0, 1, ..., counting
    // dropped records too) instead of the time, to check delivery exactly once and in order.
    bool bSequenceStamps = false;
    // Test settings of the card's time (see Clock and Time stamps): its clock runs this many
    // parts per million fast against the system clock (below 0: slow), -VCARD_CLOCK_PPM_MAX to
    // VCARD_CLOCK_PPM_MAX; and each interval's stamp is late by a random 0 to this many
    // microseconds, up to VCARD_JITTER_US_MAX. The tool and the ALSA device take them from
    // AUDCAP_VIRTUAL_CLOCK_PPM and AUDCAP_VIRTUAL_JITTER_US.
    std::int32_t nClockPpm = 0;
    std::uint32_t dwStampJitterUs = 0;
};

// Installs a new virtual card under name. False for an invalid configuration or a name that
// is already registered.
AUDCAP_EXPORT bool InstallVirtualCard(const VirtualCardConfig& config = {}, const std::string& name = AUD_DEVICE_NAME);

// Removes a card that InstallVirtualCard installed under name; an open handle keeps the card
// until it is closed (the close ends the card up). False when no virtual card is installed
// under that name.
AUDCAP_EXPORT bool UninstallVirtualCard(const std::string& name);

}  // namespace audcap

#endif /* __cplusplus */

#endif
