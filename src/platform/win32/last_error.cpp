// The calling thread's last error code (last_error.h): the system's own, which already uses
// the Windows numbering.
#include "platform/last_error.h"

#include "platform/win32/windows_headers.h"

std::uint32_t PlatGetLastError() { return GetLastError(); }

void PlatSetLastError(std::uint32_t dwError) { SetLastError(dwError); }
