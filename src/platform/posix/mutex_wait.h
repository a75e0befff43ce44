// The wait on a named mutex handle, which PlatWaitForSingleObject (events.cpp) hands to the
// named mutex backend (named_mutex.cpp).
#pragma once

#include <cstdint>

#include "platform/handle_table.h"

// Takes the mutex within dwMilliseconds: PLAT_WAIT_OBJECT_0, PLAT_WAIT_ABANDONED_0,
// PLAT_WAIT_TIMEOUT or PLAT_WAIT_FAILED (last error set). pMutex is of kind PLAT_KIND_MUTEX
// and referenced by the caller.
std::uint32_t PlatWaitNamedMutex(CPlatObject* pMutex, std::uint32_t dwMilliseconds);
