// Which card the tool drives, and the set-up / end-up around one command.
#include "device_choice.h"

#include <cstring>
#include <string>
#include <vector>

#include "audcap/virtual_card.h"
#include "error_text.h"
#include "options.h"

// Sets the capture library up on a real board or on the virtual card, and undoes it again. Open
// ends with the library set up and its system information read; m_bSetUp and m_bInstalled record
// what must be undone. Close ends the library where a failure can still be reported, and the
// destructor does whatever is left, also after an Open that failed halfway.
CDeviceChoice::CDeviceChoice(std::ostream& err)
    : m_Err(err), m_bVirtual(false), m_bInstalled(false), m_bSetUp(false), m_SystemInfo{}
{
}

CDeviceChoice::~CDeviceChoice()
{
    // Undone in reverse order: the library must let go of the device before the card under that
    // name is removed.
    if (m_bSetUp) {
        Aud3Endup();
    }
    if (m_bInstalled) {
        audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
    }
}

bool CDeviceChoice::InstallCard(std::uint32_t dwBoards)
{
    audcap::VirtualCardConfig config;
    config.dwBoardCount = dwBoards;
    if (!audcap::InstallVirtualCard(config, AUD_DEVICE_NAME)) {
        m_Err << "audcap: the virtual card cannot be installed: the device name " << AUD_DEVICE_NAME
              << " is taken\n";
        return false;
    }
    // Set only after success, so the destructor does not uninstall a card that another owner holds
    // under the name.
    m_bInstalled = true;
    m_bVirtual = true;
    return true;
}

bool CDeviceChoice::Open(const DEVICE_REQUEST& request)
{
    const std::string strBoards =
        request.dwVirtualBoards == 1 ? "" : " with " + std::to_string(request.dwVirtualBoards) + " boards";
    if (request.bForceVirtual) {
        if (!InstallCard(request.dwVirtualBoards)) {
            return false;
        }
        if (!request.bQuiet) {
            m_Err << "audcap: using the built-in virtual card" << strBoards << "\n";
        }
    } else if (Aud3Setup()) {
        m_bSetUp = true;
    } else {
        std::vector<ERROR_RECORD> vecRecords;
        // The records are read before the choice is made and handed on to ReportFailure, so the
        // report shows the same errors that decided it.
        const bool bRingRead = CErrorText::Drain(vecRecords);
        // The ring cannot even be read without a device; a board that opened but refused the
        // set-up is reported as it is, not replaced.
        const bool bNoDevice = !bRingRead || (!vecRecords.empty() && CErrorText::IsDeviceOpenError(vecRecords[0]));
        if (!bNoDevice) {
            CErrorText::ReportFailure(m_Err, "Aud3Setup", vecRecords, bRingRead);
            return false;
        }
        if (!InstallCard(request.dwVirtualBoards)) {
            return false;
        }
        if (!request.bQuiet) {
            m_Err << "audcap: no capture board found; using the built-in virtual card" << strBoards << "\n";
        }
    }
    // Both virtual routes arrive here with the library not yet set up, since installing the card
    // only provides the device. A real board was set up above and skips this.
    if (!m_bSetUp) {
        if (!Aud3Setup()) {
            CErrorText::ReportFailure(m_Err, "Aud3Setup");
            return false;
        }
        m_bSetUp = true;
    }
    if (!ReadSystemInfo()) {
        return false;
    }
    if (!m_bVirtual && !request.bQuiet) {
        m_Err << "audcap: using the capture board driver (" << BoardCount() << (BoardCount() == 1 ? " board" : " boards")
              << ")\n";
    }
    return true;
}

bool CDeviceChoice::ReadSystemInfo()
{
    AUD3_SYSINFO_REQUEST request{sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
    // Cleared first, so that no count from an earlier call can remain in BoardCount.
    std::memset(&m_SystemInfo, 0, sizeof(m_SystemInfo));
    if (!Aud3GetSystemInfoEx(&request, &m_SystemInfo)) {
        CErrorText::ReportFailure(m_Err, "Aud3GetSystemInfoEx");
        return false;
    }
    return true;
}

bool CDeviceChoice::Close()
{
    if (!m_bSetUp) {
        return true;
    }
    // Cleared before the call, so the destructor does not repeat an end-up that failed. A virtual
    // card stays installed until the destructor runs.
    m_bSetUp = false;
    if (!Aud3Endup()) {
        CErrorText::ReportFailure(m_Err, "Aud3Endup");
        return false;
    }
    return true;
}

std::uint32_t CDeviceChoice::BoardCount() const
{
    // A reported count above AUD_BOARDS_MAX is cut to it, so the result can serve as a loop bound
    // over that many boards.
    return m_SystemInfo.dwBoardCount < AUD_BOARDS_MAX ? m_SystemInfo.dwBoardCount : AUD_BOARDS_MAX;
}
