// The driver call over the platform's device I/O.
#include "driver/device_control.h"

#include "platform/device_io.h"

// Forwards one request unchanged to the platform's device call and returns its result, lending a
// local byte count when the caller passes none, so the platform never gets null there.
int DeviceControl(PLAT_HANDLE hDriver, std::uint32_t dwIoControlCode, const void* pIn,
                  std::uint32_t dwInSize, void* pOut, std::uint32_t dwOutSize,
                  std::uint32_t* pdwReturned)
{
    std::uint32_t dwLocal = 0;
    return PlatDeviceIoControl(hDriver, dwIoControlCode, pIn, dwInSize, pOut, dwOutSize,
                               pdwReturned != nullptr ? pdwReturned : &dwLocal);
}
