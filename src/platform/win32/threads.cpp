// Threads of threads.h over the system's threads. The thread handle is the system's, waitable
// as it is; the system reaps a thread whose handles are all closed once it ends.
#include "platform/threads.h"

#include <new>

#include "platform/common/fault_injection.h"
#include "platform/last_error.h"
#include "platform/win32/system_object.h"

namespace {

// Handed to the new thread, which frees it. A null procedure: the thread was started only to
// be let go (its handle could not be recorded), and returns at once.
struct PLAT_THREAD_START {
    PLAT_THREAD_PROC pfnProc;
    void* pArgument;
};

DWORD WINAPI ThreadStart(void* pStart)
{
    const PLAT_THREAD_START start = *static_cast<PLAT_THREAD_START*>(pStart);
    delete static_cast<PLAT_THREAD_START*>(pStart);
    return start.pfnProc != nullptr ? start.pfnProc(start.pArgument) : 0;
}

}  // namespace

// Every thread of the layer starts here. It is created suspended and let run once its handle
// is recorded, so that a thread whose handle cannot be issued never runs pfnProc.
PLAT_HANDLE PlatCreateThread(PLAT_THREAD_PROC pfnProc, void* pArgument)
{
    if (pfnProc == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_NULL_HANDLE;
    }
    if (PlatFaultHit(PLAT_FAULT_THREAD)) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    auto* pStart = new (std::nothrow) PLAT_THREAD_START{pfnProc, pArgument};
    if (pStart == nullptr) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    const HANDLE hSystem = CreateThread(nullptr, 0, &ThreadStart, pStart, CREATE_SUSPENDED, nullptr);
    if (hSystem == nullptr) {
        // Memory, handles or address space for the stack: all a want of resources.
        delete pStart;
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    // A second handle keeps the thread reachable if recording the first fails.
    HANDLE hResume = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), hSystem, GetCurrentProcess(), &hResume, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        pStart->pfnProc = nullptr;
        ResumeThread(hSystem);
        CloseHandle(hSystem);
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    const PLAT_HANDLE hThread = PlatHandleInsertSystem(PLAT_KIND_THREAD, hSystem);
    if (hThread == PLAT_NULL_HANDLE) {
        pStart->pfnProc = nullptr;
    }
    ResumeThread(hResume);
    CloseHandle(hResume);
    if (hThread == PLAT_NULL_HANDLE) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    }
    return hThread;
}

int PlatJoinThread(PLAT_HANDLE hThread, std::uint32_t* pdwExitCode)
{
    CPlatObjectRef ref = PlatHandleReference(hThread, PLAT_KIND_THREAD);
    if (!ref) {
        return 0;
    }
    const HANDLE hSystem = PlatSystemHandleOf(ref);
    if (GetThreadId(hSystem) == GetCurrentThreadId()) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD dwExitCode = 0;
    if (WaitForSingleObject(hSystem, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeThread(hSystem, &dwExitCode)) {
        return 0;  // last error set by the system
    }
    if (pdwExitCode != nullptr) {
        *pdwExitCode = dwExitCode;
    }
    return 1;
}

std::uint32_t PlatCurrentThreadId() { return GetCurrentThreadId(); }
