// The virtual card's C interface (audcap/virtual_card.h): the C configuration record turned
// into the C++ one, and installation under a C string, without an exception crossing it.
#include <cstring>
#include <new>
#include <string>

#include "audcap/virtual_card.h"

namespace {

// False for a record of another size or a stamp mode other than 0 or 1. A record of the first
// layout (AUDCAP_VCARD_CONFIG_SIZE_V1 bytes) ends before the clock's fields: they keep their
// defaults.
bool ToConfig(const AUDCAP_VCARD_CONFIG& record, audcap::VirtualCardConfig* pConfig)
{
    if ((record.dwSize != sizeof(AUDCAP_VCARD_CONFIG) && record.dwSize != AUDCAP_VCARD_CONFIG_SIZE_V1) ||
        record.dwSequenceStamps > 1) {
        return false;
    }
    if (record.dwSize == sizeof(AUDCAP_VCARD_CONFIG)) {
        pConfig->nClockPpm = record.lClockPpm;
        pConfig->dwStampJitterUs = record.dwStampJitterUs;
    }
    pConfig->dwBoardCount = record.dwBoardCount;
    for (std::uint32_t b = 0; b < AUD_BOARDS_MAX; ++b) {
        pConfig->Boards[b].dwOemId = record.Boards[b].dwOemId;
        std::memcpy(pConfig->Boards[b].abAttr, record.Boards[b].abAttr, sizeof(pConfig->Boards[b].abAttr));
        pConfig->Boards[b].byBoardType = record.Boards[b].byBoardType;
    }
    pConfig->dwEepromSize = record.dwEepromSize;
    pConfig->dwSystemValue1 = record.dwSystemValue1;
    pConfig->dwSystemValue2 = record.dwSystemValue2;
    pConfig->bSequenceStamps = record.dwSequenceStamps != 0;
    return true;
}

}  // namespace

extern "C" {

void AudcapVcardDefaultConfig(AUDCAP_VCARD_CONFIG* pConfig)
{
    if (pConfig == nullptr) {
        return;
    }
    const audcap::VirtualCardConfig defaults;
    std::memset(pConfig, 0, sizeof(*pConfig));
    pConfig->dwSize = sizeof(AUDCAP_VCARD_CONFIG);
    pConfig->dwBoardCount = defaults.dwBoardCount;
    for (std::uint32_t b = 0; b < AUD_BOARDS_MAX; ++b) {
        pConfig->Boards[b].dwOemId = defaults.Boards[b].dwOemId;
        std::memcpy(pConfig->Boards[b].abAttr, defaults.Boards[b].abAttr, sizeof(pConfig->Boards[b].abAttr));
        pConfig->Boards[b].byBoardType = defaults.Boards[b].byBoardType;
    }
    pConfig->dwEepromSize = defaults.dwEepromSize;
    pConfig->dwSystemValue1 = defaults.dwSystemValue1;
    pConfig->dwSystemValue2 = defaults.dwSystemValue2;
    pConfig->dwSequenceStamps = defaults.bSequenceStamps ? 1 : 0;
    pConfig->lClockPpm = defaults.nClockPpm;
    pConfig->dwStampJitterUs = defaults.dwStampJitterUs;
}

// Returns 1 when the card was installed and 0 otherwise. A null pConfig installs the default
// configuration, and a null name stands for AUD_DEVICE_NAME.
std::int32_t AudcapVcardInstall(const AUDCAP_VCARD_CONFIG* pConfig, const char* pszName)
{
    audcap::VirtualCardConfig config;
    if (pConfig != nullptr && !ToConfig(*pConfig, &config)) {
        return 0;
    }
    try {
        return audcap::InstallVirtualCard(config, pszName != nullptr ? pszName : AUD_DEVICE_NAME) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;  // the name's string
    }
}

// Returns 1 when the card was removed, and 0 when no virtual card is installed under the name or
// memory runs out while its string is built.
std::int32_t AudcapVcardUninstall(const char* pszName)
{
    try {
        return audcap::UninstallVirtualCard(pszName != nullptr ? pszName : AUD_DEVICE_NAME) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
