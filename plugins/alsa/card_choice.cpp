// Which card the device captures from, shared by the PCMs open in one process.
#include "card_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"

namespace {

// The first name the library searches, so that the card is found (and shadows an OS device).
const char* const VIRTUAL_CARD_NAME = AUD_DEVICE_NAME;
const char* const VIRTUAL_BOARDS_VARIABLE = "AUDCAP_VIRTUAL_BOARDS";

// A driver that never sends the end mark must not keep the device reading.
constexpr int ERROR_RECORDS_MAX = 64;
constexpr std::uint32_t CODE_SEVERITY_SOURCE_NUMBER = 0xFC0FFF00u;
constexpr std::uint32_t CODE_END_MARK_MASK = 0xE00FFF00u;
constexpr std::uint32_t SOURCE_DLL_BITS = ERR_SOURCE_DLL << 26;

std::mutex g_Lock;               // guards every g_ below
std::uint32_t g_dwUsers = 0;     // PCMs holding the card
std::uint32_t g_dwBoardCount = 0;
std::uint32_t g_dwVirtualBoards = 0;  // boards of the virtual card this device installed; 0: none
bool g_bAnnounced = false;       // the virtual card's notice is given once per process
bool g_bEnded = false;           // the process is exiting

// A record's text field, which a driver need not terminate.
std::string FieldText(const char* pszField, std::size_t nSize)
{
    const void* pEnd = std::memchr(pszField, 0, nSize);
    return std::string(pszField, pEnd == nullptr ? nSize : static_cast<std::size_t>(static_cast<const char*>(pEnd) - pszField));
}

// After a failed Aud3Setup: true when no device opened at all; otherwise the records' text.
bool NoDeviceOpened(std::string& strRecords)
{
    for (int i = 0; i < ERROR_RECORDS_MAX; ++i) {
        ERROR_RECORD record;
        std::memset(&record, 0, sizeof(record));
        if (!Aud3GetErrorCode(&record)) {
            return true;  // the ring itself needs a device
        }
        if ((record.dwCode & CODE_END_MARK_MASK) == ERR_NO_MORE_ERRORS) {
            break;
        }
        if (i == 0 && (record.dwCode & CODE_SEVERITY_SOURCE_NUMBER) == (ERR_DEVICE_OPEN | SOURCE_DLL_BITS)) {
            return true;
        }
        char szCode[16];
        std::snprintf(szCode, sizeof(szCode), "0x%08X", static_cast<unsigned>(record.dwCode));
        strRecords += std::string(strRecords.empty() ? "" : "; ") + szCode + " [" +
                      FieldText(record.szFunction, sizeof(record.szFunction)) + "] " +
                      FieldText(record.szMessage, sizeof(record.szMessage));
    }
    return false;
}

// The virtual card's board count: the argument, else the environment, else one board.
bool VirtualBoards(const PluginArgs& args, std::uint32_t& dwBoards, std::string& strError)
{
    if (args.dwVirtualBoards != 0) {
        dwBoards = args.dwVirtualBoards;
        return true;
    }
    const char* pszValue = std::getenv(VIRTUAL_BOARDS_VARIABLE);
    if (pszValue == nullptr || *pszValue == '\0') {
        dwBoards = 1;
        return true;
    }
    return PluginParseVirtualBoards(pszValue, VIRTUAL_BOARDS_VARIABLE, dwBoards, strError);
}

bool InstallVirtual(std::uint32_t dwBoards, std::string& strError)
{
    audcap::VirtualCardConfig config;
    config.dwBoardCount = dwBoards;
    if (!audcap::InstallVirtualCard(config, VIRTUAL_CARD_NAME)) {
        strError = "the virtual card cannot be installed: the device name is taken";
        return false;
    }
    g_dwVirtualBoards = dwBoards;
    g_dwBoardCount = dwBoards;
    return true;
}

// Sets the library up once to learn whether a board opens and how many boards it has.
bool ProbeBoards(bool& bNoDevice, std::string& strError)
{
    bNoDevice = false;
    if (!Aud3Setup()) {
        std::string strRecords;
        bNoDevice = NoDeviceOpened(strRecords);
        strError = "the card refused the set-up: " + strRecords;
        return false;
    }
    AUD3_SYSINFO_REQUEST request{sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
    AUD3_SYSTEM_INFO info;
    std::memset(&info, 0, sizeof(info));
    const bool bInfo = Aud3GetSystemInfoEx(&request, &info) != 0;
    Aud3Endup();
    if (!bInfo || info.dwBoardCount == 0) {
        strError = "the card does not report its boards";
        return false;
    }
    g_dwBoardCount = info.dwBoardCount < AUD_BOARDS_MAX ? info.dwBoardCount : AUD_BOARDS_MAX;
    return true;
}

}  // namespace

bool CCardChoice::Acquire(const PluginArgs& args, std::uint32_t& dwBoardCount, std::string& strError)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    if (g_bEnded) {
        strError = "the process is exiting";
        return false;
    }
    if (g_dwUsers > 0) {
        // Another PCM of this process chose already; it must be the card this one asks for.
        if (args.bForceVirtual && g_dwVirtualBoards == 0) {
            strError = "a board is in use by another audcap PCM of this process; the virtual card cannot be used with it";
            return false;
        }
        if (args.dwVirtualBoards != 0 && g_dwVirtualBoards != 0 && args.dwVirtualBoards != g_dwVirtualBoards) {
            strError = "a virtual card of " + std::to_string(g_dwVirtualBoards) +
                       " boards is in use by another audcap PCM of this process";
            return false;
        }
    } else {
        std::uint32_t dwVirtualBoards = 0;
        if (!VirtualBoards(args, dwVirtualBoards, strError)) {
            return false;
        }
        bool bNoDevice = true;
        const bool bBoard = !args.bForceVirtual && ProbeBoards(bNoDevice, strError);
        if (!bBoard) {
            if (!bNoDevice || !InstallVirtual(dwVirtualBoards, strError)) {
                return false;
            }
            if (!args.bForceVirtual && !args.bQuiet && !g_bAnnounced) {
                std::fprintf(stderr, "audcap: no capture board found; using the built-in virtual card (%u %s)\n",
                             static_cast<unsigned>(dwVirtualBoards), dwVirtualBoards == 1 ? "board" : "boards");
                g_bAnnounced = true;
            }
        }
    }
    ++g_dwUsers;
    dwBoardCount = g_dwBoardCount;
    return true;
}

namespace {

// g_Lock is held.
void Uninstall()
{
    if (g_dwVirtualBoards != 0) {
        audcap::UninstallVirtualCard(VIRTUAL_CARD_NAME);
        g_dwVirtualBoards = 0;
    }
}

}  // namespace

void CCardChoice::Release()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    if (--g_dwUsers == 0 && !g_bEnded) {
        Uninstall();
    }
}

void CCardChoice::EndProcess()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    Uninstall();
    g_bEnded = true;
}
