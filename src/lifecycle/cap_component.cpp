// The lifecycle transitions, their undo steps, the child table and the name.
#include "lifecycle/cap_component.h"

#include <cstring>

CCapComponent::CCapComponent(const char* pszName) : m_pChildren{}, m_dwChildCount(0), m_dwState(CAP_STATE_NONE)
{
    SetName(pszName);
    ClearChildren();
    // Direct call: while the base is being built only the base clear steps exist anyway.
    CCapComponent::ResetDefaults();
}

CCapComponent::~CCapComponent()
{
    // No transition: a component destroyed while set up does not release through the
    // framework; its owner ends it up first.
    CCapComponent::ResetDefaults();
    ClearChildren();
}

// ---- Transitions --------------------------------------------------------------------------

int CCapComponent::Setup()
{
    const std::uint32_t dwState = GetState();
    if (dwState == CAP_STATE_NONE && CanSetup()) {
        if (!DoSetup()) {
            UndoSetup();
            return 0;
        }
        SetState(CAP_STATE_SETUP);
        return 1;
    }
    return dwState == CAP_STATE_SETUP ? 1 : 0;
}

int CCapComponent::Endup()
{
    if (GetState() == CAP_STATE_RUN) {
        Stop();
    }
    const std::uint32_t dwState = GetState();
    if (dwState == CAP_STATE_SETUP) {
        UndoSetup();
        SetState(CAP_STATE_NONE);
        return 1;
    }
    return dwState == CAP_STATE_NONE ? 1 : 0;
}

int CCapComponent::Run()
{
    const std::uint32_t dwState = GetState();
    if (dwState == CAP_STATE_SETUP) {
        if (!DoRun()) {
            UndoRun();
            return 0;
        }
        SetState(CAP_STATE_RUN);
        return 1;
    }
    return dwState == CAP_STATE_RUN ? 1 : 0;
}

int CCapComponent::Stop()
{
    const std::uint32_t dwState = GetState();
    if (dwState == CAP_STATE_RUN) {
        // The undo steps' failures are not passed on: a stop always reaches SETUP.
        UndoRun();
        SetState(CAP_STATE_SETUP);
        return 1;
    }
    return dwState == CAP_STATE_SETUP ? 1 : 0;
}

int CCapComponent::Restart()
{
    if (GetState() != CAP_STATE_RUN) {
        return 0;
    }
    return Stop() && Run() ? 1 : 0;
}

// Each step runs only if the one before it succeeded; the caller undoes on failure.
int CCapComponent::DoSetup()
{
    ClearSetup();
    return BeforeSetup() && OnSetup() && SetupChildren() ? 1 : 0;
}

// Runs after a complete or a partial set-up: every step, whatever each returns.
int CCapComponent::UndoSetup()
{
    EndupChildren();
    OnEndup();
    AfterEndup();
    ClearSetup();
    return 1;
}

int CCapComponent::DoRun()
{
    ClearRun();
    return OnRun() && RunChildren() ? 1 : 0;
}

int CCapComponent::UndoRun()
{
    StopChildren();
    OnStop();
    ClearRun();
    return 1;
}

std::uint32_t CCapComponent::GetState() const { return m_dwState.load(std::memory_order_acquire); }

void CCapComponent::SetState(std::uint32_t dwState) { m_dwState.store(dwState, std::memory_order_release); }

// ---- Base hooks ---------------------------------------------------------------------------

int CCapComponent::OnSetup() { return 1; }

int CCapComponent::OnEndup() { return 1; }

int CCapComponent::OnRun() { return 1; }

int CCapComponent::OnStop() { return 1; }

// Children are visited in table order in both directions (not reversed on the way down).
int CCapComponent::SetupChildren()
{
    for (CCapComponent* pChild : m_pChildren) {
        if (pChild != nullptr && !pChild->Setup()) {
            return 0;
        }
    }
    return 1;
}

int CCapComponent::EndupChildren()
{
    int nResult = 1;
    for (CCapComponent* pChild : m_pChildren) {
        if (pChild != nullptr && !pChild->Endup()) {
            nResult = 0;
        }
    }
    return nResult;
}

int CCapComponent::RunChildren()
{
    for (CCapComponent* pChild : m_pChildren) {
        if (pChild != nullptr && !pChild->Run()) {
            return 0;
        }
    }
    return 1;
}

int CCapComponent::StopChildren()
{
    int nResult = 1;
    for (CCapComponent* pChild : m_pChildren) {
        if (pChild != nullptr && !pChild->Stop()) {
            nResult = 0;
        }
    }
    return nResult;
}

void CCapComponent::ResetDefaults() { ClearSetup(); }

int CCapComponent::CanSetup() { return 1; }

void CCapComponent::ClearSetup() { ClearRun(); }

int CCapComponent::BeforeSetup() { return 1; }

int CCapComponent::AfterEndup() { return 1; }

void CCapComponent::ClearRun() {}

void CCapComponent::Broadcast()
{
    for (CCapComponent* pChild : m_pChildren) {
        if (pChild != nullptr) {
            pChild->Broadcast();
        }
    }
}

// ---- Children and name --------------------------------------------------------------------

int CCapComponent::AddChild(CCapComponent* pChild)
{
    if (pChild == nullptr || m_dwChildCount >= MAX_CHILDREN) {
        return 0;
    }
    m_pChildren[m_dwChildCount++] = pChild;
    return 1;
}

int CCapComponent::RemoveChild(CCapComponent* pChild)
{
    for (std::uint32_t i = 0; i < m_dwChildCount; ++i) {
        if (m_pChildren[i] == pChild) {
            for (std::uint32_t j = i + 1; j < m_dwChildCount; ++j) {
                m_pChildren[j - 1] = m_pChildren[j];
            }
            m_pChildren[--m_dwChildCount] = nullptr;
            return 1;
        }
    }
    return 0;
}

void CCapComponent::ClearChildren()
{
    for (CCapComponent*& pChild : m_pChildren) {
        pChild = nullptr;
    }
    m_dwChildCount = 0;
}

void CCapComponent::SetName(const char* pszName)
{
    std::memset(m_szName, 0, sizeof(m_szName));
    if (pszName == nullptr) {
        return;
    }
    // Reads no further than the NUL or the field's length: the text may be shorter or longer.
    for (std::uint32_t i = 0; i < MAX_NAME_LENGTH && pszName[i] != '\0'; ++i) {
        m_szName[i] = pszName[i];
    }
}

const char* CCapComponent::StateName(std::uint32_t dwState)
{
    switch (dwState) {
        case CAP_STATE_NONE: return "CAP_STATE_NONE";
        case CAP_STATE_SETUP: return "CAP_STATE_SETUP";
        case CAP_STATE_RUN: return "CAP_STATE_RUN";
        default: return nullptr;
    }
}
