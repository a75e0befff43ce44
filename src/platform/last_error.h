// The calling thread's last system error code, in Windows numbering, which the driver-facing
// parts of the library read after a failed open or request.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t PLAT_ERROR_SUCCESS = 0;
inline constexpr std::uint32_t PLAT_ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t PLAT_ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t PLAT_ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t PLAT_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t PLAT_ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t PLAT_ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t PLAT_ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t PLAT_ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t PLAT_ERROR_ALREADY_EXISTS = 183;  // create-or-open: it was opened
inline constexpr std::uint32_t PLAT_ERROR_FILENAME_EXCED_RANGE = 206;  // a name too long
inline constexpr std::uint32_t PLAT_ERROR_NOT_OWNER = 288;
inline constexpr std::uint32_t PLAT_ERROR_TIMEOUT = 1460;  // a holder kept a named mutex past the wait limit

// Thread-local; every service of the layer that fails sets it. Services that succeed leave
// it unchanged unless they say otherwise.
std::uint32_t PlatGetLastError();
void PlatSetLastError(std::uint32_t dwError);

// A short text of what an error code of this layer means ("access denied", ...), for the
// library's error records; "system error" for a code the layer does not set itself. Never null.
const char* PlatErrorText(std::uint32_t dwError);
