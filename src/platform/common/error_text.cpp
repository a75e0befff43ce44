// The texts of the layer's error codes (last_error.h), shared by both backends.
#include "platform/last_error.h"

// Maps a code to a string literal through one switch, so the pointer stays valid for the whole
// run, nobody has to free it, and the calling thread's last error is left as it was.
const char* PlatErrorText(std::uint32_t dwError)
{
    switch (dwError) {
    case PLAT_ERROR_SUCCESS: return "no error";
    case PLAT_ERROR_FILE_NOT_FOUND: return "not found";
    case PLAT_ERROR_ACCESS_DENIED: return "access denied";
    case PLAT_ERROR_INVALID_HANDLE: return "invalid handle";
    case PLAT_ERROR_NOT_ENOUGH_MEMORY: return "not enough memory, handles or descriptors";
    case PLAT_ERROR_GEN_FAILURE: return "system failure";
    case PLAT_ERROR_SHARING_VIOLATION: return "in use";
    case PLAT_ERROR_NOT_SUPPORTED: return "not supported";
    case PLAT_ERROR_INVALID_PARAMETER: return "invalid parameter";
    case PLAT_ERROR_FILENAME_EXCED_RANGE: return "name too long";
    case PLAT_ERROR_NOT_OWNER: return "not the owner";
    case PLAT_ERROR_TIMEOUT: return "held too long by another process";
    // Takes each code without a case above, so the result needs no null check.
    default: return "system error";
    }
}
