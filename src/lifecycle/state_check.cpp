// The state check helper of the interface layers.
#include "lifecycle/state_check.h"

// Reads the attached component's state afresh for each question, so an answer holds only for that
// moment; MaskName alone works without a component.
void CStateCheck::Attach(const CCapComponent* pComponent) { m_pComponent = pComponent; }

int CStateCheck::IsAllowed(std::uint32_t dwMask) const
{
    if (m_pComponent == nullptr) {
        return 0;
    }
    const std::uint32_t dwState = m_pComponent->GetState();
    // SetState stores any value unchecked, and a shift by 32 or more below would be undefined.
    if (dwState > CAP_STATE_RUN) {
        return 0;
    }
    // In state 2 (run), mask 6 gives 6 >> 2 = 1, allowed; mask 2 gives 0, refused.
    return (dwMask >> dwState) & 1u ? 1 : 0;
}

const char* CStateCheck::CurrentStateName() const
{
    if (m_pComponent == nullptr) {
        return "X";
    }
    switch (m_pComponent->GetState()) {
        case CAP_STATE_NONE: return "NONE";
        case CAP_STATE_SETUP: return "SETUP";
        case CAP_STATE_RUN: return "RUN";
        default: return "XX";
    }
}

const char* CStateCheck::MaskName(std::uint32_t dwMask) const
{
    switch (dwMask) {
        case CAP_MASK_NONE: return "NONE";
        case CAP_MASK_SETUP: return "SETUP";
        case CAP_MASK_RUN: return "RUN";
        case CAP_MASK_SETUP_RUN: return "SETUP & RUN";
        case CAP_MASK_ALL: return "ALL";
        default: return "X";
    }
}
