// The in-process device namespace: audcap/device.h for drivers and applications, and
// device_namespace.h for the backends' device I/O.
#include "platform/common/device_namespace.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "audcap/device.h"
#include "platform/events.h"
#include "platform/common/fault_injection.h"
#include "platform/device_io.h"
#include "platform/last_error.h"

namespace {

// One registration. The driver pointer and the private flag are fixed at registration;
// m_bOpen is guarded by NamespaceLock().
struct CDeviceEntry {
    CDeviceEntry(std::shared_ptr<audcap::DeviceDriver> pDriver, bool bPrivate)
        : m_pDriver(std::move(pDriver)), m_bPrivate(bPrivate)
    {
    }

    const std::shared_ptr<audcap::DeviceDriver> m_pDriver;
    const bool m_bPrivate;
    bool m_bOpen = false;
};

using CDeviceMap = std::map<std::string, std::shared_ptr<CDeviceEntry>, std::less<>>;

// The map is made on first registration and kept to the end of the process, so that drivers
// can be registered and devices closed from static constructors and destructors. The lock is
// made on first use and never destroyed, for the same reason (std::mutex cannot be
// constant-initialised with MinGW's threads).
std::mutex& NamespaceLock()
{
    static std::mutex* const s_pLock = new std::mutex();
    return *s_pLock;
}
constinit CDeviceMap* g_pDevices = nullptr;

void ReleaseRegistration(CDeviceEntry& entry)
{
    std::lock_guard<std::mutex> lock(NamespaceLock());
    entry.m_bOpen = false;
}

class CPlatDevice final : public CPlatObject {
public:
    explicit CPlatDevice(std::shared_ptr<CDeviceEntry> pEntry)
        : CPlatObject(PLAT_KIND_DEVICE), m_pEntry(std::move(pEntry))
    {
    }

    audcap::DeviceDriver& Driver() const { return *m_pEntry->m_pDriver; }
    bool IsPrivate() const { return m_pEntry->m_bPrivate; }

private:
    ~CPlatDevice() override = default;

    // The handle is closed and no request is in flight: the driver's Close, then the name is
    // free to be opened again.
    void OnLastRelease() override
    {
        try {
            Driver().Close();
        } catch (...) {
            // A driver's failure to close changes nothing for the caller.
        }
        ReleaseRegistration(*m_pEntry);
        delete this;
    }

    const std::shared_ptr<CDeviceEntry> m_pEntry;
};

}  // namespace

bool PlatNamespaceOpen(const char* pszName, PLAT_HANDLE* phDevice)
{
    std::shared_ptr<CDeviceEntry> pEntry;
    {
        std::lock_guard<std::mutex> lock(NamespaceLock());
        if (g_pDevices == nullptr) {
            return false;
        }
        const auto it = g_pDevices->find(std::string_view(pszName));
        if (it == g_pDevices->end()) {
            return false;
        }
        pEntry = it->second;
        if (pEntry->m_bOpen) {
            *phDevice = PLAT_INVALID_HANDLE;
            PlatSetLastError(PLAT_ERROR_SHARING_VIOLATION);
            return true;
        }
        pEntry->m_bOpen = true;
    }
    std::uint32_t dwRefusal = PLAT_ERROR_GEN_FAILURE;
    try {
        dwRefusal = pEntry->m_pDriver->Open();
    } catch (...) {
        dwRefusal = PLAT_ERROR_GEN_FAILURE;
    }
    if (dwRefusal != 0) {
        ReleaseRegistration(*pEntry);
        *phDevice = PLAT_INVALID_HANDLE;
        PlatSetLastError(dwRefusal);
        return true;
    }
    // Every device handle of the layer is made here.
    CPlatDevice* pDevice = new (std::nothrow) CPlatDevice(pEntry);
    if (pDevice == nullptr) {
        try {
            pEntry->m_pDriver->Close();
        } catch (...) {
        }
        ReleaseRegistration(*pEntry);
        *phDevice = PLAT_INVALID_HANDLE;
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    const PLAT_HANDLE hDevice = PlatHandleInsert(pDevice);
    if (hDevice == PLAT_NULL_HANDLE) {
        pDevice->Release();  // closes the driver again
        *phDevice = PLAT_INVALID_HANDLE;
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    *phDevice = hDevice;
    return true;
}

int PlatNamespaceControl(CPlatObject* pDevice, std::uint32_t dwIoControlCode, const void* pIn,
                         std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                         std::uint32_t* pdwReturned)
{
    std::uint32_t dwReturned = 0;
    bool bDone = false;
    try {
        bDone = static_cast<CPlatDevice*>(pDevice)->Driver().Control(dwIoControlCode, pIn, dwInSize, pOut,
                                                                     dwOutSize, &dwReturned);
    } catch (...) {
        bDone = false;
    }
    // A driver cannot claim to have written more than the caller's buffer holds.
    *pdwReturned = dwReturned < dwOutSize ? dwReturned : dwOutSize;
    if (!bDone) {
        PlatSetLastError(PLAT_ERROR_GEN_FAILURE);
        return 0;
    }
    return 1;
}

bool PlatIsDeviceName(const char* pszName)
{
    const auto IsSlash = [](char c) { return c == '\\' || c == '/'; };
    return pszName != nullptr && IsSlash(pszName[0]) && IsSlash(pszName[1]) && pszName[2] == '.' &&
           IsSlash(pszName[3]);
}

namespace {

bool RemoveRegistration(std::string_view name)
{
    std::shared_ptr<CDeviceEntry> pEntry;  // dropped (maybe the driver with it) outside the lock
    std::lock_guard<std::mutex> lock(NamespaceLock());
    if (g_pDevices == nullptr) {
        return false;
    }
    const auto it = g_pDevices->find(name);
    if (it == g_pDevices->end()) {
        return false;
    }
    pEntry = std::move(it->second);
    g_pDevices->erase(it);
    return true;
}

}  // namespace

bool PlatNamespaceRemove(const char* pszName) { return RemoveRegistration(pszName); }

bool PlatRegisterDevice(const std::string& name, std::shared_ptr<audcap::DeviceDriver> pDriver, bool bPrivate)
{
    if (name.empty() || !pDriver) {
        return false;
    }
    try {
        auto pEntry = std::make_shared<CDeviceEntry>(std::move(pDriver), bPrivate);
        std::lock_guard<std::mutex> lock(NamespaceLock());
        if (g_pDevices == nullptr) {
            g_pDevices = new CDeviceMap();
        }
        return g_pDevices->emplace(name, std::move(pEntry)).second;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int PlatIsPrivateDevice(PLAT_HANDLE hDevice)
{
    const CPlatObjectRef ref = PlatHandleReference(hDevice, PLAT_KIND_DEVICE);
    const auto* pDevice = ref ? dynamic_cast<const CPlatDevice*>(ref.Get()) : nullptr;
    return pDevice != nullptr && pDevice->IsPrivate() ? 1 : 0;
}

namespace audcap {

bool RegisterDevice(const std::string& name, std::shared_ptr<DeviceDriver> driver)
{
    return PlatRegisterDevice(name, std::move(driver), false);
}

bool UnregisterDevice(const std::string& name) { return RemoveRegistration(name); }

bool SignalEvent(Handle event)
{
    // The reference keeps the object, and so the handle's value, while the event is set.
    const CPlatObjectRef ref = PlatHandleReference(event, PLAT_KIND_EVENT);
    return ref && ref.Get()->IsDriverSignalAllowed() && PlatSetEvent(event) != 0;
}

std::uint32_t WaitEvent(Handle event, std::uint32_t timeoutMs)
{
    if (!PlatHandleReference(event, PLAT_KIND_EVENT)) {
        return PLAT_WAIT_FAILED;
    }
    return PlatWaitForSingleObject(event, timeoutMs);
}

}  // namespace audcap

int PlatAllowDriverSignal(PLAT_HANDLE hEvent, int bAllowed)
{
    const CPlatObjectRef ref = PlatHandleReference(hEvent, PLAT_KIND_EVENT);
    if (!ref) {
        return 0;
    }
    ref.Get()->AllowDriverSignal(bAllowed != 0);
    return 1;
}

int PlatAdmitDeviceOpen(const char* pszName)
{
    if (pszName == nullptr || *pszName == '\0') {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (PlatFaultHit(PLAT_FAULT_OPEN)) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return 1;
}

int PlatAdmitDeviceRequest(std::uint32_t dwIoControlCode, const void* pIn, std::uint32_t dwInSize,
                           const void* pOut, std::uint32_t dwOutSize, std::uint32_t* pdwReturned)
{
    if (pdwReturned == nullptr || (pIn == nullptr && dwInSize != 0) || (pOut == nullptr && dwOutSize != 0)) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (PlatFaultHit(PLAT_FAULT_REQUEST, dwIoControlCode)) {
        *pdwReturned = 0;
        PlatSetLastError(PLAT_ERROR_GEN_FAILURE);
        return 0;
    }
    return 1;
}

int PlatNamespaceDelete(const char* pszName)
{
    if (!PlatNamespaceRemove(pszName)) {
        PlatSetLastError(PLAT_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return 1;
}
