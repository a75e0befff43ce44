// Events and the waits of events.h over the system's own events and waits. The handles are the
// system's; the table tells their kinds apart, so that a mutex in a group wait or a device is
// refused as on every backend. A handle given twice is passed to the system once.
#include "platform/events.h"

#include "platform/common/fault_injection.h"
#include "platform/last_error.h"
#include "platform/win32/system_object.h"
#include "platform/win32/wait.h"

namespace {

// A WaitForMultipleObjects result as a result of this layer.
std::uint32_t ResultOf(DWORD dwResult, const std::uint32_t* pdwFirstIndex)
{
    if (dwResult < WAIT_OBJECT_0 + PLAT_MAXIMUM_WAIT_OBJECTS) {
        return PLAT_WAIT_OBJECT_0 + pdwFirstIndex[dwResult - WAIT_OBJECT_0];
    }
    if (dwResult >= WAIT_ABANDONED_0 && dwResult < WAIT_ABANDONED_0 + PLAT_MAXIMUM_WAIT_OBJECTS) {
        return PLAT_WAIT_ABANDONED_0 + pdwFirstIndex[dwResult - WAIT_ABANDONED_0];
    }
    if (dwResult == WAIT_TIMEOUT) {
        return PLAT_WAIT_TIMEOUT;
    }
    return PLAT_WAIT_FAILED;  // last error set by the system
}

}  // namespace

// Every event of the layer is made here. The system's names are one namespace for events and
// mutexes alike (an event cannot take a mutex's name: last error 6); the library names none.
PLAT_HANDLE PlatCreateEvent(int bManualReset, int bInitialState, const char* pszName)
{
    if (PlatFaultHit(PLAT_FAULT_EVENT)) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    const bool bNamed = pszName != nullptr && *pszName != '\0';
    const DWORD dwErrorBefore = GetLastError();
    const HANDLE hSystem = CreateEventA(nullptr, bManualReset != 0, bInitialState != 0, bNamed ? pszName : nullptr);
    if (hSystem == nullptr) {
        return PLAT_NULL_HANDLE;  // last error set by the system
    }
    const bool bOpened = GetLastError() == ERROR_ALREADY_EXISTS;
    const PLAT_HANDLE hEvent = PlatHandleInsertSystem(PLAT_KIND_EVENT, hSystem);
    if (hEvent != PLAT_NULL_HANDLE) {
        PlatSetLastError(!bNamed ? dwErrorBefore : bOpened ? PLAT_ERROR_ALREADY_EXISTS : PLAT_ERROR_SUCCESS);
    }
    return hEvent;
}

int PlatSetEvent(PLAT_HANDLE hEvent)
{
    CPlatObjectRef ref = PlatHandleReference(hEvent, PLAT_KIND_EVENT);
    return ref && SetEvent(PlatSystemHandleOf(ref)) ? 1 : 0;
}

int PlatResetEvent(PLAT_HANDLE hEvent)
{
    CPlatObjectRef ref = PlatHandleReference(hEvent, PLAT_KIND_EVENT);
    return ref && ResetEvent(PlatSystemHandleOf(ref)) ? 1 : 0;
}

std::uint32_t PlatWaitForSingleObject(PLAT_HANDLE hObject, std::uint32_t dwMilliseconds)
{
    CPlatObjectRef ref = PlatHandleReference(hObject);
    if (!ref) {
        return PLAT_WAIT_FAILED;
    }
    const PLAT_OBJECT_KIND eKind = ref.Get()->GetKind();
    if (eKind != PLAT_KIND_EVENT && eKind != PLAT_KIND_THREAD && eKind != PLAT_KIND_MUTEX) {
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
        return PLAT_WAIT_FAILED;
    }
    const HANDLE hSystem = PlatSystemHandleOf(ref);
    static constexpr std::uint32_t FIRST_INDEX[1] = {0};
    return ResultOf(PlatWinWaitAny(1, &hSystem, dwMilliseconds), FIRST_INDEX);
}

std::uint32_t PlatWaitForMultipleObjects(std::uint32_t dwCount, const PLAT_HANDLE* phObjects,
                                         std::uint32_t dwMilliseconds)
{
    if (dwCount == 0 || dwCount > PLAT_MAXIMUM_WAIT_OBJECTS || phObjects == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_WAIT_FAILED;
    }
    // Referenced for the whole wait, so that a handle closed meanwhile stays valid for it.
    CPlatObject* pObjects[PLAT_MAXIMUM_WAIT_OBJECTS];
    const std::uint32_t dwReferenced = PlatHandleReferenceMany(dwCount, phObjects, pObjects);
    CPlatObjectRef refs[PLAT_MAXIMUM_WAIT_OBJECTS];
    for (std::uint32_t i = 0; i < dwReferenced; ++i) {
        refs[i] = CPlatObjectRef(pObjects[i]);
    }
    if (dwReferenced != dwCount) {
        return PLAT_WAIT_FAILED;
    }
    HANDLE hSystems[PLAT_MAXIMUM_WAIT_OBJECTS];
    std::uint32_t dwFirstIndex[PLAT_MAXIMUM_WAIT_OBJECTS];  // of each distinct handle, in order
    DWORD dwDistinct = 0;
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        const PLAT_OBJECT_KIND eKind = refs[i].Get()->GetKind();
        if (eKind != PLAT_KIND_EVENT && eKind != PLAT_KIND_THREAD) {
            PlatSetLastError(eKind == PLAT_KIND_MUTEX ? PLAT_ERROR_NOT_SUPPORTED : PLAT_ERROR_INVALID_HANDLE);
            return PLAT_WAIT_FAILED;
        }
        const HANDLE hSystem = PlatSystemHandleOf(refs[i]);
        bool bSeen = false;
        for (DWORD d = 0; d < dwDistinct && !bSeen; ++d) {
            bSeen = hSystems[d] == hSystem;
        }
        if (!bSeen) {
            hSystems[dwDistinct] = hSystem;
            dwFirstIndex[dwDistinct] = i;
            ++dwDistinct;
        }
    }
    // The system reports the lowest signalled position; positions keep the order of first
    // appearance, so that is the lowest signalled index of the caller's array.
    return ResultOf(PlatWinWaitAny(dwDistinct, hSystems, dwMilliseconds), dwFirstIndex);
}
