// System-wide named mutexes, shared by every process on the machine that uses the same name
// and may use the card. Recursive for the owning thread: each wait that takes it is paired
// with one release. When the owner dies (its thread or process ends) without releasing, the
// next waiter takes it and is told so with PLAT_WAIT_ABANDONED_0 instead of
// PLAT_WAIT_OBJECT_0; it is then an ordinary owner. Waits go through PlatWaitForSingleObject
// (a mutex cannot be waited on in a group); the handle closes with PlatCloseHandle, which does
// not release it. The name is outside input: any bytes may appear in it and none of them
// reaches a path of its own.
//
// Nothing another local user can make, hold or write makes a creation or a wait hang, abort
// or report a mutex taken that is not: the lock is one the kernel holds for its holder and
// drops when the holder dies, and what decides ownership lives in process memory.
//
// POSIX backend (posix/named_mutex.cpp, posix/lock_directory.h): a mutex is a pair of objects
// in the lock directory, $AUDCAP_LOCK_DIR or else /dev/shm/audcap, open to the users of the
// directory's group (who may use the card) and to no one else; lock_directory.h says which
// directory is trusted and who makes it. The objects stay in the directory once made. A name
// under which something else is found (another type, a symbolic or a hard link, other
// permissions, an owner outside the caller's groups) is refused with last error 5, by creation
// or by a wait; so is a directory not trusted, and a missing /dev/shm/audcap gives 2. A wait gives up on
// a holder that keeps the mutex for PLAT_NAMED_MUTEX_WAIT_LIMIT_MS (a stopped or hung
// process): a longer or unlimited wait then fails with last error 1460, a shorter one times
// out as asked.
// Windows backend (win32/named_mutex.cpp): the system's named mutexes, open to every user;
// waits last as long as asked.
#pragma once

#include <cstdint>

#include "platform/handles.h"

// A holder of the I2C mutex keeps it for a few driver requests, milliseconds; one that keeps
// it for seconds is stopped or hung, and set-up, gain and EEPROM calls that waited for it this
// long fail rather than hang.
inline constexpr std::uint32_t PLAT_NAMED_MUTEX_WAIT_LIMIT_MS = 5000;

// Creates the mutex (last error 0), or opens it when it exists (last error 183). With
// bInitialOwner the calling thread owns it on return if it created it; an opener does not.
// Blocks only to take a mutex it created for its initial owner from a process that took it in
// the instant after its creation. Returns PLAT_NULL_HANDLE on failure with last error 87 for a
// null or empty name, 206 for a name too long (over 235 bytes, where a byte other than a
// letter, digit, '-' or '_' counts 3), 5 when the mutex found under the name cannot be shared
// with this process, 2 when the lock directory does not exist (POSIX), 8 for want of memory,
// handles or descriptors. Every named mutex of the layer is made here.
PLAT_HANDLE PlatCreateMutex(int bInitialOwner, const char* pszName);

// Releases one level of ownership: 1, or 0 when the calling thread does not own it (last
// error 288) or the handle is not a mutex (6). Never blocks.
int PlatReleaseMutex(PLAT_HANDLE hMutex);

// Where the named mutexes live, for a refusal that tells the user what to do. The Windows
// backend has no directory (PLAT_LOCK_DIR_NONE, nothing else filled in).
enum PLAT_LOCK_DIRECTORY_STATE : std::uint32_t {
    PLAT_LOCK_DIR_NONE = 0,
    PLAT_LOCK_DIR_MISSING = 1,    // not there; szGroup is the group root gives it
    PLAT_LOCK_DIR_UNTRUSTED = 2,  // there, but not a directory the backend trusts
    PLAT_LOCK_DIR_NO_ACCESS = 3,  // trusted, but closed to the caller: not in its group
    PLAT_LOCK_DIR_USABLE = 4,
};

struct PLAT_LOCK_DIRECTORY {
    PLAT_LOCK_DIRECTORY_STATE eState;
    bool bPrivate;      // named by AUDCAP_LOCK_DIR
    char szPath[160];   // cut to fit
    char szGroup[64];   // the directory's group, by name where it has one
};

// Describes the lock directory as it is now; never blocks, never makes anything.
void PlatDescribeLockDirectory(PLAT_LOCK_DIRECTORY* pDirectory);
