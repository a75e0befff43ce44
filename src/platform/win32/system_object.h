// Objects of the Windows backend that are the system's own (events, threads, named mutexes,
// devices opened through the system): each wraps one system HANDLE, and its PLAT_HANDLE is
// that HANDLE's value, so that the application and the kernel driver can use it directly.
// Internal to the Windows backend.
#pragma once

#include "platform/handle_table.h"
#include "platform/win32/windows_headers.h"

class CWinSystemObject final : public CPlatObject {
public:
    CWinSystemObject(PLAT_OBJECT_KIND eKind, HANDLE hSystem) : CPlatObject(eKind), m_hSystem(hSystem) {}

    HANDLE System() const { return m_hSystem; }

private:
    // The system handle stays open while any call still uses the object, so its value cannot
    // be issued again under that call's feet.
    ~CWinSystemObject() override { CloseHandle(m_hSystem); }

    const HANDLE m_hSystem;
};

// Records a handle the system just issued; the table takes it over. Returns its value, or
// PLAT_NULL_HANDLE with last error 8 when the table is full (the system handle is closed then).
PLAT_HANDLE PlatHandleInsertSystem(PLAT_OBJECT_KIND eKind, HANDLE hSystem);

// The system handle of a referenced object of the system (a kind other than a device of the
// in-process namespace), else null.
HANDLE PlatSystemHandleOf(const CPlatObjectRef& ref);

// Handles travel as 32-bit values: a system handle always fits (64-bit Windows too keeps them
// within 32 bits, sign-extended).
inline PLAT_HANDLE PlatValueOf(HANDLE hSystem)
{
    return static_cast<PLAT_HANDLE>(reinterpret_cast<std::uintptr_t>(hSystem));
}
inline HANDLE PlatSystemHandleOfValue(PLAT_HANDLE hValue)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(static_cast<std::int32_t>(hValue)));
}
