// System-wide named mutexes (named_mutex.h): the system's named mutexes, which are recursive,
// shared by name across processes and abandoned when their owner ends. Created with a
// security descriptor that lets every user wait on and release them, and opened asking only
// for those rights, so that a mutex one user created serves every other.
//
// The name is used as it is, so that every process that uses the card meets on the same
// object, with one exception: a backslash would reach into the system's object directory
// ("Global\", "Session\1\"), so it is written %5C, and % itself %25, keeping every name
// distinct.
#include "platform/named_mutex.h"

#include "platform/win32/windows_headers.h"

#include <sddl.h>

#include <cstddef>

#include "platform/last_error.h"
#include "platform/win32/system_object.h"

namespace {

// Everyone may wait on it and release it; the system and administrators have full control.
constexpr char MUTEX_SDDL[] = "D:(A;;0x00100001;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr DWORD MUTEX_ACCESS = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The system's name for the caller's; false when it does not fit.
bool SystemNameOf(const char* pszName, char (&szSystem)[MAX_PATH])
{
    std::size_t n = 0;
    for (const char* p = pszName; *p != '\0'; ++p) {
        const char* pszPart = *p == '\\' ? "%5C" : *p == '%' ? "%25" : nullptr;
        const std::size_t nPart = pszPart != nullptr ? 3 : 1;
        if (n + nPart >= MAX_PATH) {
            return false;
        }
        for (std::size_t i = 0; i < nPart; ++i) {
            szSystem[n++] = pszPart != nullptr ? pszPart[i] : *p;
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
    char szSystem[MAX_PATH];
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
