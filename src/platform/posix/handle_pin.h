// A handle held open for the length of one call, the POSIX table's lookup for the calls that
// use an object only while they run (sets, waits, device requests). A pin takes no lock and
// leaves the object's reference count alone: it marks the handle's slot as in use, and a close
// that meets a pinned slot leaves the table's reference to the last pin to drop.
#pragma once

#include <cstdint>

#include "platform/handle_table.h"

class CPlatHandlePin {
public:
    CPlatHandlePin() = default;
    ~CPlatHandlePin() { Reset(); }
    CPlatHandlePin(CPlatHandlePin&& other) noexcept : m_pObject(other.m_pObject), m_dwSlot(other.m_dwSlot)
    {
        other.m_pObject = nullptr;
    }
    CPlatHandlePin& operator=(CPlatHandlePin&&) = delete;
    CPlatHandlePin(const CPlatHandlePin&) = delete;
    CPlatHandlePin& operator=(const CPlatHandlePin&) = delete;

    explicit operator bool() const { return m_pObject != nullptr; }
    CPlatObject* Get() const { return m_pObject; }
    // The object as its concrete type; only after its kind was checked.
    template <class T>
    T* As() const
    {
        return static_cast<T*>(m_pObject);
    }
    void Reset();
    // Gives up the pin without dropping it: whoever takes it unpins it with PlatHandleUnpin.
    std::uint32_t Detach()
    {
        m_pObject = nullptr;
        return m_dwSlot;
    }

private:
    friend CPlatHandlePin PlatHandlePin(PLAT_HANDLE hObject);
    CPlatHandlePin(CPlatObject* pObject, std::uint32_t dwSlot) : m_pObject(pObject), m_dwSlot(dwSlot) {}

    CPlatObject* m_pObject = nullptr;
    std::uint32_t m_dwSlot = 0;
};

// Pins an open handle; an empty pin with last error 6 for a null, closed or never issued one.
CPlatHandlePin PlatHandlePin(PLAT_HANDLE hObject);
// The same, and also empty with last error 6 when the object is of another kind.
CPlatHandlePin PlatHandlePin(PLAT_HANDLE hObject, PLAT_OBJECT_KIND eKind);

// Drops the pin of a slot, taken from CPlatHandlePin::Detach: for holders of many pins at once,
// which keep them in plain arrays.
void PlatHandleUnpin(std::uint32_t dwSlot);
