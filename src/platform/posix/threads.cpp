// Threads of threads.h over pthreads. A thread object is waitable (set as the thread's
// function returns) and referenced by its handle and by the running thread itself; whichever
// lets go last reaps the thread: a join when it was not joined yet, or, on the thread itself
// (every handle was closed while it ran), a detach, so that it is reclaimed as it exits.
#include "platform/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/events.h"
#include "platform/common/fault_injection.h"
#include "platform/last_error.h"
#include "platform/posix/waitable.h"

namespace {

thread_local std::uint32_t t_dwThreadId = 0;
class CPlatThread;
thread_local CPlatThread* t_pEndingThread = nullptr;  // while Start drops its reference

class CPlatThread final : public CPlatWaitable {
public:
    CPlatThread(PLAT_THREAD_PROC pfnProc, void* pArgument)
        : CPlatWaitable(PLAT_KIND_THREAD, true, false), m_pfnProc(pfnProc), m_pArgument(pArgument)
    {
        pthread_mutex_init(&m_JoinLock, nullptr);
    }

    static void* Start(void* pThis);
    // Joins the thread once it has ended; 1, or 0 (last error set) on the thread itself.
    int Join(std::uint32_t* pdwExitCode);

    pthread_t m_Thread{};
    bool m_bStarted = false;  // set by the creator before the thread runs

private:
    ~CPlatThread() override { pthread_mutex_destroy(&m_JoinLock); }
    void OnLastRelease() override;

    const PLAT_THREAD_PROC m_pfnProc;
    void* const m_pArgument;
    std::atomic<std::uint32_t> m_dwThreadId{0};  // set by the thread as it starts
    std::uint32_t m_dwExitCode = 0;              // written before the object is set
    pthread_mutex_t m_JoinLock;
    bool m_bJoined = false;  // guarded by m_JoinLock
};

void* CPlatThread::Start(void* pThis)
{
    CPlatThread* pThread = static_cast<CPlatThread*>(pThis);
    pThread->m_dwThreadId.store(PlatCurrentThreadId(), std::memory_order_relaxed);
    const std::uint32_t dwExitCode = pThread->m_pfnProc(pThread->m_pArgument);
    pThread->m_dwExitCode = dwExitCode;
    // Cleared before the end is signalled, so that a later thread given the same id is not
    // taken for this one.
    pThread->m_dwThreadId.store(0, std::memory_order_relaxed);
    pThread->Set();
    t_pEndingThread = pThread;
    pThread->Release();  // the thread's own reference; the object may be gone after this
    t_pEndingThread = nullptr;
    return nullptr;
}

int CPlatThread::Join(std::uint32_t* pdwExitCode)
{
    if (m_dwThreadId.load(std::memory_order_relaxed) == PlatCurrentThreadId()) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    CPlatWaitable* pThis = this;
    PlatWaitAny(1, &pThis, PLAT_INFINITE);
    // Ended: pthread_join only waits for the last few instructions of Start.
    pthread_mutex_lock(&m_JoinLock);
    if (!m_bJoined) {
        pthread_join(m_Thread, nullptr);
        m_bJoined = true;
    }
    pthread_mutex_unlock(&m_JoinLock);
    if (pdwExitCode != nullptr) {
        *pdwExitCode = m_dwExitCode;
    }
    return 1;
}

void CPlatThread::OnLastRelease()
{
    if (m_bStarted && !m_bJoined) {
        if (t_pEndingThread == this) {
            pthread_detach(pthread_self());
        } else {
            pthread_join(m_Thread, nullptr);
        }
    }
    delete this;
}

std::uint32_t ErrorOfThreadCreation(int nError)
{
    return nError == EAGAIN ? PLAT_ERROR_NOT_ENOUGH_MEMORY : PLAT_ERROR_GEN_FAILURE;
}

}  // namespace

// Every thread of the layer starts here.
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
    CPlatThread* pThread = new (std::nothrow) CPlatThread(pfnProc, pArgument);
    if (pThread == nullptr) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    const PLAT_HANDLE hThread = pThread->InsertHome();
    if (hThread == PLAT_NULL_HANDLE) {
        pThread->Release();
        return PLAT_NULL_HANDLE;
    }
    pThread->AddRef();  // the running thread's own
    pThread->m_bStarted = true;
    const int nError = pthread_create(&pThread->m_Thread, nullptr, &CPlatThread::Start, pThread);
    if (nError != 0) {
        pThread->m_bStarted = false;
        pThread->Release();
        PlatCloseHandle(hThread);
        PlatSetLastError(ErrorOfThreadCreation(nError));
        return PLAT_NULL_HANDLE;
    }
    return hThread;
}

int PlatJoinThread(PLAT_HANDLE hThread, std::uint32_t* pdwExitCode)
{
    CPlatObjectRef ref = PlatHandleReference(hThread, PLAT_KIND_THREAD);
    if (!ref) {
        return 0;
    }
    return ref.As<CPlatThread>()->Join(pdwExitCode);
}

std::uint32_t PlatCurrentThreadId()
{
    if (t_dwThreadId == 0) {
        t_dwThreadId = static_cast<std::uint32_t>(gettid());
    }
    return t_dwThreadId;
}
