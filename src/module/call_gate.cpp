// The gate of the exported calls and the scoped call through the module's gate.
#include "module/call_gate.h"

#include "platform/events.h"

constinit CCallGate g_CallGate;

void CCallGate::Open() { m_dwState.store(GATE_OPEN); }

void CCallGate::Close() { m_dwState.store(GATE_CLOSED); }

int CCallGate::WaitForCalls(std::uint32_t dwMilliseconds)
{
    const PLAT_HANDLE hDrained = PlatCreateEvent(1, 0, nullptr);
    m_hDrained.store(hDrained);
    const bool bDrained = m_nCalls.load() == 0 ||
                          PlatWaitForSingleObject(hDrained, dwMilliseconds) == PLAT_WAIT_OBJECT_0;
    m_hDrained.store(PLAT_NULL_HANDLE);
    if (hDrained != PLAT_NULL_HANDLE) {
        PlatCloseHandle(hDrained);
    }
    return bDrained ? 1 : 0;
}

bool CCallGate::Enter()
{
    // A closed gate is refused without counting, so that calls made after the unload touch
    // nothing but the state word.
    if (!IsOpen()) {
        return false;
    }
    m_nCalls.fetch_add(1);
    if (IsOpen()) {
        return true;
    }
    Leave();
    return false;
}

void CCallGate::Leave()
{
    if (m_nCalls.fetch_sub(1) == 1 && !IsOpen()) {
        const PLAT_HANDLE hDrained = m_hDrained.load();
        if (hDrained != PLAT_NULL_HANDLE) {
            PlatSetEvent(hDrained);
        }
    }
}

CGatedCall::CGatedCall() : m_bAdmitted(g_CallGate.Enter()) {}

CGatedCall::~CGatedCall()
{
    if (m_bAdmitted) {
        g_CallGate.Leave();
    }
}
