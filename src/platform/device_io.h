// Device I/O, as the library uses it to reach the boards' kernel driver.
//
// A name is looked up first in the in-process device namespace (audcap/device.h); on Linux
// there is no other kind of device. Opening is exclusive: a device that is open cannot be
// opened again until closed. Control requests are synchronous and may be made on one handle
// from several threads at once; each blocks for as long as the driver takes. A handle keeps
// its driver alive, even when the name is unregistered meanwhile; PlatCloseHandle calls the
// driver's Close once, after the last request in flight has returned. Exceptions a driver
// throws do not pass: Open and Control then fail with 31.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audcap/device.h"
#include "platform/handles.h"

// Opens the device for reading and writing, unshared, existing only. Returns the handle, or
// PLAT_INVALID_HANDLE with the last error: 2 no such device, 32 already open, the code the
// driver's Open refused with, 87 for a null or empty name, 8 for want of memory or handles.
// Every device handle of the layer is made here.
PLAT_HANDLE PlatOpenDevice(const char* pszName);

// One control request. *pdwReturned receives the bytes written to pOut, as the driver reports
// them but never more than dwOutSize. Returns the driver's result, non-zero for success; 0
// with last error 6 for a handle that is not an open device, 87 for a null pdwReturned or a
// null buffer with a non-zero size (the driver is not called then), or 31 when the driver
// refused the request.
int PlatDeviceIoControl(PLAT_HANDLE hDevice, std::uint32_t dwIoControlCode, const void* pIn,
                        std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                        std::uint32_t* pdwReturned);

// Deletes a file. A device name (\\.\NAME, or written with forward slashes) never reaches the
// file system, whether or not it is registered: it only removes the name's registration from
// the device namespace (an open handle keeps its driver). 1 on success, 0 otherwise with last
// error 2 (not registered, no such file), 5 (not allowed), 87 (null or empty name).
int PlatDeleteFile(const char* pszName);

// Registers a driver in the device namespace as audcap::RegisterDevice does (false for an empty
// name, a null driver, a name taken or want of memory). bPrivate marks a driver that reaches
// nothing outside this process, as the virtual card: no other process can open it or share what
// it drives, so what guards a device against other processes is not needed for it.
bool PlatRegisterDevice(const std::string& name, std::shared_ptr<audcap::DeviceDriver> pDriver, bool bPrivate);

// 1 when hDevice is an open device of the namespace registered private; 0 for every other
// handle, kernel devices included.
int PlatIsPrivateDevice(PLAT_HANDLE hDevice);
