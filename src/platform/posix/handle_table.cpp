// The process-wide handle table of the POSIX backend (handle_table.h), its pins (handle_pin.h)
// and the handle services of handles.h. Every object is the layer's own, so the table issues
// every handle.
//
// Lookups take no lock. Each slot has one state word, (open handle value << 32) | pins, where
// the value is 0 while the handle is not open: a lookup pins the slot with a compare-and-swap
// that succeeds only while the slot holds exactly that handle, and unpins it when its call is
// done. g_TableLock keeps issuing, closing and the free ring in order. A close clears the value
// at once, so no new pin can be taken; if pins remain, the last of them drops the table's
// reference and returns the slot, so that an object in use by a call is never destroyed under
// it and a slot is reused only once nothing is using it. The home slot of a waitable object
// (handle_pin.h) returns only when that object is destroyed.
#include "platform/handle_table.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/last_error.h"
#include "platform/posix/handle_pin.h"

namespace {

constexpr std::uint32_t SLOT_MASK = PLAT_HANDLE_SLOTS - 1;
// The generation that would make slot 0xFFF read 0xFFFFFFFF is skipped, so generations run
// 1 .. MAX_GENERATION and then start again at 1.
constexpr std::uint32_t MAX_GENERATION = (0xFFFFFFFFu >> PLAT_HANDLE_SLOT_BITS) - 1;

constexpr unsigned VALUE_SHIFT = 32;
constexpr std::uint64_t PINS_MASK = 0xFFFFFFFFu;

// A cache line each, so that threads using different handles never write the same line
// (4096 lines, 256 KiB, of which only the pages of slots in use are ever touched).
constexpr std::size_t CACHE_LINE = 64;

struct alignas(CACHE_LINE) PLAT_HANDLE_SLOT {
    std::atomic<std::uint64_t> qwState;  // (open handle value << 32) | pins
    // Written under g_TableLock while the slot is free: before its value is published, and
    // when the last user of a closed handle is gone.
    std::atomic<CPlatObject*> pObject;
    // Of a home slot, the state word of its object (handle_pin.h); 0 in every other slot.
    // Set under g_TableLock before the home handle is published and cleared as the slot is
    // freed; in between only the object and the unpinned sets and waits write it.
    std::atomic<std::uint64_t> qwHomeWord;
    std::uint32_t dwGeneration;  // of the handle last issued from this slot, 0 = never used
    bool bHome;                  // guarded by g_TableLock: freed with its object, not its handle
};

// Constant-initialised and trivially destructible, so that handles can be created and closed
// from static constructors and destructors in any order. Guarded by g_TableLock, but for the
// atomics of the slots.
constinit std::mutex g_TableLock;
constinit PLAT_HANDLE_SLOT g_Slots[PLAT_HANDLE_SLOTS] = {};
constinit std::uint32_t g_dwFreshSlots = 0;  // slots below this index have been used
// Slots freed since, oldest first: a ring of g_dwFreeCount entries from g_dwFreeHead.
constinit std::uint16_t g_FreeRing[PLAT_HANDLE_SLOTS] = {};
constinit std::uint32_t g_dwFreeHead = 0;
constinit std::uint32_t g_dwFreeCount = 0;
constinit std::uint32_t g_dwLive = 0;

static_assert(PLAT_HANDLE_SLOTS <= 0x10000, "free ring entries are 16-bit");

std::uint64_t OpenValue(PLAT_HANDLE hObject) { return static_cast<std::uint64_t>(hObject) << VALUE_SHIFT; }

void FreeSlotLocked(std::uint32_t dwSlot)
{
    g_FreeRing[(g_dwFreeHead + g_dwFreeCount) & SLOT_MASK] = static_cast<std::uint16_t>(dwSlot);
    ++g_dwFreeCount;
}

// Takes the object of a slot whose handle is closed and unpinned, and puts the slot on the
// free ring unless it is its object's home; the caller drops the table's reference it gets,
// outside the lock.
CPlatObject* RetireSlotLocked(std::uint32_t dwSlot)
{
    if (!g_Slots[dwSlot].bHome) {
        FreeSlotLocked(dwSlot);
    }
    return g_Slots[dwSlot].pObject.exchange(nullptr, std::memory_order_relaxed);
}

// PlatHandleInsert, and with bHome the slot becomes the object's home with the word
// (handle << 32) | dwHomeState.
PLAT_HANDLE Insert(CPlatObject* pObject, bool bHome, std::uint32_t dwHomeState)
{
    if (pObject == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_NULL_HANDLE;
    }
    std::lock_guard<std::mutex> lock(g_TableLock);
    std::uint32_t dwSlot = 0;
    if (g_dwFreshSlots < PLAT_HANDLE_SLOTS) {
        dwSlot = g_dwFreshSlots++;
    } else if (g_dwFreeCount != 0) {
        dwSlot = g_FreeRing[g_dwFreeHead];
        g_dwFreeHead = (g_dwFreeHead + 1) & SLOT_MASK;
        --g_dwFreeCount;
    } else {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    PLAT_HANDLE_SLOT& slot = g_Slots[dwSlot];
    slot.dwGeneration = slot.dwGeneration >= MAX_GENERATION ? 1 : slot.dwGeneration + 1;
    const PLAT_HANDLE hObject = (slot.dwGeneration << PLAT_HANDLE_SLOT_BITS) | dwSlot;
    slot.pObject.store(pObject, std::memory_order_relaxed);
    slot.bHome = bHome;
    if (bHome) {
        slot.qwHomeWord.store(OpenValue(hObject) | dwHomeState, std::memory_order_relaxed);
    }
    slot.qwState.store(OpenValue(hObject), std::memory_order_release);  // publishes the two above
    ++g_dwLive;
    return hObject;
}

}  // namespace

PLAT_HANDLE PlatHandleInsert(CPlatObject* pObject) { return Insert(pObject, false, 0); }

PLAT_HANDLE PlatHandleInsertHome(CPlatObject* pObject, std::uint32_t dwState) { return Insert(pObject, true, dwState); }

std::atomic<std::uint64_t>& PlatHandleHomeWord(PLAT_HANDLE hHome) { return g_Slots[hHome & SLOT_MASK].qwHomeWord; }

std::atomic<std::uint64_t>* PlatHandleHomeWordOf(PLAT_HANDLE hObject)
{
    PLAT_HANDLE_SLOT& slot = g_Slots[hObject & SLOT_MASK];
    // Open, and its slot the home of its object: a home word carries its handle's value.
    const bool bHome = hObject != PLAT_NULL_HANDLE &&
                       (slot.qwState.load(std::memory_order_acquire) >> VALUE_SHIFT) == hObject &&
                       (slot.qwHomeWord.load(std::memory_order_relaxed) >> VALUE_SHIFT) == hObject;
    return bHome ? &slot.qwHomeWord : nullptr;
}

void PlatHandleFreeHome(PLAT_HANDLE hHome)
{
    const std::uint32_t dwSlot = hHome & SLOT_MASK;
    std::lock_guard<std::mutex> lock(g_TableLock);
    g_Slots[dwSlot].bHome = false;
    g_Slots[dwSlot].qwHomeWord.store(0, std::memory_order_relaxed);
    FreeSlotLocked(dwSlot);
}

CPlatHandlePin PlatHandlePin(PLAT_HANDLE hObject)
{
    if (hObject != PLAT_NULL_HANDLE) {
        const std::uint32_t dwSlot = hObject & SLOT_MASK;
        PLAT_HANDLE_SLOT& slot = g_Slots[dwSlot];
        std::uint64_t qwState = slot.qwState.load(std::memory_order_relaxed);
        while ((qwState >> VALUE_SHIFT) == hObject) {
            if (slot.qwState.compare_exchange_weak(qwState, qwState + 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                return CPlatHandlePin(slot.pObject.load(std::memory_order_relaxed), dwSlot);
            }
        }
    }
    PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
    return CPlatHandlePin();
}

CPlatHandlePin PlatHandlePin(PLAT_HANDLE hObject, PLAT_OBJECT_KIND eKind)
{
    return PlatKeepIfKind(PlatHandlePin(hObject), eKind);
}

void CPlatHandlePin::Reset()
{
    if (m_pObject != nullptr) {
        m_pObject = nullptr;
        PlatHandleUnpin(m_dwSlot);
    }
}

void PlatHandleUnpin(std::uint32_t dwSlot)
{
    // The last pin of a handle closed meanwhile sees a state of exactly one pin and no value.
    if (g_Slots[dwSlot].qwState.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        CPlatObject* pObject = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_TableLock);
            pObject = RetireSlotLocked(dwSlot);
        }
        pObject->Release();
    }
}

CPlatObjectRef PlatHandleReference(PLAT_HANDLE hObject)
{
    const CPlatHandlePin pin = PlatHandlePin(hObject);
    if (!pin) {
        return CPlatObjectRef();
    }
    pin.Get()->AddRef();
    return CPlatObjectRef(pin.Get());
}

int PlatCloseHandle(PLAT_HANDLE hObject)
{
    CPlatObject* pObject = nullptr;
    bool bClosed = false;
    if (hObject != PLAT_NULL_HANDLE) {
        const std::uint32_t dwSlot = hObject & SLOT_MASK;
        PLAT_HANDLE_SLOT& slot = g_Slots[dwSlot];
        std::lock_guard<std::mutex> lock(g_TableLock);
        std::uint64_t qwState = slot.qwState.load(std::memory_order_relaxed);
        while ((qwState >> VALUE_SHIFT) == hObject) {
            // Keeps the pins, clears the value: no lookup finds the handle from here on.
            if (slot.qwState.compare_exchange_weak(qwState, qwState & PINS_MASK, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed)) {
                bClosed = true;
                --g_dwLive;
                if ((qwState & PINS_MASK) == 0) {
                    pObject = RetireSlotLocked(dwSlot);
                }
                break;
            }
        }
    }
    if (!bClosed) {
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    // The table's reference, unless a call still pins the handle and drops it when done; the
    // object goes when every call and reference using it is gone.
    if (pObject != nullptr) {
        pObject->Release();
    }
    return 1;
}

std::uint32_t PlatLiveHandleCount()
{
    std::lock_guard<std::mutex> lock(g_TableLock);
    return g_dwLive;
}
