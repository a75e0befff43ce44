// The process-wide handle table and the reference-counted object every handle names. Internal
// to the platform layer: backends derive their events, threads, mutexes and devices from
// CPlatObject and reach them from a handle through PlatHandleReference.
//
// A handle is (generation << 12) | slot. Freed slots are reused oldest first and each reuse
// bumps the slot's 20-bit generation, so the value of a closed handle comes back only after
// about 4096 * 2^20 further handles have been issued. Generation 0 is never issued (no handle
// is 0) and neither is the generation that would make 0xFFFFFFFF.
//
// Lifetime: the table holds one reference per handle; PlatHandleReference hands out another
// for the duration of a call, so an object that one thread closes stays alive until every
// call that is using it has returned (the POSIX table pins the handle's slot instead for the
// calls that need the object only while they run, and keeps an event's or thread's state in the
// slot of its first handle for the sets and waits that need neither: posix/handle_pin.h). The
// last Release runs the object's OnLastRelease outside every lock of the table.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handles.h"
#include "platform/last_error.h"

enum PLAT_OBJECT_KIND : std::uint32_t {
    PLAT_KIND_EVENT = 1,
    PLAT_KIND_THREAD = 2,
    PLAT_KIND_MUTEX = 3,
    PLAT_KIND_DEVICE = 4,
};

// Slots in the table: the most handles that can be open at once.
inline constexpr std::uint32_t PLAT_HANDLE_SLOT_BITS = 12;
inline constexpr std::uint32_t PLAT_HANDLE_SLOTS = 1u << PLAT_HANDLE_SLOT_BITS;

class CPlatObject {
public:
    CPlatObject(const CPlatObject&) = delete;
    CPlatObject& operator=(const CPlatObject&) = delete;

    PLAT_OBJECT_KIND GetKind() const { return m_eKind; }

    void AddRef() { m_dwRefs.fetch_add(1, std::memory_order_relaxed); }
    // Adds a reference unless the count already fell to 0 (the object is being destroyed);
    // for registries that find objects by name without owning them.
    bool TryAddRef();
    void Release();

    // Events only: whether audcap::SignalEvent may set the event, that is whether the library
    // has handed it to a driver to signal (and not yet taken it back).
    bool IsDriverSignalAllowed() const { return m_bDriverSignal.load(std::memory_order_acquire); }
    void AllowDriverSignal(bool bAllowed) { m_bDriverSignal.store(bAllowed, std::memory_order_release); }

protected:
    // Starts with one reference, the creator's.
    explicit CPlatObject(PLAT_OBJECT_KIND eKind) : m_eKind(eKind) {}
    virtual ~CPlatObject() = default;

    // Runs once, on the thread that dropped the last reference, with no lock of the table
    // held. The default deletes the object.
    virtual void OnLastRelease() { delete this; }

private:
    const PLAT_OBJECT_KIND m_eKind;
    std::atomic<std::uint32_t> m_dwRefs{1};
    std::atomic<bool> m_bDriverSignal{false};
};

// Holds one reference to an object (or none) and drops it at the end of its scope.
class CPlatObjectRef {
public:
    CPlatObjectRef() = default;
    explicit CPlatObjectRef(CPlatObject* pObject) : m_pObject(pObject) {}
    ~CPlatObjectRef() { Reset(); }
    CPlatObjectRef(CPlatObjectRef&& other) noexcept : m_pObject(other.m_pObject)
    {
        other.m_pObject = nullptr;
    }
    CPlatObjectRef& operator=(CPlatObjectRef&& other) noexcept;
    CPlatObjectRef(const CPlatObjectRef&) = delete;
    CPlatObjectRef& operator=(const CPlatObjectRef&) = delete;

    explicit operator bool() const { return m_pObject != nullptr; }
    CPlatObject* Get() const { return m_pObject; }
    // The object as its concrete type; only after its kind was checked.
    template <class T>
    T* As() const
    {
        return static_cast<T*>(m_pObject);
    }
    void Reset();

private:
    CPlatObject* m_pObject = nullptr;
};

// Issues a handle for the object, taking over one reference the caller holds. When the table
// is full: PLAT_NULL_HANDLE, last error 8, and the reference stays with the caller. Every
// object creation of the layer ends here, the one place to fail it on purpose.
PLAT_HANDLE PlatHandleInsert(CPlatObject* pObject);

// A new reference to the object of an open handle, or an empty one with last error 6 for a
// null, closed or never issued handle.
CPlatObjectRef PlatHandleReference(PLAT_HANDLE hObject);
// The same, and also empty with last error 6 when the object is of another kind.
CPlatObjectRef PlatHandleReference(PLAT_HANDLE hObject, PLAT_OBJECT_KIND eKind);
// The kind check of the kind-checked lookups: ref (a reference or a backend's pin) as it is
// when its object is of kind eKind, else empty with last error 6.
template <class TRef>
TRef PlatKeepIfKind(TRef ref, PLAT_OBJECT_KIND eKind)
{
    if (ref && ref.Get()->GetKind() != eKind) {
        ref.Reset();
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
    }
    return ref;
}
// References the objects of dwCount handles with one hold of the table's lock, for waits on
// several handles: ppObjects[i] gets a new reference (the caller's to release) for each
// handle from the first up to, not including, the first that is not open, whose index is
// returned with last error 6; dwCount when every handle is open. For the Windows backend's
// waits; the POSIX backend pins the handles of a call instead (posix/handle_pin.h).
std::uint32_t PlatHandleReferenceMany(std::uint32_t dwCount, const PLAT_HANDLE* phObjects, CPlatObject** ppObjects);
