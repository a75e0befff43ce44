// Which card the tool drives, and the set-up / end-up around one command.
#include "device_choice.h"

#include <cstring>
#include <string>

#include "client/card_choice.h"
#include "error_text.h"

CDeviceChoice::CDeviceChoice(std::ostream& err)
    : m_Err(err), m_bVirtual(false), m_bHeld(false), m_bSetUp(false), m_SystemInfo{}
{
}

CDeviceChoice::~CDeviceChoice()
{
    if (m_bSetUp) {
        Aud3Endup();
    }
    if (m_bHeld) {
        CCardChoice::Release();
    }
}

bool CDeviceChoice::Open(const DEVICE_REQUEST& request)
{
    CARD_HELD held;
    CARD_REFUSAL refusal;
    m_bHeld = CCardChoice::Acquire(
        {request.bForceVirtual ? ECardWanted::Virtual : ECardWanted::Any, request.dwVirtualBoards}, held, refusal);
    if (!m_bHeld) {
        if (refusal.strCall.empty()) {
            m_Err << "audcap: " << refusal.strText << "\n";
        } else {
            CErrorText::ReportFailure(m_Err, refusal.strCall, refusal.Records);
        }
        return false;
    }
    m_bVirtual = held.bVirtual;
    if (!Aud3Setup()) {
        CErrorText::ReportFailure(m_Err, "Aud3Setup");
        return false;
    }
    m_bSetUp = true;
    if (!ReadSystemInfo()) {
        return false;
    }
    if (!request.bQuiet) {
        const std::string strBoards =
            held.dwBoardCount == 1 ? "" : " with " + std::to_string(held.dwBoardCount) + " boards";
        if (!m_bVirtual) {
            m_Err << "audcap: using the capture board driver (" << BoardCount()
                  << (BoardCount() == 1 ? " board" : " boards") << ")\n";
        } else if (held.bStandIn) {
            m_Err << "audcap: no capture board found; using the built-in virtual card" << strBoards << "\n";
        } else {
            m_Err << "audcap: using the built-in virtual card" << strBoards << "\n";
        }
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
