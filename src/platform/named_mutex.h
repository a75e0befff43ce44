// System-wide named mutexes, shared by every process on the machine that uses the same name,
// open to every local user of the card whatever the creator's umask. Recursive for the owning
// thread: each wait that takes it is paired with one release. When the owner dies (its thread
// or process ends) without releasing, the next waiter takes it and is told so with
// PLAT_WAIT_ABANDONED_0 instead of PLAT_WAIT_OBJECT_0; it is then an ordinary owner.
// Waits go through PlatWaitForSingleObject (blocking up to the time-out; a mutex cannot be
// waited on in a group); the handle closes with PlatCloseHandle, which does not release it.
// The name is outside input: any bytes may appear in it and none of them reaches a file path.
// A mutex exists while some process has it open; the last close anywhere removes it. One left
// by processes that all died without closing it stays, and its next taker is told that it
// was abandoned.
#pragma once

#include "platform/handles.h"

// Creates the mutex (last error 0), or opens it when it exists (last error 183). With
// bInitialOwner the calling thread owns it on return if it created it; an opener does not.
// Blocks only while another process is creating or removing the same name. Returns
// PLAT_NULL_HANDLE on failure with last error 87 for a null or empty name, 206 for a name
// too long (over 235 bytes, where a byte other than a letter, digit, '-' or '_' counts 3), 5 when
// the existing mutex cannot be shared with this process, 8 for want of memory or handles.
// Every named mutex of the layer is made here.
PLAT_HANDLE PlatCreateMutex(int bInitialOwner, const char* pszName);

// Releases one level of ownership: 1, or 0 when the calling thread does not own it (last
// error 288) or the handle is not a mutex (6). Never blocks.
int PlatReleaseMutex(PLAT_HANDLE hMutex);
