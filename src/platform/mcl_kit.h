// The thread-synchronisation class kit the library's exported functions lock with: a
// critical-section object, a named mutex object and a scoped lock over either. A thin layer
// over the platform services. The kit raises CMclException (the system's 32-bit error code)
// when a kernel object cannot be created or a mutex cannot be released; nothing else throws.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"
#include "platform/handles.h"

class CMclException {
public:
    explicit CMclException(std::uint32_t dwError) : m_dwError(dwError) {}
    std::uint32_t Error() const { return m_dwError; }

private:
    std::uint32_t m_dwError;
};

class CMclCritSec {
public:
    CMclCritSec() = default;
    CMclCritSec(const CMclCritSec&) = delete;
    CMclCritSec& operator=(const CMclCritSec&) = delete;

    void Enter() { m_CritSec.Enter(); }
    void Leave() { m_CritSec.Leave(); }

private:
    CPlatCriticalSection m_CritSec;
};

// Base of the kit's kernel objects: owns one handle, closed at destruction when it is valid
// (neither null nor PLAT_INVALID_HANDLE).
class CMclKernel {
public:
    virtual ~CMclKernel();
    CMclKernel(const CMclKernel&) = delete;
    CMclKernel& operator=(const CMclKernel&) = delete;

    // PLAT_WAIT_OBJECT_0, PLAT_WAIT_ABANDONED_0, PLAT_WAIT_TIMEOUT or PLAT_WAIT_FAILED.
    std::uint32_t Wait(std::uint32_t dwMilliseconds);
    PLAT_HANDLE GetHandle() const { return m_hHandle; }

protected:
    CMclKernel() = default;
    PLAT_HANDLE m_hHandle = PLAT_NULL_HANDLE;
};

class CMclMutex : public CMclKernel {
public:
    // Creates the named mutex or opens the existing one; throws CMclException with the
    // system's error code when no usable handle results. pSecurity is accepted for the
    // kit's shape and ignored: the mutex is always open to every local user.
    CMclMutex(int bInitialOwner, const char* pszName, const void* pSecurity = nullptr);

    // 1, or 0 when the calling thread does not own it (last error 288).
    int Release();
};

// Enters a critical-section object, or waits without limit on a mutex object (whatever the
// wait's result); leaves or releases it on destruction. A failed release throws CMclException,
// except while another exception is unwinding the stack, where a throw would terminate.
class CMclAutoLock {
public:
    explicit CMclAutoLock(CMclCritSec& critSec);
    explicit CMclAutoLock(CMclMutex& mutex);
    ~CMclAutoLock() noexcept(false);
    CMclAutoLock(const CMclAutoLock&) = delete;
    CMclAutoLock& operator=(const CMclAutoLock&) = delete;

private:
    CMclCritSec* m_pCritSec = nullptr;
    CMclMutex* m_pMutex = nullptr;
    int m_nUncaught = 0;  // exceptions in flight at construction
};
