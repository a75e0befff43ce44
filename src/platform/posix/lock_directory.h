// The directory of the named mutexes' lock objects, and the safe opening of the objects in it
// (named_mutex.cpp). Nothing here trusts what it finds: the directory and every object are
// opened without following links and kept only when they pass the rule below; anything else is
// refused with last error 5.
//
// Directory: $AUDCAP_LOCK_DIR when set and not empty (read once, by the first named mutex of
// the process, and ignored in a set-user-id or set-group-id process), a directory of the
// caller's own; else /dev/shm/audcap, the directory the card's users share. A tmpfs, so lock
// objects go with a reboot.
//
// THE TRUST RULE. Whoever may write in the directory, or rename it, can break the exclusion
// (replace an object while it is held, link two names to one object), and whoever owns it can
// open it to anyone. So a directory is used only when it is
//   - a real directory, opened without following a link;
//   - owned by root, or, for $AUDCAP_LOCK_DIR only, by the caller (a private directory; a
//     user who shares a group with the caller is not trusted);
//   - not writable by others, and sticky when writable by its group, so that no user of the
//     group removes or replaces another's objects.
// The shared directory is made by root only, never by the library: the installed tmpfiles.d
// entry makes it at boot ("d /dev/shm/audcap 3770 root audio -"), and the install step
// (scripts/lock-directory) makes it now. A user who made it first would own it, and could
// lock the group out or take the mutexes from under it. A missing $AUDCAP_LOCK_DIR is made
// by the caller, mode 0700.
//
// Objects: mode 0660 whatever the umask, so exactly the directory group's users (and root)
// may open them. A new object is made under a temporary name, given its mode and then renamed
// to its own name without replacing anything, so no process ever sees it half made. An
// existing one is kept when it has the expected type, mode 0660, exactly one link (a hard
// link would make two names one lock, or carry in an object from elsewhere) and an owner that
// is root, the caller, or a user of one of the caller's groups (the object's group).
#pragma once

#include <sys/stat.h>

#include <cstdint>

// The lock directory, opened (O_DIRECTORY, not followed if a link) and checked; made when it
// is a missing $AUDCAP_LOCK_DIR. A descriptor, or -1 with *pdwError set (5 refused, 2 missing,
// 206 path too long, 8 no descriptor or memory).
int PlatOpenLockDirectory(std::uint32_t* pdwError);

// Which object a descriptor of the directory refers to.
struct PLAT_LOCK_OBJECT_ID {
    dev_t nDevice;
    ino_t nInode;
};

// Opens the object pszName of the directory nDirFd, of type S_IFIFO or S_IFREG (nType), read
// only with bReadOnly, else read and write; with O_NONBLOCK, so that no kind of object can make
// the open wait. Makes it when it does not exist; *pbExisted tells which, and *pId (unless
// null) which object it is. A descriptor, or -1 with *pdwError set.
int PlatOpenLockObject(int nDirFd, const char* pszName, mode_t nType, bool bReadOnly, bool* pbExisted,
                       PLAT_LOCK_OBJECT_ID* pId, std::uint32_t* pdwError);

// Opens the existing object pszName again (read and write, or read only with bReadOnly) and
// checks that it is still the object that PlatOpenLockObject found, with one link; -1 with
// *pdwError set otherwise.
int PlatReopenLockObject(int nDirFd, const char* pszName, const PLAT_LOCK_OBJECT_ID& id, bool bReadOnly,
                         std::uint32_t* pdwError);

// The layer's error code for an errno of the calls above.
std::uint32_t PlatLockErrorOfErrno(int nError);
