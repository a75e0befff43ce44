// Answers state questions about one component for the interface layers: whether a call is
// allowed in the current state, and short names of the state and of a state mask for messages.
#pragma once

#include <cstdint>

#include "lifecycle/cap_component.h"

class CStateCheck {
public:
    CStateCheck() = default;
    virtual ~CStateCheck() = default;
    CStateCheck(const CStateCheck&) = delete;
    CStateCheck& operator=(const CStateCheck&) = delete;

    void Attach(const CCapComponent* pComponent);

    // 1 if the mask holds the bit of the attached component's state; 0 when nothing is
    // attached or the state is none of the three.
    int IsAllowed(std::uint32_t dwMask) const;

    // "NONE", "SETUP" or "RUN"; "XX" for an unknown state; "X" when nothing is attached.
    const char* CurrentStateName() const;

    // "NONE", "SETUP", "RUN", "SETUP & RUN", "ALL" for masks 1, 2, 4, 6, 7; "X" otherwise.
    const char* MaskName(std::uint32_t dwMask) const;

private:
    // Not owned. The component's state is read without a lock; it is atomic in the component.
    const CCapComponent* m_pComponent = nullptr;
};
