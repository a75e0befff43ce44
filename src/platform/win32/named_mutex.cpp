// System-wide named mutexes (named_mutex.h): the system's named mutexes, which are recursive,
// shared by name across processes and abandoned when their owner ends. Created with a
// security descriptor that grants every user all rights on the mutex: a program that opens it
// with a plain CreateMutex asks for all of them, and any user of the card may be the one that
// created it (the POSIX backend's shared object is open to all in the same way). Opened asking
// only for waiting and releasing, which is all this layer does, so that a mutex another
// program created with tighter security serves it as far as that security allows.
//
// The system's name is the caller's with every byte but [A-Za-z0-9_-] written %XX, as the
// POSIX backend writes it (with the same limit), so that the names the library uses
// ("TQ8_INIT_MUTEX") are the very names every other program of the card opens, while no name
// can reach into the object directory ("Global\", "Session\1\") and different names stay
// different.
#include "platform/named_mutex.h"

#include "platform/win32/windows_headers.h"

#include <sddl.h>

#include <cstddef>

#include "platform/last_error.h"
#include "platform/win32/system_object.h"

namespace {

// Everyone: MUTEX_ALL_ACCESS.
constexpr char MUTEX_SDDL[] = "D:(A;;0x001F0001;;;WD)";
constexpr DWORD MUTEX_ACCESS = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The longest system name, as the POSIX backend's shared memory names allow.
constexpr std::size_t NAME_SIZE = 236;

// The system's name for the caller's; false when it does not fit.
bool SystemNameOf(const char* pszName, char (&szSystem)[NAME_SIZE])
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p) {
        const bool bPlain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                            (*p >= '0' && *p <= '9') || *p == '_' || *p == '-';
        if (n + (bPlain ? 1 : 3) >= NAME_SIZE) {
            return false;
        }
        if (bPlain) {
            szSystem[n++] = static_cast<char>(*p);
        } else {
            szSystem[n++] = '%';
            szSystem[n++] = HEX[*p >> 4];
            szSystem[n++] = HEX[*p & 0xF];
        }
    }
    szSystem[n] = '\0';
    return true;
}

}  // namespace

PLAT_HANDLE PlatCreateMutex(int bInitialOwner, const char* pszName)
{
    if (pszName == nullptr || *pszName == '\0') {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_NULL_HANDLE;
    }
    char szSystem[NAME_SIZE];
    if (!SystemNameOf(pszName, szSystem)) {
        PlatSetLastError(PLAT_ERROR_FILENAME_EXCED_RANGE);
        return PLAT_NULL_HANDLE;
    }
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(MUTEX_SDDL, SDDL_REVISION_1, &pDescriptor, nullptr)) {
        return PLAT_NULL_HANDLE;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), pDescriptor, FALSE};
    const HANDLE hSystem = CreateMutexExA(&security, szSystem, bInitialOwner ? CREATE_MUTEX_INITIAL_OWNER : 0,
                                          MUTEX_ACCESS);
    const DWORD dwError = GetLastError();
    LocalFree(pDescriptor);
    if (hSystem == nullptr) {
        PlatSetLastError(dwError);
        return PLAT_NULL_HANDLE;
    }
    const PLAT_HANDLE hMutex = PlatHandleInsertSystem(PLAT_KIND_MUTEX, hSystem);
    if (hMutex != PLAT_NULL_HANDLE) {
        PlatSetLastError(dwError == ERROR_ALREADY_EXISTS ? PLAT_ERROR_ALREADY_EXISTS : PLAT_ERROR_SUCCESS);
    }
    return hMutex;
}

int PlatReleaseMutex(PLAT_HANDLE hMutex)
{
    CPlatObjectRef ref = PlatHandleReference(hMutex, PLAT_KIND_MUTEX);
    return ref && ReleaseMutex(PlatSystemHandleOf(ref)) ? 1 : 0;
}

void PlatDescribeLockDirectory(PLAT_LOCK_DIRECTORY* pDirectory) { *pDirectory = PLAT_LOCK_DIRECTORY{}; }
