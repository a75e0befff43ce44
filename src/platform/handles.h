// Kernel object handles of the platform layer.
//
// Handles are 32-bit values because they travel inside 32-bit record fields (the event
// registration block, the event-handle reply). Every object the layer creates (event, thread,
// named mutex, opened device) is reached through one; the process-wide table that issues them
// can report how many are live, so tests can prove that nothing leaks.
#pragma once

#include <cstdint>

using PLAT_HANDLE = std::uint32_t;

inline constexpr PLAT_HANDLE PLAT_NULL_HANDLE = 0;               // no object
inline constexpr PLAT_HANDLE PLAT_INVALID_HANDLE = 0xFFFFFFFFu;  // the closed kernel device

// Handle values are never 0 or 0xFFFFFFFF, and a closed handle's value is not issued again
// until some billions of handles later: a stale handle fails with last error 6 instead of
// reaching a new object. (On Windows this holds for the in-process device handles; the system
// reuses the values of its own objects as it sees fit.) At most 4096 handles are open at once;
// a creation beyond that fails with last error 8. (On POSIX the slot of an event's or thread's
// first handle counts until the object is gone, also once that handle is closed: while the
// thread still runs, or another handle names the event.)
//
// Closes any handle the layer issued. Returns 1, or 0 (last error 6) for a null, unknown or
// already closed handle. Calls that other threads are making with the handle complete on the
// object, which goes when the last of them returns. Safe from any thread; it blocks only:
// - for a device, to call the driver's Close (when no request is in flight; otherwise the
//   last request to return calls it);
// - for the last handle of a thread that has ended, while the thread finishes exiting.
// Closing a thread handle does not end the thread; closing a mutex handle does not release it.
int PlatCloseHandle(PLAT_HANDLE hObject);

// Number of handles currently open in this process (all kinds). Never blocks.
std::uint32_t PlatLiveHandleCount();
