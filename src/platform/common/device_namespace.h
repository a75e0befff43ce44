// The in-process device namespace behind audcap/device.h, as the backends' device I/O reaches
// it. Internal to the platform layer.
//
// Names are matched exactly. Opening reserves the registration (a second open is refused with
// 32 until the handle is closed) and calls the driver's Open outside every lock. A handle keeps
// its driver alive, even when the name is unregistered meanwhile; the driver's Close runs once,
// when the handle is closed and the last request in flight on it has returned. Exceptions a
// driver throws are caught here: a throwing Open or Control fails with 31, Close is ignored.
#pragma once

#include <cstdint>

#include "platform/handle_table.h"

// Opens the device registered under pszName. False when no device of that name is registered
// (nothing else happened, the last error is untouched). Otherwise true, with *phDevice the new
// handle or PLAT_INVALID_HANDLE and the last error: 32 already open, the driver's own code
// when its Open refused, 8 when no handle could be made.
bool PlatNamespaceOpen(const char* pszName, PLAT_HANDLE* phDevice);

// PlatDeleteFile of a device name: removes the name from the namespace and never reaches the
// file system, registered or not. 1, or 0 with last error 2 when it is not registered.
int PlatNamespaceDelete(const char* pszName);

// The checks every backend makes before it opens a device: 1 when it may go on; 0 with last
// error 87 for a null or empty name, or 8 when a test has armed an open fault.
int PlatAdmitDeviceOpen(const char* pszName);

// The checks every backend makes before a control request reaches a driver: 1 when it may go
// on; 0 with last error 87 for a null returned-size pointer or a null buffer with a size, or
// 31 (and 0 bytes returned) when a test has armed a request fault.
int PlatAdmitDeviceRequest(std::uint32_t dwIoControlCode, const void* pIn, std::uint32_t dwInSize,
                           const void* pOut, std::uint32_t dwOutSize, std::uint32_t* pdwReturned);

// One control request on a device of the namespace (pDevice of kind PLAT_KIND_DEVICE,
// referenced by the caller). The arguments were checked by the caller. The driver receives a
// word of its own for the returned size, which is passed on cut to dwOutSize. 1, or 0 with
// last error 31 when the driver refused.
int PlatNamespaceControl(CPlatObject* pDevice, std::uint32_t dwIoControlCode, const void* pIn,
                         std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                         std::uint32_t* pdwReturned);

// True for a name of the device form: two slashes or backslashes, a dot, a slash or backslash.
bool PlatIsDeviceName(const char* pszName);

// Removes the registration of that exact name; false when there is none.
bool PlatNamespaceRemove(const char* pszName);
