// Happens-before edges for the thread sanitizer where the backend synchronises through calls
// the sanitizer does not intercept; empty in every other build.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define AUDCAP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AUDCAP_TSAN 1
#endif
#endif

#if defined(AUDCAP_TSAN)
#include <sanitizer/tsan_interface.h>

inline void PlatTsanAcquire(void* pAddress) { __tsan_acquire(pAddress); }
inline void PlatTsanRelease(void* pAddress) { __tsan_release(pAddress); }
#else
inline void PlatTsanAcquire(void*) {}
inline void PlatTsanRelease(void*) {}
#endif
