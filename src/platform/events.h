// Events and waits.
//
// Semantics follow the kernel events the library was designed for:
// - A manual-reset event stays signalled until reset and releases every waiter.
// - An auto-reset event releases exactly one waiter per set; the wait that reports it consumes
//   that signal. Setting an already signalled auto-reset event changes nothing.
// - A wait on several handles reports the LOWEST signalled index and consumes nothing but the
//   signal it reports. A signal that arrives while the waiter sleeps is handed to it directly
//   (no polling, no sleep loop); one that races with the time-out is still reported.
// - Thread handles are waitable: signalled (like a manual-reset event) once the thread ended.
// - A named mutex handle may be waited on alone (PlatWaitForSingleObject), not in a group.
// - Waiters released by one auto-reset event are served in the order they began to wait.
// - A handle closed while another thread waits on it leaves that wait intact.
// Time-outs run on a monotonic clock and never end a wait early; PLAT_INFINITE waits without
// limit; 0 only looks. Every service here is safe to call from any thread at any time,
// allocates nothing on the heap once the objects exist, and fails cleanly (never crashes,
// never hangs) on null, closed or wrong-kind handles. Only the waits block; set and reset take
// at most a short lock of the object's own. Sets, resets and waits on different objects never
// wait for one another.
#pragma once

#include <cstdint>

#include "platform/handles.h"

inline constexpr std::uint32_t PLAT_INFINITE = 0xFFFFFFFFu;
inline constexpr std::uint32_t PLAT_WAIT_OBJECT_0 = 0x000;
inline constexpr std::uint32_t PLAT_WAIT_ABANDONED_0 = 0x080;  // a mutex whose holder died
inline constexpr std::uint32_t PLAT_WAIT_TIMEOUT = 0x102;
inline constexpr std::uint32_t PLAT_WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr std::uint32_t PLAT_MAXIMUM_WAIT_OBJECTS = 64;

// Creates an event. With a non-empty name, opens the event of that name in this process if it
// exists (a new handle to it, keeping its reset type and state; last error 183) or creates it
// (last error 0). Names are matched exactly and are separate from mutex names; an event's name
// goes with its last handle. An unnamed event leaves the last error as it was. Returns the
// handle, or PLAT_NULL_HANDLE with last error 8 (no memory or no handle). Every event of the
// layer is made here.
PLAT_HANDLE PlatCreateEvent(int bManualReset, int bInitialState, const char* pszName);

// 1 on success, 0 for a handle that is not an event (last error 6).
int PlatSetEvent(PLAT_HANDLE hEvent);
int PlatResetEvent(PLAT_HANDLE hEvent);

// Hands the event to a driver to signal (bAllowed 1) or takes it back (0): audcap::SignalEvent,
// which in-process drivers call, sets only an event handed over this way, so that a driver
// cannot reach the library's own events. The flag goes with the event, not its handle value.
// 1 on success, 0 for a handle that is not an event (last error 6).
int PlatAllowDriverSignal(PLAT_HANDLE hEvent, int bAllowed);

// Waits for one event, thread or named mutex: PLAT_WAIT_OBJECT_0, PLAT_WAIT_ABANDONED_0
// (mutex only), PLAT_WAIT_TIMEOUT, or PLAT_WAIT_FAILED with last error 6 for a handle that is
// none of these, 31 for a mutex left unusable.
std::uint32_t PlatWaitForSingleObject(PLAT_HANDLE hObject, std::uint32_t dwMilliseconds);

// Waits until ANY of dwCount (1 to 64) events or threads is signalled: PLAT_WAIT_OBJECT_0 + i
// for the lowest signalled index i (a handle given twice counts at its lower index),
// PLAT_WAIT_TIMEOUT, or PLAT_WAIT_FAILED with last error 87 for a count of 0 or more than 64
// or a null array, 6 for a handle that is not an event or thread, 50 for a mutex handle.
std::uint32_t PlatWaitForMultipleObjects(std::uint32_t dwCount, const PLAT_HANDLE* phObjects,
                                         std::uint32_t dwMilliseconds);
