// Device I/O (device_io.h) for Windows: a name registered in the in-process device namespace is
// served there; any other name is opened through the system (the boards' kernel driver), and
// requests on it are the system's own control requests.
#include "platform/device_io.h"

#include "platform/common/device_namespace.h"
#include "platform/last_error.h"
#include "platform/win32/system_object.h"

PLAT_HANDLE PlatOpenDevice(const char* pszName)
{
    if (!PlatAdmitDeviceOpen(pszName)) {
        return PLAT_INVALID_HANDLE;
    }
    PLAT_HANDLE hDevice = PLAT_INVALID_HANDLE;
    if (PlatNamespaceOpen(pszName, &hDevice)) {
        return hDevice;
    }
    const HANDLE hSystem = CreateFileA(pszName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hSystem == INVALID_HANDLE_VALUE) {
        return PLAT_INVALID_HANDLE;  // last error set by the system
    }
    hDevice = PlatHandleInsertSystem(PLAT_KIND_DEVICE, hSystem);
    return hDevice != PLAT_NULL_HANDLE ? hDevice : PLAT_INVALID_HANDLE;
}

int PlatDeviceIoControl(PLAT_HANDLE hDevice, std::uint32_t dwIoControlCode, const void* pIn,
                        std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                        std::uint32_t* pdwReturned)
{
    CPlatObjectRef ref = PlatHandleReference(hDevice, PLAT_KIND_DEVICE);
    if (!ref) {
        return 0;
    }
    if (!PlatAdmitDeviceRequest(dwIoControlCode, pIn, dwInSize, pOut, dwOutSize, pdwReturned)) {
        return 0;
    }
    const HANDLE hSystem = PlatSystemHandleOf(ref);
    if (hSystem == nullptr) {
        return PlatNamespaceControl(ref.Get(), dwIoControlCode, pIn, dwInSize, pOut, dwOutSize, pdwReturned);
    }
    DWORD dwReturned = 0;
    const BOOL bDone = DeviceIoControl(hSystem, dwIoControlCode, const_cast<void*>(pIn), dwInSize, pOut,
                                       dwOutSize, &dwReturned, nullptr);
    *pdwReturned = dwReturned < dwOutSize ? dwReturned : dwOutSize;
    return bDone ? 1 : 0;
}

int PlatDeleteFile(const char* pszName)
{
    if (pszName == nullptr || *pszName == '\0') {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (PlatIsDeviceName(pszName)) {
        return PlatNamespaceDelete(pszName);
    }
    return DeleteFileA(pszName) ? 1 : 0;
}
