// Device I/O (device_io.h) for Linux, where every device is one of the in-process device
// namespace; file deletion for other names is unlink.
#include "platform/device_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/common/device_namespace.h"
#include "platform/last_error.h"
#include "platform/posix/handle_pin.h"

namespace {

// Folds errno values into the layer's codes: a path whose parent is a plain file (ENOTDIR) counts
// as not found, and unlinking a directory, which Linux answers with EISDIR, as access denied.
std::uint32_t ErrorOfUnlink(int nError)
{
    switch (nError) {
    case ENOENT:
    case ENOTDIR:
        return PLAT_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
        return PLAT_ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return PLAT_ERROR_FILENAME_EXCED_RANGE;
    default:
        return PLAT_ERROR_GEN_FAILURE;
    }
}

}  // namespace

PLAT_HANDLE PlatOpenDevice(const char* pszName)
{
    if (!PlatAdmitDeviceOpen(pszName)) {
        return PLAT_INVALID_HANDLE;
    }
    PLAT_HANDLE hDevice = PLAT_INVALID_HANDLE;
    // Only a false return sets the error here; after a true one, the handle and last error the
    // namespace left go to the caller as they are.
    if (!PlatNamespaceOpen(pszName, &hDevice)) {
        PlatSetLastError(PLAT_ERROR_FILE_NOT_FOUND);
    }
    return hDevice;
}

int PlatDeviceIoControl(PLAT_HANDLE hDevice, std::uint32_t dwIoControlCode, const void* pIn,
                        std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                        std::uint32_t* pdwReturned)
{
    // Held until return, so a concurrent close cannot destroy the device mid-request; the last pin
    // then drops the table's reference. A closed handle fails with 6 before the arguments are
    // examined.
    const CPlatHandlePin pin = PlatHandlePin(hDevice, PLAT_KIND_DEVICE);
    if (!pin) {
        return 0;
    }
    if (!PlatAdmitDeviceRequest(dwIoControlCode, pIn, dwInSize, pOut, dwOutSize, pdwReturned)) {
        return 0;
    }
    return PlatNamespaceControl(pin.Get(), dwIoControlCode, pIn, dwInSize, pOut, dwOutSize, pdwReturned);
}

int PlatDeleteFile(const char* pszName)
{
    if (pszName == nullptr || *pszName == '\0') {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Checked before unlink, so a device name never reaches the file system.
    if (PlatIsDeviceName(pszName)) {
        return PlatNamespaceDelete(pszName);
    }
    if (unlink(pszName) != 0) {
        PlatSetLastError(ErrorOfUnlink(errno));
        return 0;
    }
    return 1;
}
