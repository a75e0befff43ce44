// The lock directory and the checked opening of its objects (lock_directory.h).
#include "platform/posix/lock_directory.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/last_error.h"
#include "platform/named_mutex.h"

namespace {

constexpr char DEFAULT_DIRECTORY[] = "/dev/shm/audcap";
// The group the installed tmpfiles.d entry gives the shared directory.
constexpr char DEFAULT_GROUP[] = "audio";
constexpr mode_t PRIVATE_DIRECTORY_MODE = 0700;
constexpr mode_t OBJECT_MODE = 0660;
// Opening gives up when the object vanishes again and again between the tries.
constexpr int OPEN_ATTEMPTS = 8;

// Read once: the directory every named mutex of the process uses. Empty when the variable
// names a path too long for it.
struct LOCK_DIRECTORY_PATH {
    char szPath[PATH_MAX];
    bool bTooLong;
    bool bPrivate;  // named by AUDCAP_LOCK_DIR
};

const LOCK_DIRECTORY_PATH& DirectoryPath()
{
    static const LOCK_DIRECTORY_PATH s_Path = [] {
        LOCK_DIRECTORY_PATH path{};
        const char* pszDir = secure_getenv("AUDCAP_LOCK_DIR");
        path.bPrivate = pszDir != nullptr && *pszDir != '\0';
        if (!path.bPrivate) {
            pszDir = DEFAULT_DIRECTORY;
        }
        const int nLength = std::snprintf(path.szPath, sizeof(path.szPath), "%s", pszDir);
        path.bTooLong = nLength < 0 || static_cast<std::size_t>(nLength) >= sizeof(path.szPath);
        return path;
    }();
    return s_Path;
}

// True when the calling process is in group gid (effective or supplementary).
bool IsCallersGroup(gid_t gid)
{
    if (gid == getegid()) {
        return true;
    }
    const int nGroups = getgroups(0, nullptr);
    if (nGroups <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(nGroups));
    const int nGot = getgroups(nGroups, groups.data());
    for (int i = 0; i < nGot; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
}

// Owned by root, by the caller, or shared through one of the caller's groups.
bool IsTrustedOwner(const struct stat& st)
{
    return st.st_uid == 0 || st.st_uid == geteuid() || IsCallersGroup(st.st_gid);
}

// The trust rule of lock_directory.h.
bool IsTrustedDirectory(const struct stat& st, bool bPrivate)
{
    const bool bOwner = st.st_uid == 0 || (bPrivate && st.st_uid == geteuid());
    const bool bGroupWritable = (st.st_mode & S_IWGRP) != 0;
    return S_ISDIR(st.st_mode) && bOwner && (st.st_mode & S_IWOTH) == 0 &&
           (!bGroupWritable || (st.st_mode & S_ISVTX) != 0);
}

bool IsUsableObject(const struct stat& st, mode_t nType)
{
    return (st.st_mode & S_IFMT) == nType && (st.st_mode & 07777) == OBJECT_MODE && st.st_nlink == 1 &&
           IsTrustedOwner(st);
}

// 0, or the error code: the object behind nFd is not one this layer made.
std::uint32_t CheckObject(int nFd, mode_t nType, PLAT_LOCK_OBJECT_ID* pId)
{
    struct stat st {};
    if (fstat(nFd, &st) != 0) {
        return PlatLockErrorOfErrno(errno);
    }
    if (pId != nullptr) {
        *pId = {st.st_dev, st.st_ino};
    }
    return IsUsableObject(st, nType) ? PLAT_ERROR_SUCCESS : PLAT_ERROR_ACCESS_DENIED;
}

int OpenAt(int nDirFd, const char* pszName, bool bReadOnly)
{
    int nFd = -1;
    do {
        nFd = openat(nDirFd, pszName, (bReadOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (nFd < 0 && errno == EINTR);
    return nFd;
}

// Makes the object under the temporary name, mode 0600 until it is given its own.
int MakeTemporary(int nDirFd, const char* pszTempName, mode_t nType)
{
    if (nType == S_IFIFO) {
        return mkfifoat(nDirFd, pszTempName, 0600);
    }
    const int nFd = openat(nDirFd, pszTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0) {
        return -1;
    }
    return close(nFd);
}

// Gives the temporary object its own name, unless another process gave one first (EEXIST).
// Renamed, so that the object never has two links that an opener would refuse; linked and the
// temporary name left to the caller only where the file system cannot rename without replacing.
int NameObject(int nDirFd, const char* pszTempName, const char* pszName)
{
    if (renameat2(nDirFd, pszTempName, nDirFd, pszName, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    return linkat(nDirFd, pszTempName, nDirFd, pszName, 0);
}

// Makes the object and names it. The descriptor of the new object; -1 with errno EEXIST when
// another process named one first, or with another errno on failure.
int MakeObject(int nDirFd, const char* pszName, mode_t nType, bool bReadOnly)
{
    char szTemp[NAME_MAX + 1];
    const int nLength = std::snprintf(szTemp, sizeof(szTemp), "%s.new%ld", pszName, static_cast<long>(getpid()));
    if (nLength < 0 || static_cast<std::size_t>(nLength) >= sizeof(szTemp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // One a dead process of the same id left behind.
    if (unlinkat(nDirFd, szTemp, 0) != 0 && errno != ENOENT) {
        return -1;
    }
    if (MakeTemporary(nDirFd, szTemp, nType) != 0) {
        return -1;
    }
    int nFd = OpenAt(nDirFd, szTemp, bReadOnly);
    int nError = errno;
    if (nFd >= 0 && (fchmod(nFd, OBJECT_MODE) != 0 || NameObject(nDirFd, szTemp, pszName) != 0)) {
        nError = errno;
        close(nFd);
        nFd = -1;
    }
    // The temporary name goes whatever happened (after a rename it is gone: ENOENT). Should even
    // that fail, a new object under its own name is whole all the same (the temporary name is
    // litter that a later make by the same process id removes), and a lost race reports this
    // failure rather than try again.
    if (unlinkat(nDirFd, szTemp, 0) != 0 && errno != ENOENT && nFd < 0 && nError == EEXIST) {
        nError = errno;
    }
    errno = nError;
    return nFd;
}

// A text cut to fit its field, for a message.
template <std::size_t N>
void CopyCut(char (&szField)[N], const char* pszText)
{
    const std::size_t n = std::min(std::strlen(pszText), N - 1);
    std::memcpy(szField, pszText, n);
    szField[n] = '\0';
}

}  // namespace

std::uint32_t PlatLockErrorOfErrno(int nError)
{
    switch (nError) {
    case EACCES:
    case EPERM:
    case ELOOP:   // a symbolic link under the name
    case EISDIR:  // a directory where a file belongs
    case ENOTDIR:
    case ENXIO:   // a socket or a device node
    case ENODEV:
    case EROFS:
        return PLAT_ERROR_ACCESS_DENIED;
    case ENOENT:
        return PLAT_ERROR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
        return PLAT_ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
        return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    default:
        return PLAT_ERROR_GEN_FAILURE;
    }
}

int PlatOpenLockDirectory(std::uint32_t* pdwError)
{
    const LOCK_DIRECTORY_PATH& path = DirectoryPath();
    if (path.bTooLong) {
        *pdwError = PLAT_ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    // Only a private directory is made here; the shared one is root's to make.
    if (path.bPrivate && mkdir(path.szPath, PRIVATE_DIRECTORY_MODE) != 0 && errno != EEXIST) {
        *pdwError = PlatLockErrorOfErrno(errno);
        return -1;
    }
    const int nFd = open(path.szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0) {
        *pdwError = PlatLockErrorOfErrno(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(nFd, &st) != 0) {
        *pdwError = PlatLockErrorOfErrno(errno);
        close(nFd);
        return -1;
    }
    if (!IsTrustedDirectory(st, path.bPrivate)) {
        *pdwError = PLAT_ERROR_ACCESS_DENIED;
        close(nFd);
        return -1;
    }
    return nFd;
}

int PlatOpenLockObject(int nDirFd, const char* pszName, mode_t nType, bool bReadOnly, bool* pbExisted,
                       PLAT_LOCK_OBJECT_ID* pId, std::uint32_t* pdwError)
{
    for (int nAttempt = 0; nAttempt < OPEN_ATTEMPTS; ++nAttempt) {
        bool bExisted = true;
        int nFd = OpenAt(nDirFd, pszName, bReadOnly);
        if (nFd < 0 && errno == ENOENT) {
            bExisted = false;
            nFd = MakeObject(nDirFd, pszName, nType, bReadOnly);
            if (nFd < 0 && errno == EEXIST) {
                continue;  // another process made it first: open that one
            }
        }
        if (nFd < 0) {
            *pdwError = PlatLockErrorOfErrno(errno);
            return -1;
        }
        const std::uint32_t dwError = CheckObject(nFd, nType, pId);
        if (dwError != PLAT_ERROR_SUCCESS) {
            close(nFd);
            *pdwError = dwError;
            return -1;
        }
        *pbExisted = bExisted;
        return nFd;
    }
    *pdwError = PLAT_ERROR_GEN_FAILURE;
    return -1;
}

int PlatReopenLockObject(int nDirFd, const char* pszName, const PLAT_LOCK_OBJECT_ID& id, bool bReadOnly,
                         std::uint32_t* pdwError)
{
    const int nFd = OpenAt(nDirFd, pszName, bReadOnly);
    if (nFd < 0) {
        *pdwError = PlatLockErrorOfErrno(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(nFd, &st) != 0) {
        *pdwError = PlatLockErrorOfErrno(errno);
        close(nFd);
        return -1;
    }
    // Replaced under the name since it was opened, or linked under another name since.
    if (st.st_dev != id.nDevice || st.st_ino != id.nInode || st.st_nlink != 1) {
        *pdwError = PLAT_ERROR_ACCESS_DENIED;
        close(nFd);
        return -1;
    }
    return nFd;
}

void PlatDescribeLockDirectory(PLAT_LOCK_DIRECTORY* pDirectory)
{
    *pDirectory = PLAT_LOCK_DIRECTORY{};
    const LOCK_DIRECTORY_PATH& path = DirectoryPath();
    pDirectory->bPrivate = path.bPrivate;
    CopyCut(pDirectory->szPath, path.szPath);
    CopyCut(pDirectory->szGroup, DEFAULT_GROUP);
    struct stat st {};
    if (lstat(path.szPath, &st) != 0) {
        pDirectory->eState = errno == ENOENT ? PLAT_LOCK_DIR_MISSING : PLAT_LOCK_DIR_UNTRUSTED;
        return;
    }
    group grp{};
    group* pFound = nullptr;
    char szBuffer[1024];
    if (getgrgid_r(st.st_gid, &grp, szBuffer, sizeof(szBuffer), &pFound) == 0 && pFound != nullptr) {
        CopyCut(pDirectory->szGroup, pFound->gr_name);
    } else {
        std::snprintf(pDirectory->szGroup, sizeof(pDirectory->szGroup), "%u", static_cast<unsigned>(st.st_gid));
    }
    if (!IsTrustedDirectory(st, path.bPrivate)) {
        pDirectory->eState = PLAT_LOCK_DIR_UNTRUSTED;
    } else if (faccessat(AT_FDCWD, path.szPath, R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        pDirectory->eState = PLAT_LOCK_DIR_NO_ACCESS;
    } else {
        pDirectory->eState = PLAT_LOCK_DIR_USABLE;
    }
}
