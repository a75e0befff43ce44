// The system wait under the Windows backend's events, threads and mutexes: any of several
// system handles, with a time-out that never ends early. Internal to the Windows backend.
#pragma once

#include <cstdint>

#include "platform/win32/windows_headers.h"

// WaitForMultipleObjects (wait-any) on dwCount distinct handles; the result as the system gives
// it. A finite time-out is measured on the performance counter and the wait resumed when the
// system reports it before that much time has passed (its timer ticks are coarse).
DWORD PlatWinWaitAny(DWORD dwCount, const HANDLE* phObjects, DWORD dwMilliseconds);
