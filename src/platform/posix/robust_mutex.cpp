// Lock calls of the robust mutexes of named_mutex.cpp (robust_mutex.h).
#include "platform/posix/robust_mutex.h"

#include "platform/posix/thread_sanitizer.h"

#if defined(AUDCAP_TSAN)

#include <dlfcn.h>

#include <cerrno>

namespace {

// The C library's own entry points, looked up in it rather than through the sanitizer.
struct ROBUST_CALLS {
    int (*pfnLock)(pthread_mutex_t*);
    int (*pfnTryLock)(pthread_mutex_t*);
    int (*pfnClockLock)(pthread_mutex_t*, clockid_t, const timespec*);
    int (*pfnUnlock)(pthread_mutex_t*);
};

// The function-local static is filled once, by whichever thread calls first, while others arriving
// meanwhile wait for it; later calls only read the table.
const ROBUST_CALLS& Calls()
{
    static const ROBUST_CALLS s_Calls = [] {
        // RTLD_NOLOAD yields a handle to the copy already in the process and never loads a second
        // one. The handle is not closed, so the pointers stay usable.
        void* pLibc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        ROBUST_CALLS calls{};
        calls.pfnLock = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(pLibc, "pthread_mutex_lock"));
        calls.pfnTryLock = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(pLibc, "pthread_mutex_trylock"));
        calls.pfnClockLock = reinterpret_cast<int (*)(pthread_mutex_t*, clockid_t, const timespec*)>(
            dlsym(pLibc, "pthread_mutex_clocklock"));
        calls.pfnUnlock = reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(pLibc, "pthread_mutex_unlock"));
        return calls;
    }();
    return s_Calls;
}

int AfterTaking(pthread_mutex_t* pMutex, int nResult)
{
    // EOWNERDEAD also means the caller now holds the mutex, so it needs the edge as much as 0
    // does. After EBUSY or ETIMEDOUT nothing was taken, and an edge would hide real races.
    if (nResult == 0 || nResult == EOWNERDEAD) {
        PlatTsanAcquire(pMutex);
    }
    return nResult;
}

}  // namespace

int PlatRobustLock(pthread_mutex_t* pMutex) { return AfterTaking(pMutex, Calls().pfnLock(pMutex)); }

int PlatRobustTryLock(pthread_mutex_t* pMutex) { return AfterTaking(pMutex, Calls().pfnTryLock(pMutex)); }

int PlatRobustClockLock(pthread_mutex_t* pMutex, const timespec* pDeadline)
{
    return AfterTaking(pMutex, Calls().pfnClockLock(pMutex, CLOCK_MONOTONIC, pDeadline));
}

int PlatRobustUnlock(pthread_mutex_t* pMutex)
{
    // Must come before the unlock: once the mutex is free, another thread could take it and
    // acquire before this release was recorded, and the sanitizer would miss the ordering.
    PlatTsanRelease(pMutex);
    return Calls().pfnUnlock(pMutex);
}

#else

int PlatRobustLock(pthread_mutex_t* pMutex) { return pthread_mutex_lock(pMutex); }

int PlatRobustTryLock(pthread_mutex_t* pMutex) { return pthread_mutex_trylock(pMutex); }

int PlatRobustClockLock(pthread_mutex_t* pMutex, const timespec* pDeadline)
{
    // The deadline is an absolute time, so a caller can retry with the same value, and changes to
    // the realtime clock do not move it.
    return pthread_mutex_clocklock(pMutex, CLOCK_MONOTONIC, pDeadline);
}

int PlatRobustUnlock(pthread_mutex_t* pMutex) { return pthread_mutex_unlock(pMutex); }

#endif
