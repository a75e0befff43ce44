// The calling thread's last error code (last_error.h), kept in thread-local storage.
#include "platform/last_error.h"

namespace {

thread_local std::uint32_t t_dwLastError = PLAT_ERROR_SUCCESS;

}  // namespace

std::uint32_t PlatGetLastError() { return t_dwLastError; }

void PlatSetLastError(std::uint32_t dwError) { t_dwLastError = dwError; }
