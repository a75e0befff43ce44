// The virtual card: a device-namespace driver that answers every request of the boards'
// kernel driver, with the simulated driver producing its audio. Behaviour and ranges are
// documented in audcap/virtual_card.h.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "audcap/virtual_card.h"
#include "driver/ghost_driver.h"
#include "platform/critical_section.h"
#include "vcard/vcard_error_queue.h"
#include "vcard/vcard_signal.h"

class CVirtualCard final : public audcap::DeviceDriver {
public:
    // The configuration must be valid (IsValidConfig).
    explicit CVirtualCard(const audcap::VirtualCardConfig& config);
    ~CVirtualCard() override;
    CVirtualCard(const CVirtualCard&) = delete;
    CVirtualCard& operator=(const CVirtualCard&) = delete;

    static bool IsValidConfig(const audcap::VirtualCardConfig& config);

    // Exclusive: a second open before the close is refused with 32. An open empties the error
    // queue; a close ends the card up and drops the event registration.
    std::uint32_t Open() override;
    void Close() override;
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t* returned) override;

    std::uint32_t GetState() const;

private:
    struct REQUEST {
        const char* pszName;
        const void* pIn;
        std::uint32_t dwInSize;
        void* pOut;
        std::uint32_t dwOutSize;
        std::uint32_t* pdwReturned;
    };
    using REQUEST_HANDLER = bool (CVirtualCard::*)(const REQUEST& request);
    struct REQUEST_ENTRY {
        std::uint32_t dwCode;
        const char* pszName;
        REQUEST_HANDLER pfnHandler;
    };
    struct CHANNEL_PROPERTIES {
        std::uint32_t dwGain;
        std::uint32_t dwBitsPerSample;
        std::uint32_t dwSampleFreq;
    };

    bool OnDirect(const REQUEST& request);
    bool OnSetup(const REQUEST& request);
    bool OnEndup(const REQUEST& request);
    bool OnRun(const REQUEST& request);
    bool OnStop(const REQUEST& request);
    bool OnRegisterEvent(const REQUEST& request);
    bool OnUnregisterEvent(const REQUEST& request);
    bool OnGetData(const REQUEST& request);
    bool OnSetProperty(const REQUEST& request);
    bool OnGetProperty(const REQUEST& request);
    bool OnGetError(const REQUEST& request);
    bool OnSetCaptureEnable(const REQUEST& request);
    bool OnGetSystemInfo(const REQUEST& request);
    bool OnGetSystemState(const REQUEST& request);
    bool OnReadEeprom(const REQUEST& request);
    bool OnWriteEeprom(const REQUEST& request);

    // Checks: each queues the refusal's record and returns false when the request fails it.
    bool Refuse(const REQUEST& request, std::uint32_t dwCode, const char* pszFormat, ...);
    bool NeedIn(const REQUEST& request, std::uint32_t dwSize);
    bool NeedOut(const REQUEST& request, std::uint32_t dwSize);
    bool NeedState(const REQUEST& request, std::uint32_t dwStateMask);
    bool NeedBoard(const REQUEST& request, std::uint32_t dwBoard);
    bool NeedChannel(const REQUEST& request, std::uint32_t dwChannel);
    bool NeedPropertyMask(const REQUEST& request, std::uint32_t dwMask);
    bool NeedEepromBlock(const REQUEST& request, std::uint32_t dwBoard, std::uint32_t dwAddress);
    void Reply(const REQUEST& request, const void* pReply, std::uint32_t dwBytes);

    void EndCard();  // end-up from any state, dropping queued records

    // One lock for the whole card, taken by every request, by Open and by Close, and held
    // across the simulated driver's transitions (its worker never takes it). Guards every
    // member below; the configuration is fixed.
    mutable CPlatCriticalSection m_Lock;
    const audcap::VirtualCardConfig m_Config;
    bool m_bOpen;
    std::uint32_t m_dwState;
    CHANNEL_PROPERTIES m_Properties[AUD_BOARDS_MAX][AUD_CHANNELS_PER_BOARD];
    std::uint32_t m_dwInterval;
    std::uint8_t m_abEeprom[AUD_BOARDS_MAX][audcap::VCARD_EEPROM_MAX];
    std::uint32_t m_dwDiscarded = 0;  // records an end-up dropped unread, since construction
    CVcardErrorQueue m_Errors;
    // Armed at every run; the simulated driver's worker reads it (see there).
    CVcardSignal m_Signal;
    // Holds the enable flags, the registered event and the queued records between set-up and
    // end-up, and takes each record's bytes from m_Signal. Last member: its worker is ended
    // before anything else goes.
    CGhostDriver m_Ghost;
};
