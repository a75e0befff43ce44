// The virtual card's requests: lifecycle, properties, capture enable, event registration,
// records, system information, user EEPROM and the error queue.
#include "vcard/virtual_card.h"

#include <cstring>

#include "lifecycle/cap_states.h"
#include "platform/last_error.h"

namespace {

// Answers the virtual card's device requests. Control finds the handler for a code in a table; the
// handler runs its checks, acts, and copies any answer out through Reply. A failed check goes
// through Refuse, which queues a record that OnGetError hands out later. OnSetup, OnRun and OnStop
// move the card between NONE, SETUP and RUN, and EndCard brings it back to NONE for OnEndup, Close
// and the destructor. Open, Close, Control and GetState hold m_Lock, so handlers and checks must
// run under it and do not take it themselves.
static_assert(audcap::VCARD_STATE_NONE == CAP_STATE_NONE && audcap::VCARD_STATE_SETUP == CAP_STATE_SETUP &&
              audcap::VCARD_STATE_RUN == CAP_STATE_RUN, "the system state word is the card's state");

// OnGetSystemInfo answers requests for this version only, as the reply is laid out as
// AUD3_SYSTEM_INFO.
constexpr std::uint32_t SYSTEM_INFO_VERSION = 3;
constexpr std::uint32_t SYSTEM_INFO_BYTES = sizeof(AUD3_SYSTEM_INFO);

// Gives the state's name for refusal messages. The result is a literal, so it needs no freeing.
const char* StateText(std::uint32_t dwState)
{
    switch (dwState) {
    case CAP_STATE_NONE:
        return "NONE";
    case CAP_STATE_SETUP:
        return "SETUP";
    case CAP_STATE_RUN:
        return "RUN";
    default:
        return "?";
    }
}

// Names the sets of states that handlers pass to NeedState. A new combination needs a case here,
// or its refusals will show "?".
const char* MaskText(std::uint32_t dwMask)
{
    switch (dwMask) {
    case CAP_MASK_NONE:
        return "NONE";
    case CAP_MASK_SETUP:
        return "SETUP";
    case CAP_MASK_RUN:
        return "RUN";
    case CAP_MASK_SETUP_RUN:
        return "SETUP or RUN";
    default:
        return "?";
    }
}

}  // namespace

CVirtualCard::CVirtualCard(const audcap::VirtualCardConfig& config)
    : m_Config(config), m_bOpen(false), m_dwState(CAP_STATE_NONE), m_Properties{},
      m_dwInterval(audcap::VCARD_INTERVAL_DEFAULT), m_abEeprom{}, m_Ghost(&m_Signal)
{
    for (auto& board : m_Properties) {
        for (CHANNEL_PROPERTIES& channel : board) {
            channel = {audcap::VCARD_GAIN_DEFAULT, audcap::VCARD_BITS_DEFAULT, audcap::VCARD_FREQ_DEFAULT};
        }
    }
    std::memset(m_abEeprom, 0xFF, sizeof(m_abEeprom));
    m_Ghost.SetSequenceStamps(config.bSequenceStamps);
    m_Ghost.SetScheduleStamps(true);
    m_Ghost.SetClock(config.nClockPpm, config.dwStampJitterUs);
}

CVirtualCard::~CVirtualCard()
{
    CPlatLockGuard lock(m_Lock);
    EndCard();
}

bool CVirtualCard::IsValidConfig(const audcap::VirtualCardConfig& config)
{
    return config.dwBoardCount >= 1 && config.dwBoardCount <= AUD_BOARDS_MAX &&
           config.dwEepromSize >= audcap::VCARD_EEPROM_BLOCK && config.dwEepromSize <= audcap::VCARD_EEPROM_MAX &&
           config.dwEepromSize % audcap::VCARD_EEPROM_BLOCK == 0 && config.nClockPpm >= -audcap::VCARD_CLOCK_PPM_MAX &&
           config.nClockPpm <= audcap::VCARD_CLOCK_PPM_MAX && config.dwStampJitterUs <= audcap::VCARD_JITTER_US_MAX;
}

std::uint32_t CVirtualCard::GetState() const
{
    CPlatLockGuard lock(m_Lock);
    return m_dwState;
}

// ---- Device entry points --------------------------------------------------------------------

std::uint32_t CVirtualCard::Open()
{
    CPlatLockGuard lock(m_Lock);
    if (m_bOpen) {
        return PLAT_ERROR_SHARING_VIOLATION;
    }
    m_bOpen = true;
    m_Errors.Clear();
    return 0;
}

void CVirtualCard::Close()
{
    // A request running on another thread holds the lock: the close waits for it.
    CPlatLockGuard lock(m_Lock);
    if (!m_bOpen) {
        return;
    }
    EndCard();
    m_bOpen = false;
}

bool CVirtualCard::Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                           std::uint32_t outSize, std::uint32_t* returned)
{
    static const REQUEST_ENTRY REQUESTS[] = {
        {AUD_IOCTL(AUD_CMD_DIRECT), "AUD_CMD_DIRECT", &CVirtualCard::OnDirect},
        {AUD_IOCTL(AUD_CMD_SETUP), "AUD_CMD_SETUP", &CVirtualCard::OnSetup},
        {AUD_IOCTL(AUD_CMD_ENDUP), "AUD_CMD_ENDUP", &CVirtualCard::OnEndup},
        {AUD_IOCTL(AUD_CMD_RUN), "AUD_CMD_RUN", &CVirtualCard::OnRun},
        {AUD_IOCTL(AUD_CMD_STOP), "AUD_CMD_STOP", &CVirtualCard::OnStop},
        {AUD_IOCTL(AUD_CMD_REGISTER_EVENT), "AUD_CMD_REGISTER_EVENT", &CVirtualCard::OnRegisterEvent},
        {AUD_IOCTL(AUD_CMD_UNREGISTER_EVENT), "AUD_CMD_UNREGISTER_EVENT", &CVirtualCard::OnUnregisterEvent},
        {AUD_IOCTL(AUD_CMD_GET_DATA), "AUD_CMD_GET_DATA", &CVirtualCard::OnGetData},
        {AUD_IOCTL(AUD_CMD_SET_PROPERTY), "AUD_CMD_SET_PROPERTY", &CVirtualCard::OnSetProperty},
        {AUD_IOCTL(AUD_CMD_GET_PROPERTY), "AUD_CMD_GET_PROPERTY", &CVirtualCard::OnGetProperty},
        {AUD_IOCTL(AUD_CMD_GET_ERROR), "AUD_CMD_GET_ERROR", &CVirtualCard::OnGetError},
        {AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), "AUD_CMD_SET_CAPTURE_ENABLE", &CVirtualCard::OnSetCaptureEnable},
        {AUD_IOCTL(AUD_CMD_GET_SYSTEM_INFO), "AUD_CMD_GET_SYSTEM_INFO", &CVirtualCard::OnGetSystemInfo},
        {AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE), "AUD_CMD_GET_SYSTEM_STATE", &CVirtualCard::OnGetSystemState},
        {AUD_IOCTL(AUD_CMD_READ_USER_EEPROM), "AUD_CMD_READ_USER_EEPROM", &CVirtualCard::OnReadEeprom},
        {AUD_IOCTL(AUD_CMD_WRITE_USER_EEPROM), "AUD_CMD_WRITE_USER_EEPROM", &CVirtualCard::OnWriteEeprom},
    };

    std::uint32_t dwLocalReturned = 0;
    REQUEST request{"Control", in, inSize, out, outSize, returned != nullptr ? returned : &dwLocalReturned};
    *request.pdwReturned = 0;

    CPlatLockGuard lock(m_Lock);
    if (!m_bOpen) {
        return false;  // no handle is left to fetch a record with
    }
    for (const REQUEST_ENTRY& entry : REQUESTS) {
        if (entry.dwCode == code) {
            request.pszName = entry.pszName;
            return (this->*entry.pfnHandler)(request);
        }
    }
    return Refuse(request, audcap::VCARD_ERR_REQUEST, "Request 0x%x not supported", code);
}

// ---- Checks -----------------------------------------------------------------------------------

bool CVirtualCard::Refuse(const REQUEST& request, std::uint32_t dwCode, const char* pszFormat, ...)
{
    std::va_list args;
    va_start(args, pszFormat);
    // The message is queued under the request's name. The result is false in every case, so a
    // check or handler can refuse and return in one statement.
    m_Errors.Push(dwCode, request.pszName, pszFormat, args);
    va_end(args);
    return false;
}

// Checks that at least dwSize bytes of input are there. A larger buffer passes, and handlers copy
// only the block they know. It has to run before request.pIn is read.
bool CVirtualCard::NeedIn(const REQUEST& request, std::uint32_t dwSize)
{
    if (request.pIn == nullptr) {
        return Refuse(request, audcap::VCARD_ERR_BUFFER, "Input buffer NULL, %u bytes needed", dwSize);
    }
    if (request.dwInSize < dwSize) {
        return Refuse(request, audcap::VCARD_ERR_BUFFER, "Input size %u below %u", request.dwInSize, dwSize);
    }
    return true;
}

// The counterpart of NeedIn for the output, to be run before Reply, which does not check the
// buffer itself.
bool CVirtualCard::NeedOut(const REQUEST& request, std::uint32_t dwSize)
{
    if (request.pOut == nullptr) {
        return Refuse(request, audcap::VCARD_ERR_BUFFER, "Output buffer NULL, %u bytes needed", dwSize);
    }
    if (request.dwOutSize < dwSize) {
        return Refuse(request, audcap::VCARD_ERR_BUFFER, "Output size %u below %u", request.dwOutSize, dwSize);
    }
    return true;
}

bool CVirtualCard::NeedState(const REQUEST& request, std::uint32_t dwStateMask)
{
    // A mask has one bit per state, at the position given by the state's value: a state of value 2
    // is allowed if bit 0x4 is set.
    if ((dwStateMask & (1u << m_dwState)) == 0) {
        return Refuse(request, audcap::VCARD_ERR_STATE, "Refused in state %s, allowed in %s", StateText(m_dwState),
                      MaskText(dwStateMask));
    }
    return true;
}

// Guards the board index of the property and EEPROM arrays. With two boards configured, 0 and 1
// pass and 2 is refused with the range 0-1, even where the arrays have room for more.
bool CVirtualCard::NeedBoard(const REQUEST& request, std::uint32_t dwBoard)
{
    if (dwBoard >= m_Config.dwBoardCount) {
        return Refuse(request, audcap::VCARD_ERR_BOARD, "Board %u out of range 0-%u", dwBoard,
                      m_Config.dwBoardCount - 1);
    }
    return true;
}

// The channel range is the same for each board and does not depend on the configuration.
bool CVirtualCard::NeedChannel(const REQUEST& request, std::uint32_t dwChannel)
{
    if (dwChannel >= AUD_CHANNELS_PER_BOARD) {
        return Refuse(request, audcap::VCARD_ERR_CHANNEL, "Channel %u out of range 0-%u", dwChannel,
                      AUD_CHANNELS_PER_BOARD - 1);
    }
    return true;
}

// Exactly one property per request: 0 is refused, and so is a combination such as 0x3.
bool CVirtualCard::NeedPropertyMask(const REQUEST& request, std::uint32_t dwMask)
{
    switch (dwMask) {
    case AUD_PROP_INTERVAL:
    case AUD_PROP_GAIN:
    case AUD_PROP_BITS_PER_SAMPLE:
    case AUD_PROP_SAMPLE_FREQ:
        return true;
    default:
        return Refuse(request, audcap::VCARD_ERR_REQUEST, "Property mask 0x%x is not one of 0x1, 0x2, 0x4, 0x8", dwMask);
    }
}

bool CVirtualCard::NeedEepromBlock(const REQUEST& request, std::uint32_t dwBoard, std::uint32_t dwAddress)
{
    // The board comes first, as it is the other index into m_abEeprom.
    if (!NeedBoard(request, dwBoard)) {
        return false;
    }
    // The whole block must fit, not just its first byte. If the size were 64 and the block 8,
    // address 56 would pass (56 + 8 = 64) and 57 would be refused.
    if (dwAddress + audcap::VCARD_EEPROM_BLOCK > m_Config.dwEepromSize) {
        return Refuse(request, audcap::VCARD_ERR_ADDRESS, "EEPROM address %u past the last block at %u of board %u",
                      dwAddress, m_Config.dwEepromSize - audcap::VCARD_EEPROM_BLOCK, dwBoard);
    }
    return true;
}

// Copies the answer out and reports its length. The handler must have checked the output with
// NeedOut for at least dwBytes. Control has set the count to 0 beforehand, so a refused request
// reports no bytes.
void CVirtualCard::Reply(const REQUEST& request, const void* pReply, std::uint32_t dwBytes)
{
    std::memcpy(request.pOut, pReply, dwBytes);
    *request.pdwReturned = dwBytes;
}

// ---- Lifecycle --------------------------------------------------------------------------------

void CVirtualCard::EndCard()
{
    // Makes the call harmless when no session exists, which Close and the destructor rely on.
    if (m_dwState == CAP_STATE_NONE) {
        return;
    }
    // The session is ended before the loop below empties the queue, so that the loop takes what
    // the session left behind.
    m_Ghost.Endup();
    // Records of this session do not outlive it.
    DRIVER_AUDIO_DATA record;
    for (;;) {
        // GetData takes a record that is input as well as output, as OnGetData passes it the
        // caller's, so each round starts from zeros instead of the previous answer.
        std::memset(&record, 0, sizeof(record));
        m_Ghost.GetData(&record);
        if (record.dwState == CGhostDriver::GHOST_STATE_EMPTY) {
            break;
        }
        ++m_dwDiscarded;  // reported by VCARD_DIRECT_STATS, never silent
    }
    m_dwState = CAP_STATE_NONE;
}

bool CVirtualCard::OnSetup(const REQUEST& request)
{
    if (!NeedState(request, CAP_MASK_NONE)) {
        return false;
    }
    // On failure the state stays NONE, so set-up can be tried again.
    if (!m_Ghost.Setup()) {
        return Refuse(request, audcap::VCARD_ERR_RESOURCE, "No event or thread for the card's worker");
    }
    // Passes on an interval that was chosen in state NONE, where OnSetProperty only stores it.
    m_Ghost.SetPeriod(m_dwInterval);
    // Each set-up starts the sines at sample 0. A stop followed by a run does not come through
    // here, so there they continue.
    m_Signal.Restart();
    m_dwState = CAP_STATE_SETUP;
    return true;
}

bool CVirtualCard::OnEndup(const REQUEST& request)
{
    // RUN is allowed too, so a caller need not stop the card before ending the session.
    if (!NeedState(request, CAP_MASK_SETUP_RUN)) {
        return false;
    }
    EndCard();
    return true;
}

// Fixes the audio format for the run: the properties and interval in force now are turned into
// signal plans, which is why OnSetProperty refuses to change them in state RUN.
bool CVirtualCard::OnRun(const REQUEST& request)
{
    if (!NeedState(request, CAP_MASK_SETUP)) {
        return false;
    }
    // Every channel, enabled or not: one may be enabled while running, and no table is made
    // on the capture path.
    for (std::uint32_t b = 0; b < m_Config.dwBoardCount; ++b) {
        for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
            const CHANNEL_PROPERTIES& channel = m_Properties[b][c];
            // If memory runs out the state stays SETUP. Tables already made are kept, and a later
            // run reuses them.
            if (!m_Signal.Arm(b, c, channel.dwBitsPerSample, channel.dwSampleFreq, m_dwInterval)) {
                return Refuse(request, audcap::VCARD_ERR_RESOURCE,
                              "No memory for the %u-bit %u Hz signal of board %u channel %u",
                              channel.dwBitsPerSample, channel.dwSampleFreq, b, c);
            }
        }
    }
    m_Ghost.SetPeriod(m_dwInterval);
    // Started only after the loop has armed the channels, because the records generated from here
    // on are cut according to those plans.
    if (!m_Ghost.Run()) {
        return Refuse(request, audcap::VCARD_ERR_RESOURCE, "The card's worker did not start");
    }
    m_dwState = CAP_STATE_RUN;
    return true;
}

bool CVirtualCard::OnStop(const REQUEST& request)
{
    if (!NeedState(request, CAP_MASK_RUN)) {
        return false;
    }
    // Unlike EndCard this does not empty the record queue, and OnGetData is accepted in SETUP, so
    // a caller can still fetch after stopping.
    m_Ghost.Stop();
    m_dwState = CAP_STATE_SETUP;
    return true;
}

// ---- Events and records -------------------------------------------------------------------------

bool CVirtualCard::OnRegisterEvent(const REQUEST& request)
{
    // The input is two 32-bit words, the event handle and then the event id. The buffer is checked
    // before the state, so a short one is reported as such in every state.
    if (!NeedIn(request, 8) || !NeedState(request, CAP_MASK_SETUP_RUN)) {
        return false;
    }
    std::uint32_t adwBlock[2];
    std::memcpy(adwBlock, request.pIn, sizeof(adwBlock));
    // The null handle is what OnUnregisterEvent passes to SetNotifyEvent, so accepting it here
    // would turn a registration into a removal.
    if (adwBlock[0] == PLAT_NULL_HANDLE) {
        return Refuse(request, audcap::VCARD_ERR_VALUE, "Event handle 0 is null");
    }
    if (adwBlock[1] != audcap::VCARD_EVENT_ID_DATA) {
        return Refuse(request, audcap::VCARD_ERR_VALUE, "Event id %u not supported, only %u", adwBlock[1],
                      audcap::VCARD_EVENT_ID_DATA);
    }
    m_Ghost.SetNotifyEvent(adwBlock[0]);
    return true;
}

bool CVirtualCard::OnUnregisterEvent(const REQUEST& request)
{
    if (!NeedState(request, CAP_MASK_SETUP_RUN)) {
        return false;
    }
    // Succeeds whether or not an event was registered, since no earlier registration is checked
    // for.
    m_Ghost.SetNotifyEvent(PLAT_NULL_HANDLE);
    return true;
}

bool CVirtualCard::OnGetData(const REQUEST& request)
{
    if (!NeedIn(request, sizeof(DRIVER_AUDIO_DATA)) || !NeedOut(request, sizeof(DRIVER_AUDIO_DATA)) ||
        !NeedState(request, CAP_MASK_SETUP_RUN)) {
        return false;
    }
    // In and out may be the same buffer.
    DRIVER_AUDIO_DATA record;
    std::memcpy(&record, request.pIn, sizeof(record));
    // An empty queue is not a refusal: the request succeeds, and the caller has to look at dwState
    // in the record, which is then GHOST_STATE_EMPTY.
    m_Ghost.GetData(&record);
    Reply(request, &record, sizeof(record));
    return true;
}

// ---- Properties and capture enable --------------------------------------------------------------

bool CVirtualCard::OnSetProperty(const REQUEST& request)
{
    // Sets one property, chosen by dwMask; the block's other property fields are ignored. State is
    // checked per property further down, because gain may change at times when the rest may not.
    if (!NeedIn(request, sizeof(AUD3_PROPERTY))) {
        return false;
    }
    AUD3_PROPERTY block;
    std::memcpy(&block, request.pIn, sizeof(block));
    if (!NeedPropertyMask(request, block.dwMask) || !NeedBoard(request, block.dwBoard)) {
        return false;
    }
    // The interval belongs to the whole card. Its request still needs a valid board number, but
    // the channel is not looked at.
    if (block.dwMask == AUD_PROP_INTERVAL) {
        // Arm has computed each channel's record length from the interval, so a change during a
        // run would leave period and record length in disagreement.
        if (m_dwState == CAP_STATE_RUN) {
            return Refuse(request, audcap::VCARD_ERR_STATE, "Interval %u ms refused in state RUN", block.dwInterval);
        }
        if (block.dwInterval < audcap::VCARD_INTERVAL_MIN || block.dwInterval > audcap::VCARD_INTERVAL_MAX) {
            return Refuse(request, audcap::VCARD_ERR_VALUE, "Interval %u ms out of range %u-%u", block.dwInterval,
                          audcap::VCARD_INTERVAL_MIN, audcap::VCARD_INTERVAL_MAX);
        }
        m_dwInterval = block.dwInterval;
        // In state NONE the value is only stored, and OnSetup hands it to the simulated driver.
        if (m_dwState == CAP_STATE_SETUP) {
            m_Ghost.SetPeriod(m_dwInterval);
        }
        return true;
    }
    if (!NeedChannel(request, block.dwChannel)) {
        return false;
    }
    CHANNEL_PROPERTIES& channel = m_Properties[block.dwBoard][block.dwChannel];
    switch (block.dwMask) {
    case AUD_PROP_GAIN:
        // Allowed in every state, RUN included: gain is not part of what OnRun passes to Arm, so
        // no signal plan depends on it.
        if (block.dwGain > audcap::VCARD_GAIN_MAX) {
            return Refuse(request, audcap::VCARD_ERR_VALUE, "Gain %u out of range 0-%u", block.dwGain,
                          audcap::VCARD_GAIN_MAX);
        }
        channel.dwGain = block.dwGain;
        return true;
    case AUD_PROP_BITS_PER_SAMPLE:
        if (m_dwState == CAP_STATE_RUN) {
            return Refuse(request, audcap::VCARD_ERR_STATE, "Bits per sample %u refused in state RUN",
                          block.dwBitsPerSample);
        }
        // Arm relies on this check, as it uses the format's index without testing it.
        if (!CVcardSignal::IsSupportedBits(block.dwBitsPerSample)) {
            return Refuse(request, audcap::VCARD_ERR_VALUE, "Bits per sample %u not supported, only 8 or 16",
                          block.dwBitsPerSample);
        }
        channel.dwBitsPerSample = block.dwBitsPerSample;
        return true;
    // Only the sample frequency gets here: NeedPropertyMask has turned away unknown masks, and the
    // interval returned earlier.
    default:  // AUD_PROP_SAMPLE_FREQ
        if (m_dwState == CAP_STATE_RUN) {
            return Refuse(request, audcap::VCARD_ERR_STATE, "Sample frequency %u refused in state RUN",
                          block.dwSampleFreq);
        }
        if (!CVcardSignal::IsSupportedFreq(block.dwSampleFreq)) {
            return Refuse(request, audcap::VCARD_ERR_VALUE,
                          "Sample frequency %u not supported (8000 11025 16000 22050 32000 44100 48000)",
                          block.dwSampleFreq);
        }
        // Takes effect at the next run, when OnRun arms the channel with it.
        channel.dwSampleFreq = block.dwSampleFreq;
        return true;
    }
}

// Works in every state. The reply is the caller's own block with just the requested field
// replaced, so the mask, board and channel come back as sent.
bool CVirtualCard::OnGetProperty(const REQUEST& request)
{
    if (!NeedIn(request, sizeof(AUD3_PROPERTY)) || !NeedOut(request, sizeof(AUD3_PROPERTY))) {
        return false;
    }
    AUD3_PROPERTY block;
    std::memcpy(&block, request.pIn, sizeof(block));
    if (!NeedPropertyMask(request, block.dwMask) || !NeedBoard(request, block.dwBoard)) {
        return false;
    }
    if (block.dwMask == AUD_PROP_INTERVAL) {
        block.dwInterval = m_dwInterval;
    } else {
        if (!NeedChannel(request, block.dwChannel)) {
            return false;
        }
        const CHANNEL_PROPERTIES& channel = m_Properties[block.dwBoard][block.dwChannel];
        if (block.dwMask == AUD_PROP_GAIN) {
            block.dwGain = channel.dwGain;
        } else if (block.dwMask == AUD_PROP_BITS_PER_SAMPLE) {
            block.dwBitsPerSample = channel.dwBitsPerSample;
        } else {
            block.dwSampleFreq = channel.dwSampleFreq;
        }
    }
    Reply(request, &block, sizeof(block));
    return true;
}

bool CVirtualCard::OnSetCaptureEnable(const REQUEST& request)
{
    // Needs a set-up card, unlike the properties, which can be set in state NONE.
    if (!NeedIn(request, sizeof(AUD3_CAPTURE_ENABLE)) || !NeedState(request, CAP_MASK_SETUP_RUN)) {
        return false;
    }
    AUD3_CAPTURE_ENABLE block;
    std::memcpy(&block, request.pIn, sizeof(block));
    if (!NeedBoard(request, block.dwBoard) || !NeedChannel(request, block.dwChannel)) {
        return false;
    }
    if (block.dwEnable > 1) {
        return Refuse(request, audcap::VCARD_ERR_VALUE, "Enable value %u is not 0 or 1", block.dwEnable);
    }
    // May come during a run, since OnRun has prepared disabled channels as well.
    m_Ghost.SetCaptureEnable(block.dwBoard, block.dwChannel, block.dwEnable);
    return true;
}

// ---- System, EEPROM, errors, direct ----------------------------------------------------------------

bool CVirtualCard::OnGetSystemInfo(const REQUEST& request)
{
    if (!NeedIn(request, sizeof(AUD3_SYSINFO_REQUEST))) {
        return false;
    }
    AUD3_SYSINFO_REQUEST ask;
    std::memcpy(&ask, request.pIn, sizeof(ask));
    if (ask.dwTag != AUDC_MAGIC) {
        return Refuse(request, audcap::VCARD_ERR_REQUEST, "System info tag 0x%08x is not AUDC (0x%08x)", ask.dwTag,
                      AUDC_MAGIC);
    }
    if (ask.dwVersion != SYSTEM_INFO_VERSION) {
        return Refuse(request, audcap::VCARD_ERR_REQUEST, "System info version %u not supported, only %u",
                      ask.dwVersion, SYSTEM_INFO_VERSION);
    }
    // The size stated inside the request is checked as well as the real output size below, and
    // both must hold the full structure.
    if (ask.dwSize < SYSTEM_INFO_BYTES) {
        return Refuse(request, audcap::VCARD_ERR_BUFFER, "System info size %u below %u", ask.dwSize,
                      SYSTEM_INFO_BYTES);
    }
    if (!NeedOut(request, SYSTEM_INFO_BYTES)) {
        return false;
    }
    AUD3_SYSTEM_INFO info;
    // Entries from dwBoardCount on, and fields not set below, reach the caller as zeros instead of
    // stack contents.
    std::memset(&info, 0, sizeof(info));
    // The first word of the reply carries the size of the structure.
    info.dwDriverWord0 = SYSTEM_INFO_BYTES;
    info.dwBoardCount = m_Config.dwBoardCount;
    info.dwSystemValue1 = m_Config.dwSystemValue1;
    info.dwSystemValue2 = m_Config.dwSystemValue2;
    for (std::uint32_t b = 0; b < m_Config.dwBoardCount; ++b) {
        info.Boards[b].dwOemId = m_Config.Boards[b].dwOemId;
        std::memcpy(info.Boards[b].abAttr, m_Config.Boards[b].abAttr, sizeof(info.Boards[b].abAttr));
        info.Boards[b].byBoardType = m_Config.Boards[b].byBoardType;
    }
    Reply(request, &info, sizeof(info));
    return true;
}

bool CVirtualCard::OnGetSystemState(const REQUEST& request)
{
    if (!NeedOut(request, sizeof(std::uint32_t))) {
        return false;
    }
    // Needs no input and works in every state. The number is sent as stored, which is why the
    // assertion at the top ties it to the public state values.
    Reply(request, &m_dwState, sizeof(m_dwState));
    return true;
}

bool CVirtualCard::OnReadEeprom(const REQUEST& request)
{
    if (!NeedIn(request, sizeof(AUD3_EEPROM_BLOCK)) || !NeedOut(request, sizeof(AUD3_EEPROM_BLOCK))) {
        return false;
    }
    AUD3_EEPROM_BLOCK block;
    std::memcpy(&block, request.pIn, sizeof(block));
    // These checks bound both indexes used below. The state is not checked, so the EEPROM can be
    // read without set-up.
    if (!NeedEepromBlock(request, block.byBoard, block.byAddress)) {
        return false;
    }
    std::memcpy(block.abData, &m_abEeprom[block.byBoard][block.byAddress], sizeof(block.abData));
    // The reply repeats the board and address from the request, with the data filled in.
    Reply(request, &block, sizeof(block));
    return true;
}

bool CVirtualCard::OnWriteEeprom(const REQUEST& request)
{
    if (!NeedIn(request, sizeof(AUD3_EEPROM_BLOCK))) {
        return false;
    }
    AUD3_EEPROM_BLOCK block;
    std::memcpy(&block, request.pIn, sizeof(block));
    if (!NeedEepromBlock(request, block.byBoard, block.byAddress)) {
        return false;
    }
    // Kept in memory only: the contents outlast Close and a later Open, but not the card object.
    std::memcpy(&m_abEeprom[block.byBoard][block.byAddress], block.abData, sizeof(block.abData));
    return true;
}

bool CVirtualCard::OnGetError(const REQUEST& request)
{
    // A refusal here queues a record itself, so on a full queue it costs the oldest one.
    if (!NeedOut(request, sizeof(ERROR_RECORD))) {
        return false;
    }
    ERROR_RECORD record;
    // The result of Pop is not needed: with nothing queued the request still succeeds, and the
    // caller recognises the end by ERR_NO_MORE_ERRORS in the record.
    m_Errors.Pop(&record);
    Reply(request, &record, sizeof(record));
    return true;
}

bool CVirtualCard::OnDirect(const REQUEST& request)
{
    if (!NeedIn(request, sizeof(audcap::VCARD_DIRECT_BLOCK))) {
        return false;
    }
    audcap::VCARD_DIRECT_BLOCK block;
    std::memcpy(&block, request.pIn, sizeof(block));
    if (block.dwOp != audcap::VCARD_DIRECT_ECHO && block.dwOp != audcap::VCARD_DIRECT_GENERATE &&
        block.dwOp != audcap::VCARD_DIRECT_STATS && block.dwOp != audcap::VCARD_DIRECT_SCHEDULE) {
        return Refuse(request, audcap::VCARD_ERR_REQUEST, "Direct op %u not supported", block.dwOp);
    }
    if (request.pOut != nullptr && !NeedOut(request, sizeof(block))) {
        return false;
    }
    if (block.dwOp == audcap::VCARD_DIRECT_GENERATE) {
        if (!NeedState(request, CAP_MASK_RUN)) {
            return false;
        }
        m_Ghost.Tick();
    }
    if (block.dwOp == audcap::VCARD_DIRECT_SCHEDULE) {
        const std::uint64_t qwStart = m_Ghost.GetRunStart();
        block.dwArg[0] = static_cast<std::uint32_t>(qwStart);
        block.dwArg[1] = static_cast<std::uint32_t>(qwStart >> 32);
        block.dwArg[2] = m_dwInterval;
    }
    if (block.dwOp == audcap::VCARD_DIRECT_STATS) {
        block.dwArg[0] = static_cast<std::uint32_t>(m_Ghost.GetGeneratedCount());
        block.dwArg[1] = static_cast<std::uint32_t>(m_Ghost.GetDroppedCount());
        block.dwArg[2] = m_dwDiscarded;
    }
    if (request.pOut != nullptr) {
        block.dwResult = 1;
        Reply(request, &block, sizeof(block));
    }
    return true;
}
