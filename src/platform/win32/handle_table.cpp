// The handle table (handle_table.h, handles.h) of the Windows backend, the counterpart of the POSIX
// one: the system issues the handles of its own objects, and the application and the kernel
// driver use them as they are (the data event that an application waits on, the event that
// the driver signals). The table records each of them with its kind, so that a handle of the
// wrong kind, or one the layer never issued, fails cleanly, and it issues the handles of the
// in-process device namespace itself.
//
// A namespace handle is (generation << 14) | (slot << 2) | 1. Kernel handles are multiples of
// 4 and the console handles of old systems end in binary 11, so the tag 01 in the low bits is
// never a value of the system's; generations stop short of the pseudo-handles at the top of
// the range (0xFFFFFFFA and up). A freed slot is reused oldest first with its generation
// bumped, so a closed namespace handle comes back only after about 2^30 further handles.
//
// System handles are found through an open-addressing index (linear probing, deletion by
// backward shift); both kinds share the slots, PLAT_HANDLE_SLOTS of them. One SRW lock guards
// everything: shared for look-ups, exclusive for insertion and closing.
#include "platform/handle_table.h"

#include <cstdint>
#include <new>

#include "platform/last_error.h"
#include "platform/win32/system_object.h"

namespace {

constexpr std::uint32_t SLOT_MASK = PLAT_HANDLE_SLOTS - 1;
constexpr std::uint32_t TAG_MASK = 0x3;
constexpr std::uint32_t TAG = 0x1;
constexpr std::uint32_t SLOT_SHIFT = 2;
constexpr std::uint32_t GENERATION_SHIFT = SLOT_SHIFT + PLAT_HANDLE_SLOT_BITS;
constexpr std::uint32_t MAX_GENERATION = (0xFFFF0000u >> GENERATION_SHIFT) - 1;

constexpr std::uint32_t INDEX_BITS = PLAT_HANDLE_SLOT_BITS + 1;  // at most half full
constexpr std::uint32_t INDEX_SIZE = 1u << INDEX_BITS;
constexpr std::uint32_t INDEX_MASK = INDEX_SIZE - 1;

struct PLAT_HANDLE_SLOT {
    std::uint32_t dwValue;       // the handle of the object in the slot
    std::uint32_t dwGeneration;  // of the last namespace handle issued from the slot
    CPlatObject* pObject;        // null while the slot is free
};

// Constant-initialised and trivially destructible, so that handles can be made and closed from
// static constructors and destructors in any order. All guarded by g_TableLock.
constinit SRWLOCK g_TableLock = SRWLOCK_INIT;
constinit PLAT_HANDLE_SLOT g_Slots[PLAT_HANDLE_SLOTS] = {};
constinit std::uint32_t g_dwFreshSlots = 0;  // slots below this index have been used
constinit std::uint16_t g_FreeRing[PLAT_HANDLE_SLOTS] = {};  // freed slots, oldest first
constinit std::uint32_t g_dwFreeHead = 0;
constinit std::uint32_t g_dwFreeCount = 0;
constinit std::uint32_t g_dwLive = 0;
constinit std::uint16_t g_Index[INDEX_SIZE] = {};  // system value -> slot + 1; 0 = empty

static_assert(PLAT_HANDLE_SLOTS <= 0xFFFF, "index entries and free ring entries are 16-bit");

class CExclusiveLock {
public:
    CExclusiveLock() { AcquireSRWLockExclusive(&g_TableLock); }
    ~CExclusiveLock() { ReleaseSRWLockExclusive(&g_TableLock); }
    CExclusiveLock(const CExclusiveLock&) = delete;
    CExclusiveLock& operator=(const CExclusiveLock&) = delete;
};

class CSharedLock {
public:
    CSharedLock() { AcquireSRWLockShared(&g_TableLock); }
    ~CSharedLock() { ReleaseSRWLockShared(&g_TableLock); }
    CSharedLock(const CSharedLock&) = delete;
    CSharedLock& operator=(const CSharedLock&) = delete;
};

bool IsNamespaceValue(PLAT_HANDLE hValue) { return (hValue & TAG_MASK) == TAG; }

std::uint32_t HomeBucket(std::uint32_t dwValue) { return ((dwValue >> 2) * 2654435761u) >> (32 - INDEX_BITS); }

// The index bucket holding a system value, or INDEX_SIZE; with the lock held.
std::uint32_t FindBucketLocked(std::uint32_t dwValue)
{
    for (std::uint32_t b = HomeBucket(dwValue); g_Index[b] != 0; b = (b + 1) & INDEX_MASK) {
        if (g_Slots[g_Index[b] - 1].dwValue == dwValue) {
            return b;
        }
    }
    return INDEX_SIZE;
}

void EraseBucketLocked(std::uint32_t dwBucket)
{
    std::uint32_t i = dwBucket;
    for (std::uint32_t j = (i + 1) & INDEX_MASK; g_Index[j] != 0; j = (j + 1) & INDEX_MASK) {
        const std::uint32_t k = HomeBucket(g_Slots[g_Index[j] - 1].dwValue);
        // The entry at j may move to the hole at i unless its home lies cyclically in (i, j].
        const bool bStays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!bStays) {
            g_Index[i] = g_Index[j];
            i = j;
        }
    }
    g_Index[i] = 0;
}

// The slot of an open handle, or null; with the lock held.
PLAT_HANDLE_SLOT* FindSlotLocked(PLAT_HANDLE hObject)
{
    if (IsNamespaceValue(hObject)) {
        PLAT_HANDLE_SLOT& slot = g_Slots[(hObject >> SLOT_SHIFT) & SLOT_MASK];
        return slot.pObject != nullptr && slot.dwValue == hObject ? &slot : nullptr;
    }
    if (hObject == PLAT_NULL_HANDLE || (hObject & TAG_MASK) != 0) {
        return nullptr;
    }
    const std::uint32_t dwBucket = FindBucketLocked(hObject);
    return dwBucket == INDEX_SIZE ? nullptr : &g_Slots[g_Index[dwBucket] - 1];
}

// A free slot's index, or PLAT_HANDLE_SLOTS when all are in use; with the lock held.
std::uint32_t TakeSlotLocked()
{
    if (g_dwFreshSlots < PLAT_HANDLE_SLOTS) {
        return g_dwFreshSlots++;
    }
    if (g_dwFreeCount == 0) {
        return PLAT_HANDLE_SLOTS;
    }
    const std::uint32_t dwSlot = g_FreeRing[g_dwFreeHead];
    g_dwFreeHead = (g_dwFreeHead + 1) & SLOT_MASK;
    --g_dwFreeCount;
    return dwSlot;
}

}  // namespace

PLAT_HANDLE PlatHandleInsert(CPlatObject* pObject)
{
    if (pObject == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_NULL_HANDLE;
    }
    CExclusiveLock lock;
    const std::uint32_t dwSlot = TakeSlotLocked();
    if (dwSlot == PLAT_HANDLE_SLOTS) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    PLAT_HANDLE_SLOT& slot = g_Slots[dwSlot];
    slot.dwGeneration = slot.dwGeneration >= MAX_GENERATION ? 1 : slot.dwGeneration + 1;
    slot.dwValue = (slot.dwGeneration << GENERATION_SHIFT) | (dwSlot << SLOT_SHIFT) | TAG;
    slot.pObject = pObject;
    ++g_dwLive;
    return slot.dwValue;
}

PLAT_HANDLE PlatHandleInsertSystem(PLAT_OBJECT_KIND eKind, HANDLE hSystem)
{
    const PLAT_HANDLE hValue = PlatValueOf(hSystem);
    CWinSystemObject* pObject = new (std::nothrow) CWinSystemObject(eKind, hSystem);
    if (pObject == nullptr) {
        CloseHandle(hSystem);
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    {
        CExclusiveLock lock;
        // A kernel handle is a non-zero multiple of 4 and is not in the table while it is open.
        const bool bUsable = hValue != PLAT_NULL_HANDLE && (hValue & TAG_MASK) == 0 &&
                             FindBucketLocked(hValue) == INDEX_SIZE;
        const std::uint32_t dwSlot = bUsable ? TakeSlotLocked() : PLAT_HANDLE_SLOTS;
        if (dwSlot != PLAT_HANDLE_SLOTS) {
            g_Slots[dwSlot].dwValue = hValue;
            g_Slots[dwSlot].pObject = pObject;
            std::uint32_t b = HomeBucket(hValue);
            while (g_Index[b] != 0) {
                b = (b + 1) & INDEX_MASK;
            }
            g_Index[b] = static_cast<std::uint16_t>(dwSlot + 1);
            ++g_dwLive;
            return hValue;
        }
    }
    pObject->Release();  // closes the system handle
    PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    return PLAT_NULL_HANDLE;
}

HANDLE PlatSystemHandleOf(const CPlatObjectRef& ref)
{
    const auto* pObject = dynamic_cast<const CWinSystemObject*>(ref.Get());
    return pObject != nullptr ? pObject->System() : nullptr;
}

CPlatObjectRef PlatHandleReference(PLAT_HANDLE hObject)
{
    {
        CSharedLock lock;
        if (PLAT_HANDLE_SLOT* pSlot = FindSlotLocked(hObject)) {
            pSlot->pObject->AddRef();
            return CPlatObjectRef(pSlot->pObject);
        }
    }
    PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
    return CPlatObjectRef();
}

std::uint32_t PlatHandleReferenceMany(std::uint32_t dwCount, const PLAT_HANDLE* phObjects, CPlatObject** ppObjects)
{
    std::uint32_t dwReferenced = 0;
    {
        CSharedLock lock;
        for (; dwReferenced < dwCount; ++dwReferenced) {
            PLAT_HANDLE_SLOT* pSlot = FindSlotLocked(phObjects[dwReferenced]);
            if (pSlot == nullptr) {
                break;
            }
            pSlot->pObject->AddRef();
            ppObjects[dwReferenced] = pSlot->pObject;
        }
    }
    if (dwReferenced != dwCount) {
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
    }
    return dwReferenced;
}

int PlatCloseHandle(PLAT_HANDLE hObject)
{
    CPlatObject* pObject = nullptr;
    {
        CExclusiveLock lock;
        PLAT_HANDLE_SLOT* pSlot = FindSlotLocked(hObject);
        if (pSlot != nullptr) {
            if (!IsNamespaceValue(hObject)) {
                EraseBucketLocked(FindBucketLocked(hObject));
            }
            pObject = pSlot->pObject;
            pSlot->pObject = nullptr;
            g_FreeRing[(g_dwFreeHead + g_dwFreeCount) & SLOT_MASK] =
                static_cast<std::uint16_t>(pSlot - g_Slots);
            ++g_dwFreeCount;
            --g_dwLive;
        }
    }
    if (pObject == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    // The table's reference; the object, and the system handle with it, go when the calls
    // still using it have returned.
    pObject->Release();
    return 1;
}

std::uint32_t PlatLiveHandleCount()
{
    CSharedLock lock;
    return g_dwLive;
}
