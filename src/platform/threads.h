// Threads.
//
// A thread runs one function with one argument; the value it returns is its exit code. Its
// handle is waitable (signalled once the function has returned, and for good) and must be
// closed. Closing it never ends the thread and never leaves it unreaped: when the last handle
// goes while the thread still runs, the thread is detached as it ends and its resources go
// back to the system when it exits; when the thread had ended already, the close joins it.
// A thread whose handle was closed must not outlive the code it runs (for example a module
// that is unloaded): its owner ends it before, through an event and a join.
#pragma once

#include <cstdint>

#include "platform/handles.h"

using PLAT_THREAD_PROC = std::uint32_t (*)(void* pArgument);

// Starts the thread at once, with default settings. Returns its handle, or PLAT_NULL_HANDLE when
// no thread could be created, with last error 87 (null pfnProc), 8 (no memory, no handle, or
// the system's thread limit) or 31; then pfnProc never runs. Every thread of the layer starts
// here. Does not wait for the thread to run.
PLAT_HANDLE PlatCreateThread(PLAT_THREAD_PROC pfnProc, void* pArgument);

// Blocks until the thread has ended and reaps it (joins); 1 with *pdwExitCode set when the
// pointer is not null. May be called again, and from several threads at once: each gets the
// exit code. 0 with last error 6 for a handle that is not a thread, or 87 when called from the
// thread itself. The handle stays open until closed.
int PlatJoinThread(PLAT_HANDLE hThread, std::uint32_t* pdwExitCode);

// The calling thread's id in this process (never 0, distinct among live threads).
std::uint32_t PlatCurrentThreadId();
