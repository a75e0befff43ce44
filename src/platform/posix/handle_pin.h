// A handle held open for the length of one call, the POSIX table's lookup for the calls that
// use an object only while they run (sets, waits, device requests). A pin takes no lock and
// leaves the object's reference count alone: it marks the handle's slot as in use, and a close
// that meets a pinned slot leaves the table's reference to the last pin to drop. Below it, the
// home slots, through which sets and waits that need no lock reach an event's or a thread's
// state without a pin.
#pragma once

#include <atomic>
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

// ---- Home slots: the state of a waitable object, reached from its first handle without a pin
//
// The slot of a waitable object's first handle is the object's home: it holds the object's
// state word, tagged with that handle's value in its upper 32 bits (the lower 32 are
// waitable.cpp's), for the object's whole life, also once the handle is closed, and is issued
// again only after the object is destroyed. The table lives as long as the process, so a set
// or a wait that needs no lock may look the word up and compare-and-swap it without pinning
// the handle: the object may go meanwhile, but the word stays, and a value that still carries
// the handle's tag is the object's (a slot issued again carries another handle value).

// PlatHandleInsert for the first handle of a waitable object, whose slot becomes its home with
// the word (handle << 32) | dwState, set before the handle is published.
PLAT_HANDLE PlatHandleInsertHome(CPlatObject* pObject, std::uint32_t dwState);
// The word of the home slot of hHome, for its object, also once hHome is closed.
std::atomic<std::uint64_t>& PlatHandleHomeWord(PLAT_HANDLE hHome);
// The word of the home slot of hObject while hObject is open; null for any other handle. Its
// values are the object's only while they carry the tag hObject.
std::atomic<std::uint64_t>* PlatHandleHomeWordOf(PLAT_HANDLE hObject);
// Gives the home slot of hHome back to the table, as its object is destroyed; takes the
// table's lock.
void PlatHandleFreeHome(PLAT_HANDLE hHome);
