// Events and the waits of events.h for the POSIX backend. Named events live in a list of this
// process; the wait itself is in waitable.cpp, the wait on a mutex in named_mutex.cpp.
#include "platform/events.h"

#include <mutex>
#include <new>
#include <string>

#include "platform/common/fault_injection.h"
#include "platform/last_error.h"
#include "platform/posix/handle_pin.h"
#include "platform/posix/mutex_wait.h"
#include "platform/posix/waitable.h"

namespace {

class CPlatEvent final : public CPlatWaitable {
public:
    CPlatEvent(bool bManualReset, bool bInitialState)
        : CPlatWaitable(PLAT_KIND_EVENT, bManualReset, bInitialState)
    {
    }

    std::string m_szName;                // empty for an unnamed event
    CPlatEvent* m_pNextNamed = nullptr;  // guarded by g_NamedEventLock

private:
    void OnLastRelease() override;
};

// The named events of this process. A dying event (count already 0) may still be listed until
// it unlinks itself; TryAddRef passes over it.
constinit std::mutex g_NamedEventLock;
constinit CPlatEvent* g_pNamedEvents = nullptr;

void CPlatEvent::OnLastRelease()
{
    if (!m_szName.empty()) {
        std::lock_guard<std::mutex> lock(g_NamedEventLock);
        for (CPlatEvent** ppLink = &g_pNamedEvents; *ppLink != nullptr; ppLink = &(*ppLink)->m_pNextNamed) {
            if (*ppLink == this) {
                *ppLink = m_pNextNamed;
                break;
            }
        }
    }
    delete this;
}

// Every event of the layer is made here.
CPlatEvent* NewEvent(bool bManualReset, bool bInitialState, const char* pszName)
{
    CPlatEvent* pEvent = new (std::nothrow) CPlatEvent(bManualReset, bInitialState);
    if (pEvent != nullptr && pszName != nullptr) {
        try {
            pEvent->m_szName = pszName;
        } catch (const std::bad_alloc&) {
            pEvent->Release();
            pEvent = nullptr;
        }
    }
    if (pEvent == nullptr) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    }
    return pEvent;
}

// With g_NamedEventLock held: a new reference to the live event of that name, or null.
CPlatEvent* FindNamedLocked(const char* pszName)
{
    for (CPlatEvent* pEvent = g_pNamedEvents; pEvent != nullptr; pEvent = pEvent->m_pNextNamed) {
        if (pEvent->m_szName == pszName && pEvent->TryAddRef()) {
            return pEvent;
        }
    }
    return nullptr;
}

// The handles of a wait, pinned for its whole duration.
class CWaitSet {
public:
    CWaitSet() = default;
    ~CWaitSet()
    {
        for (std::uint32_t i = 0; i < m_dwPinned; ++i) {
            PlatHandleUnpin(m_dwSlots[i]);
        }
    }
    CWaitSet(const CWaitSet&) = delete;
    CWaitSet& operator=(const CWaitSet&) = delete;

    // 1 when every handle is an event or a thread; 0 with last error 6 otherwise, or 50 for a
    // named mutex, which can only be waited on alone.
    int Pin(std::uint32_t dwCount, const PLAT_HANDLE* phObjects)
    {
        // In index order, as one handle after the other: a wrong kind before the first handle
        // that is not open is what the wait fails with.
        for (std::uint32_t i = 0; i < dwCount; ++i) {
            CPlatHandlePin pin = PlatHandlePin(phObjects[i]);
            if (!pin) {
                return 0;
            }
            const PLAT_OBJECT_KIND eKind = pin.Get()->GetKind();
            if (eKind != PLAT_KIND_EVENT && eKind != PLAT_KIND_THREAD) {
                PlatSetLastError(eKind == PLAT_KIND_MUTEX ? PLAT_ERROR_NOT_SUPPORTED : PLAT_ERROR_INVALID_HANDLE);
                return 0;
            }
            m_pWaitables[i] = pin.As<CPlatWaitable>();
            m_dwSlots[m_dwPinned++] = pin.Detach();
        }
        return 1;
    }
    CPlatWaitable* const* Objects() const { return m_pWaitables; }

private:
    std::uint32_t m_dwPinned = 0;
    std::uint32_t m_dwSlots[PLAT_MAXIMUM_WAIT_OBJECTS];        // the first m_dwPinned are pinned
    CPlatWaitable* m_pWaitables[PLAT_MAXIMUM_WAIT_OBJECTS];  // all set once Pin succeeds
};

}  // namespace

PLAT_HANDLE PlatCreateEvent(int bManualReset, int bInitialState, const char* pszName)
{
    if (PlatFaultHit(PLAT_FAULT_EVENT)) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    const bool bNamed = pszName != nullptr && *pszName != '\0';
    CPlatEvent* pEvent = nullptr;
    bool bOpened = false;
    if (bNamed) {
        std::lock_guard<std::mutex> lock(g_NamedEventLock);
        pEvent = FindNamedLocked(pszName);
        bOpened = pEvent != nullptr;
        if (pEvent == nullptr) {
            pEvent = NewEvent(bManualReset != 0, bInitialState != 0, pszName);
            if (pEvent != nullptr) {
                pEvent->m_pNextNamed = g_pNamedEvents;
                g_pNamedEvents = pEvent;
            }
        }
    } else {
        pEvent = NewEvent(bManualReset != 0, bInitialState != 0, nullptr);
    }
    if (pEvent == nullptr) {
        return PLAT_NULL_HANDLE;
    }
    // A new event's first handle holds its state; a named one opened again takes a plain one.
    const PLAT_HANDLE hEvent = bOpened ? PlatHandleInsert(pEvent) : pEvent->InsertHome();
    if (hEvent == PLAT_NULL_HANDLE) {
        pEvent->Release();
        return PLAT_NULL_HANDLE;
    }
    if (bNamed) {
        PlatSetLastError(bOpened ? PLAT_ERROR_ALREADY_EXISTS : PLAT_ERROR_SUCCESS);
    }
    return hEvent;
}

int PlatSetEvent(PLAT_HANDLE hEvent)
{
    if (PlatTryStoreEventUnpinned(hEvent, true)) {
        return 1;
    }
    const CPlatHandlePin pin = PlatHandlePin(hEvent, PLAT_KIND_EVENT);
    if (!pin) {
        return 0;
    }
    pin.As<CPlatWaitable>()->Set();
    return 1;
}

int PlatResetEvent(PLAT_HANDLE hEvent)
{
    if (PlatTryStoreEventUnpinned(hEvent, false)) {
        return 1;
    }
    const CPlatHandlePin pin = PlatHandlePin(hEvent, PLAT_KIND_EVENT);
    if (!pin) {
        return 0;
    }
    pin.As<CPlatWaitable>()->Reset();
    return 1;
}

std::uint32_t PlatWaitForSingleObject(PLAT_HANDLE hObject, std::uint32_t dwMilliseconds)
{
    std::uint32_t dwResult = PLAT_WAIT_FAILED;
    if (PlatTryWaitOneUnpinned(hObject, dwMilliseconds == 0, &dwResult)) {
        return dwResult;
    }
    const CPlatHandlePin pin = PlatHandlePin(hObject);
    if (!pin) {
        return PLAT_WAIT_FAILED;
    }
    switch (pin.Get()->GetKind()) {
    case PLAT_KIND_EVENT:
    case PLAT_KIND_THREAD: {
        CPlatWaitable* pObject = pin.As<CPlatWaitable>();
        return PlatWaitAny(1, &pObject, dwMilliseconds);
    }
    case PLAT_KIND_MUTEX:
        return PlatWaitNamedMutex(pin.Get(), dwMilliseconds);
    default:
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
        return PLAT_WAIT_FAILED;
    }
}

std::uint32_t PlatWaitForMultipleObjects(std::uint32_t dwCount, const PLAT_HANDLE* phObjects,
                                         std::uint32_t dwMilliseconds)
{
    if (dwCount == 0 || dwCount > PLAT_MAXIMUM_WAIT_OBJECTS || phObjects == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_WAIT_FAILED;
    }
    std::uint32_t dwResult = PLAT_WAIT_FAILED;
    if (PlatTryWaitUnpinned(dwCount, phObjects, dwMilliseconds == 0, &dwResult)) {
        return dwResult;
    }
    CWaitSet set;
    if (!set.Pin(dwCount, phObjects)) {
        return PLAT_WAIT_FAILED;
    }
    return PlatWaitAny(dwCount, set.Objects(), dwMilliseconds);
}
