// The process-wide handle table of the POSIX backend (handle_table.h) and the handle services
// of handles.h. Every object is the layer's own, so the table issues every handle.
#include "platform/handle_table.h"

#include <mutex>

#include "platform/last_error.h"

namespace {

constexpr std::uint32_t SLOT_MASK = PLAT_HANDLE_SLOTS - 1;
// The generation that would make slot 0xFFF read 0xFFFFFFFF is skipped, so generations run
// 1 .. MAX_GENERATION and then start again at 1.
constexpr std::uint32_t MAX_GENERATION = (0xFFFFFFFFu >> PLAT_HANDLE_SLOT_BITS) - 1;

struct PLAT_HANDLE_SLOT {
    std::uint32_t dwGeneration;  // of the handle last issued from this slot, 0 = never used
    CPlatObject* pObject;        // null while the slot is free
};

// Constant-initialised and trivially destructible, so that handles can be created and closed
// from static constructors and destructors in any order. All guarded by g_TableLock.
constinit std::mutex g_TableLock;
constinit PLAT_HANDLE_SLOT g_Slots[PLAT_HANDLE_SLOTS] = {};
constinit std::uint32_t g_dwFreshSlots = 0;  // slots below this index have been used
// Slots freed since, oldest first: a ring of g_dwFreeCount entries from g_dwFreeHead.
constinit std::uint16_t g_FreeRing[PLAT_HANDLE_SLOTS] = {};
constinit std::uint32_t g_dwFreeHead = 0;
constinit std::uint32_t g_dwFreeCount = 0;
constinit std::uint32_t g_dwLive = 0;

static_assert(PLAT_HANDLE_SLOTS <= 0x10000, "free ring entries are 16-bit");

// The slot of an open handle, or null; with g_TableLock held.
PLAT_HANDLE_SLOT* FindSlotLocked(PLAT_HANDLE hObject)
{
    PLAT_HANDLE_SLOT& slot = g_Slots[hObject & SLOT_MASK];
    const std::uint32_t dwGeneration = hObject >> PLAT_HANDLE_SLOT_BITS;
    if (dwGeneration == 0 || slot.pObject == nullptr || slot.dwGeneration != dwGeneration) {
        return nullptr;
    }
    return &slot;
}

}  // namespace

PLAT_HANDLE PlatHandleInsert(CPlatObject* pObject)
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
    slot.pObject = pObject;
    ++g_dwLive;
    return (slot.dwGeneration << PLAT_HANDLE_SLOT_BITS) | dwSlot;
}

CPlatObjectRef PlatHandleReference(PLAT_HANDLE hObject)
{
    {
        std::lock_guard<std::mutex> lock(g_TableLock);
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
        std::lock_guard<std::mutex> lock(g_TableLock);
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
        std::lock_guard<std::mutex> lock(g_TableLock);
        PLAT_HANDLE_SLOT* pSlot = FindSlotLocked(hObject);
        if (pSlot != nullptr) {
            pObject = pSlot->pObject;
            pSlot->pObject = nullptr;
            g_FreeRing[(g_dwFreeHead + g_dwFreeCount) & SLOT_MASK] =
                static_cast<std::uint16_t>(hObject & SLOT_MASK);
            ++g_dwFreeCount;
            --g_dwLive;
        }
    }
    if (pObject == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    // The table's reference; the object goes when the calls still using it have returned.
    pObject->Release();
    return 1;
}

std::uint32_t PlatLiveHandleCount()
{
    std::lock_guard<std::mutex> lock(g_TableLock);
    return g_dwLive;
}
