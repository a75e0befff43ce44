// The process's choice of card, shared and counted by its users.
#include "client/card_choice.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audcap/virtual_card.h"
#include "client/index_list.h"

namespace {

std::mutex g_Lock;                    // guards every g_ below
std::uint32_t g_dwUsers = 0;          // users holding the card
CARD_HELD g_Held;                     // what the first user chose
bool g_bEnded = false;                // the process is exiting

std::string Boards(std::uint32_t dwCount) { return std::to_string(dwCount) + (dwCount == 1 ? " board" : " boards"); }

// The virtual card's board count: the request's, else the environment's, else one board.
bool VirtualBoards(const CARD_REQUEST& request, std::uint32_t& dwBoards, std::string& strError)
{
    dwBoards = request.dwVirtualBoards != 0 ? request.dwVirtualBoards : 1;
    const char* pszValue = std::getenv(VIRTUAL_BOARDS_VARIABLE);
    if (request.dwVirtualBoards != 0 || pszValue == nullptr || *pszValue == '\0') {
        return true;
    }
    if (!ParseVirtualBoards(pszValue, dwBoards, strError)) {
        strError = std::string(VIRTUAL_BOARDS_VARIABLE) + ": " + strError;
        return false;
    }
    return true;
}

// A test setting of the environment; unset or empty keeps nValue.
bool ReadSetting(const char* pszVariable, std::int32_t nMin, std::int32_t nMax, std::int32_t& nValue,
                 std::string& strError)
{
    const char* pszValue = std::getenv(pszVariable);
    if (pszValue == nullptr || *pszValue == '\0') {
        return true;
    }
    if (!ParseWholeNumber(pszValue, nMin, nMax, nValue, strError)) {
        strError = std::string(pszVariable) + ": " + strError;
        return false;
    }
    return true;
}

// The virtual card's configuration: its boards, and the test settings of the environment (its
// clock's rate and its stamps' jitter), so that any client can be tried on a card whose clock
// is not the system's.
bool VirtualConfig(std::uint32_t dwBoards, audcap::VirtualCardConfig& config, std::string& strError)
{
    config.dwBoardCount = dwBoards;
    std::int32_t nJitterUs = 0;
    if (!ReadSetting(VIRTUAL_CLOCK_PPM_VARIABLE, -audcap::VCARD_CLOCK_PPM_MAX, audcap::VCARD_CLOCK_PPM_MAX,
                     config.nClockPpm, strError) ||
        !ReadSetting(VIRTUAL_JITTER_US_VARIABLE, 0, static_cast<std::int32_t>(audcap::VCARD_JITTER_US_MAX), nJitterUs,
                     strError)) {
        return false;
    }
    config.dwStampJitterUs = static_cast<std::uint32_t>(nJitterUs);
    return true;
}

bool Refuse(CARD_REFUSAL& refusal, std::string strText)
{
    refusal.strText = std::move(strText);
    return false;
}

// The library refused pszCall: its records go with the refusal.
bool RefuseCall(CARD_REFUSAL& refusal, const char* pszCall, CErrorRecords records)
{
    refusal.strCall = pszCall;
    refusal.Records = std::move(records);
    return Refuse(refusal, std::string(pszCall) + " failed: " + refusal.Records.Text());
}

// Sets the library up once to learn whether a card opens and how many boards it has; leaves
// it ended up.
bool ProbeCard(std::uint32_t& dwBoardCount, CARD_REFUSAL& refusal)
{
    if (!Aud3Setup()) {
        return RefuseCall(refusal, "Aud3Setup", CErrorRecords::Drain());
    }
    const AUD3_SYSINFO_REQUEST request{sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
    AUD3_SYSTEM_INFO info;
    std::memset(&info, 0, sizeof(info));
    const bool bInfo = Aud3GetSystemInfoEx(&request, &info) != 0;
    CErrorRecords records;
    if (!bInfo) {
        records = CErrorRecords::Drain();
    }
    Aud3Endup();
    if (!bInfo) {
        return RefuseCall(refusal, "Aud3GetSystemInfoEx", std::move(records));
    }
    if (info.dwBoardCount == 0) {
        return Refuse(refusal, "the card reports no board");
    }
    dwBoardCount = info.dwBoardCount < AUD_BOARDS_MAX ? info.dwBoardCount : AUD_BOARDS_MAX;
    return true;
}

// g_Lock is held, no user holds the card.
bool Choose(const CARD_REQUEST& request, CARD_REFUSAL& refusal)
{
    std::uint32_t dwVirtualBoards = 1;
    std::string strError;
    if (!VirtualBoards(request, dwVirtualBoards, strError)) {
        return Refuse(refusal, strError);
    }
    CARD_HELD held;
    if (request.eWanted != ECardWanted::Virtual) {
        if (ProbeCard(held.dwBoardCount, refusal)) {
            g_Held = held;
            return true;
        }
        // A board that opened and refused is reported as it is, not replaced.
        if (!refusal.Records.NoDevice() || refusal.strCall != "Aud3Setup") {
            return false;
        }
        refusal = CARD_REFUSAL{};
        held.bStandIn = true;
    }
    audcap::VirtualCardConfig config;
    if (!VirtualConfig(dwVirtualBoards, config, strError)) {
        return Refuse(refusal, strError);
    }
    if (!audcap::InstallVirtualCard(config, AUD_DEVICE_NAME)) {
        return Refuse(refusal, "the virtual card cannot be installed: the device name is taken");
    }
    held.dwBoardCount = dwVirtualBoards;
    held.bVirtual = true;
    g_Held = held;
    return true;
}

// g_Lock is held.
void Uninstall()
{
    if (g_Held.bVirtual) {
        audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
        g_Held = CARD_HELD{};
    }
}

}  // namespace

bool CCardChoice::Acquire(const CARD_REQUEST& request, CARD_HELD& held, CARD_REFUSAL& refusal)
{
    refusal = CARD_REFUSAL{};
    std::lock_guard<std::mutex> lock(g_Lock);
    if (g_bEnded) {
        return Refuse(refusal, "the process is exiting");
    }
    if (g_dwUsers == 0) {
        if (!Choose(request, refusal)) {
            return false;
        }
        held = g_Held;
        held.bChosen = true;
    } else {
        // Another user of this process chose already: it must be the card this one asks for.
        if (request.eWanted == ECardWanted::Virtual && !g_Held.bVirtual) {
            return Refuse(refusal, "a board is in use by another audcap user of this process; the virtual card "
                                   "cannot be used with it");
        }
        if (request.dwVirtualBoards != 0 && g_Held.bVirtual && request.dwVirtualBoards != g_Held.dwBoardCount) {
            return Refuse(refusal, "a virtual card of " + Boards(g_Held.dwBoardCount) +
                                       " is in use by another audcap user of this process");
        }
        held = g_Held;
        held.bChosen = false;
    }
    ++g_dwUsers;
    return true;
}

void CCardChoice::Release()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    if (g_dwUsers > 0 && --g_dwUsers == 0 && !g_bEnded) {
        Uninstall();
    }
}

void CCardChoice::EndProcess()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    Uninstall();
    g_bEnded = true;
}
