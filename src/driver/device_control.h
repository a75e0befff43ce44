// The one synchronous call into the boards' kernel driver. A request with command code c
// travels as I/O control code AUD_IOCTL(c): device type 0x22, function c, buffered, any access.
#pragma once

#include <cstdint>

#include "platform/handles.h"

// One control request on the device handle. A null pdwReturned is replaced by a local word.
// Returns the system call's result, non-zero for success.
int DeviceControl(PLAT_HANDLE hDriver, std::uint32_t dwIoControlCode, const void* pIn,
                  std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                  std::uint32_t* pdwReturned);
