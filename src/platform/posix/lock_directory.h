// The directory of the named mutexes' lock objects, and the safe opening of the objects in it
// (named_mutex.cpp). Nothing here trusts what it finds: the directory and every object are
// opened without following links and kept only when their type, owner and mode are the ones
// this layer makes; anything else is refused with last error 5.
//
// Directory: $AUDCAP_LOCK_DIR when set and not empty (read once, by the first named mutex of
// the process, and ignored in a set-user-id or set-group-id process), else /dev/shm/audcap. A
// tmpfs, so lock objects go with a reboot. When it is missing the first user makes it, owned
// by that user and group, mode 3770: set-group-id so that every object in it takes the
// directory's group, sticky so that no user removes another's objects. An administrator who
// wants several users to share the card makes it at boot, owned by root and the card users'
// group, mode 3770 (tmpfiles.d: "d /dev/shm/audcap 3770 root audio -"); that also keeps other
// local users from making it first. It is used when it is a real directory that others may
// not write, owned by root or the caller, or of a group the caller is in.
//
// Objects: mode 0660 whatever the umask, so exactly the directory group's users (and root)
// may open them. A new object is made under a temporary name, given its mode and then linked
// under its own name, so no process ever sees it half made. An existing one is kept when it
// has the expected type, mode 0660 and an owner that is root, the caller, or a user of one of
// the caller's groups (the object's group).
#pragma once

#include <sys/stat.h>

#include <cstdint>

// The lock directory, opened (O_DIRECTORY, not followed if a link) and checked; made when
// missing. A descriptor, or -1 with *pdwError set (5 refused, 206 path too long, 8 no
// descriptor or memory).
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
// checks that it is still the object that PlatOpenLockObject found; -1 with *pdwError set
// otherwise.
int PlatReopenLockObject(int nDirFd, const char* pszName, const PLAT_LOCK_OBJECT_ID& id, bool bReadOnly,
                         std::uint32_t* pdwError);

// The layer's error code for an errno of the calls above.
std::uint32_t PlatLockErrorOfErrno(int nError);
