// The Aud5 interface object and Cmn5CreateInstance.
#include "api/aud5_object.h"

#include <cstring>
#include <new>

#include "module/globals.h"
#include "platform/interlocked.h"

// Presents the Aud5 functions as a reference-counted interface object. Callers of
// Cmn5CreateInstance share one CAud5Api through this pointer; it is created when there is none,
// and the Release that brings the count to 0 clears the pointer and deletes the object. Both work
// under g_Aud5InstanceLock, so a creation cannot pick up an object that is being deleted. The
// remaining methods forward to the exported function of the same name, so both routes act on the
// same library state. Each reference obtained from creation or QueryInterface is given back with
// one Release.
CAud5Api* g_pAud5Instance = nullptr;

namespace {

// {00000000-0000-0000-C000-000000000046}
constexpr AUDCAP_GUID IID_IUNKNOWN = {0x00000000u, 0x0000u, 0x0000u, {0xC0u, 0, 0, 0, 0, 0, 0, 0x46u}};

// Compares the bytes of the whole structure, which is valid as long as AUDCAP_GUID has no padding.
bool IsSameIid(const AUDCAP_GUID* pIid, const AUDCAP_GUID& iid)
{
    return std::memcmp(pIid, &iid, sizeof(AUDCAP_GUID)) == 0;
}

}  // namespace

// Once the library is being unloaded the three methods touch nothing: the object is left as it is.
int32_t AUDCAP_STDCALL CAud5Api::QueryInterface(const AUDCAP_GUID* pIid, void** ppObject)
{
    const CGatedCall call;
    // Admission is tested first, so a refused call does not read pIid at all. It ends like an
    // unknown interface, with a null object and AUD5_E_NOINTERFACE.
    if (call.IsAdmitted() && (IsSameIid(pIid, IID_IUNKNOWN) || IsSameIid(pIid, IID_IAud5Api))) {
        // This reference belongs to the caller, who has to Release it.
        AddRef();
        *ppObject = static_cast<IAud5Api*>(this);
        return AUD5_S_OK;
    }
    *ppObject = nullptr;
    return AUD5_E_NOINTERFACE;
}

// Takes no instance lock. The caller either holds a reference already or, in Cmn5CreateInstance,
// holds the lock that Release needs, so the count cannot drop to 0 meanwhile.
uint32_t AUDCAP_STDCALL CAud5Api::AddRef()
{
    const CGatedCall call;
    if (!call.IsAdmitted()) {
        return 0;
    }
    return static_cast<uint32_t>(PlatInterlockedIncrement(&m_lRefCount));
}

// Returns the number of references left. A refused call also returns 0, though it has neither
// lowered the count nor deleted the object.
uint32_t AUDCAP_STDCALL CAud5Api::Release()
{
    const CGatedCall call;
    if (!call.IsAdmitted()) {
        return 0;
    }
    // Held from the decrement to the delete. Without it, Cmn5CreateInstance could read the pointer
    // after the count had reached 0 but before it was cleared, and hand out an object about to be
    // freed.
    CMclAutoLock lock(g_Aud5InstanceLock);
    const std::int32_t lCount = PlatInterlockedDecrement(&m_lRefCount);
    if (lCount == 0) {
        // Cleared only when it names this very object, so a different current instance would stay
        // in place.
        if (g_pAud5Instance == this) {
            g_pAud5Instance = nullptr;
        }
        delete this;
    }
    // Uses the local copy, because the member is gone once the object has been deleted.
    return static_cast<uint32_t>(lCount);
}

// ---- Forwarding methods: the object pointer is not used. ----------------------------------

int32_t AUDCAP_STDCALL CAud5Api::GetLastErrorCode(AUD5_ERROR_INFO* pInfo) { return Aud5GetLastErrorCode(pInfo); }

int32_t AUDCAP_STDCALL CAud5Api::QueryInfo(uint32_t dwUnused1, uint32_t dwUnused2, uint32_t dwUnused3)
{
    return Aud5QueryInfo(dwUnused1, dwUnused2, dwUnused3);
}

int32_t AUDCAP_STDCALL CAud5Api::GetSystemInfo(AUD5_SYSTEM_INFO* pInfo) { return Aud5GetSystemInfo(pInfo); }

int32_t AUDCAP_STDCALL CAud5Api::GetBoardInfo(uint32_t dwBoardIndex, const AUD5_BOARD_INFO_DESC* pDesc,
                                              AUD5_BOARD_INFO* pInfo)
{
    return Aud5GetBoardInfo(dwBoardIndex, pDesc, pInfo);
}

int32_t AUDCAP_STDCALL CAud5Api::SetCaptureMethod(uint32_t dwCaptureType, uint32_t dwMethod)
{
    return Aud5SetCaptureMethod(dwCaptureType, dwMethod);
}

// The object holds no callbacks itself. They go into the library-wide pointers, so a call here
// replaces those set through Aud5SetCallback, and the other way round.
int32_t AUDCAP_STDCALL CAud5Api::SetCallback(uint32_t dwCallbackType, AUD5_ONSTART_CALLBACK pfnOnStart,
                                             AUD5_ONCAPTURE_CALLBACK pfnOnCapture, AUD5_ONSTOP_CALLBACK pfnOnStop,
                                             void* pUserData)
{
    return Aud5SetCallback(dwCallbackType, pfnOnStart, pfnOnCapture, pfnOnStop, pUserData);
}

int32_t AUDCAP_STDCALL CAud5Api::QueryData(uint32_t dwUnused1, uint32_t dwUnused2)
{
    return Aud5QueryData(dwUnused1, dwUnused2);
}

int32_t AUDCAP_STDCALL CAud5Api::ReleaseData(uint32_t dwUnused) { return Aud5ReleaseData(dwUnused); }

int32_t AUDCAP_STDCALL CAud5Api::SetEventHandle(uint32_t dwUnused1, uint32_t dwUnused2)
{
    return Aud5SetEventHandle(dwUnused1, dwUnused2);
}

int32_t AUDCAP_STDCALL CAud5Api::GetEventHandle(uint32_t dwEventType, uint32_t* phEvent)
{
    return Aud5GetEventHandle(dwEventType, phEvent);
}

// On a result of 0, a dwResult of 1 in the record means that no buffer was collected. A wrong
// state or event type leaves the record as the caller passed it.
int32_t AUDCAP_STDCALL CAud5Api::GetEventData(uint32_t dwEventType, AUD5_EVENT_DATA* pData)
{
    return Aud5GetEventData(dwEventType, pData);
}

// These four act on the library and not on this object. Release itself calls neither Stop nor
// Endup, so giving back the last reference is no substitute for them.
int32_t AUDCAP_STDCALL CAud5Api::Setup() { return Aud5Setup(); }
int32_t AUDCAP_STDCALL CAud5Api::Endup() { return Aud5Endup(); }
int32_t AUDCAP_STDCALL CAud5Api::Run() { return Aud5Run(); }
int32_t AUDCAP_STDCALL CAud5Api::Stop() { return Aud5Stop(); }

int32_t AUDCAP_STDCALL CAud5Api::ChannelEnable(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwEnable)
{
    return Aud5ChannelEnable(dwBoard, dwChannel, dwEnable);
}

// The three parameters are passed on, but the exported function ignores them.
int32_t AUDCAP_STDCALL CAud5Api::SetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                  uint32_t dwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                  uintptr_t dwParam3)
{
    return Aud5SetAudioProperty(dwBoard, dwChannel, dwCommand, dwValue, dwParam1, dwParam2, dwParam3);
}

int32_t AUDCAP_STDCALL CAud5Api::GetAudioProperty(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                  uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                  uintptr_t dwParam3)
{
    return Aud5GetAudioProperty(dwBoard, dwChannel, dwCommand, pdwValue, dwParam1, dwParam2, dwParam3);
}

int32_t AUDCAP_STDCALL CAud5Api::SetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                uint32_t dwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                uintptr_t dwParam3)
{
    return Aud5SetAudioAdjust(dwBoard, dwChannel, dwCommand, dwValue, dwParam1, dwParam2, dwParam3);
}

int32_t AUDCAP_STDCALL CAud5Api::GetAudioAdjust(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwCommand,
                                                uint32_t* pdwValue, uintptr_t dwParam1, uintptr_t dwParam2,
                                                uintptr_t dwParam3)
{
    return Aud5GetAudioAdjust(dwBoard, dwChannel, dwCommand, pdwValue, dwParam1, dwParam2, dwParam3);
}

// A result of 1 does not mean that each item was accepted; that is told by the dwResult of the
// item.
int32_t AUDCAP_STDCALL CAud5Api::SetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return Aud5SetMultiAudioProperties(dwCount, pCmds);
}

int32_t AUDCAP_STDCALL CAud5Api::GetMultiAudioProperties(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return Aud5GetMultiAudioProperties(dwCount, pCmds);
}

int32_t AUDCAP_STDCALL CAud5Api::SetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return Aud5SetMultiAudioAdjusts(dwCount, pCmds);
}

// The values come back in the array passed in, so it must be writable and dwValue may be
// overwritten.
int32_t AUDCAP_STDCALL CAud5Api::GetMultiAudioAdjusts(uint32_t dwCount, AUD5_AUDIO_COMMAND* pCmds)
{
    return Aud5GetMultiAudioAdjusts(dwCount, pCmds);
}

int32_t AUDCAP_STDCALL CAud5Api::SetNotificationPeriod(uint32_t dwUnused, uint32_t dwInterval)
{
    return Aud5SetNotificationPeriod(dwUnused, dwInterval);
}

int32_t AUDCAP_STDCALL CAud5Api::GetNotificationPeriod(uint32_t dwBoard, uint32_t* pdwInterval)
{
    return Aud5GetNotificationPeriod(dwBoard, pdwInterval);
}

int32_t AUDCAP_STDCALL CAud5Api::ReadUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, uint8_t* pbyData)
{
    return Aud5ReadUserEEPROM(dwBoard, dwAddress, pbyData);
}

int32_t AUDCAP_STDCALL CAud5Api::WriteUserEEPROM(uint32_t dwBoard, uint32_t dwAddress, const uint8_t* pbyData)
{
    return Aud5WriteUserEEPROM(dwBoard, dwAddress, pbyData);
}

// This and the next three methods reach functions that return 1 and do nothing more.
int32_t AUDCAP_STDCALL CAud5Api::SetSpecialIOMode(uint32_t dwUnused1, uint32_t dwUnused2)
{
    return Aud5SetSpecialIOMode(dwUnused1, dwUnused2);
}

int32_t AUDCAP_STDCALL CAud5Api::GetSpecialIOMode(uint32_t dwUnused1, uint32_t dwUnused2)
{
    return Aud5GetSpecialIOMode(dwUnused1, dwUnused2);
}

int32_t AUDCAP_STDCALL CAud5Api::WriteSpecialIOData(uint32_t dwUnused1, uint32_t dwUnused2)
{
    return Aud5WriteSpecialIOData(dwUnused1, dwUnused2);
}

int32_t AUDCAP_STDCALL CAud5Api::ReadSpecialIOData(uint32_t dwUnused1, uint32_t dwUnused2)
{
    return Aud5ReadSpecialIOData(dwUnused1, dwUnused2);
}

// ---- Creation ----------------------------------------------------------------------------

extern "C" AUDCAP_EXPORT int32_t AUDCAP_STDCALL Cmn5CreateInstance(IAud5Api** ppApi)
{
    // A refused call returns 0 and leaves *ppApi unwritten.
    const CGatedCall call;
    if (!call.IsAdmitted()) {
        return 0;
    }
    CAud5Api* pApi = nullptr;
    {
        // Makes the test and the creation one step; otherwise two first callers could each create
        // an object, and one would be lost from the shared pointer.
        CMclAutoLock lock(g_Aud5InstanceLock);
        if (g_pAud5Instance != nullptr) {
            // Counts this caller's reference. A new object gets no such call, so its starting
            // count has to stand for the first caller.
            g_pAud5Instance->AddRef();
        } else {
            // A failed allocation leaves the pointer null; the caller receives null.
            g_pAud5Instance = new (std::nothrow) CAud5Api();
        }
        // Copied while the lock is held, since a Release on another thread may change the shared
        // pointer once it is let go.
        pApi = g_pAud5Instance;
    }
    *ppApi = pApi;
    // Also returned after a failed allocation, so the caller has to test the pointer as well as
    // the result.
    return 1;
}
