// The common frame of the exported functions (the call gate, the API lock, then a trace scope
// that names the call and empties the error ring), the lifecycle serialisation of the calls
// that wait for the capture worker, the bounded I2C mutex, and the refusals they share. Every
// wait here gives up after its bound with ERR_TIMEOUT (audcap.h); the lock order is written at
// the top of module/globals.h.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "errors/trace_scope.h"
#include "module/call_gate.h"
#include "module/module_mutex.h"

// Through the gate, the API lock, then CTraceScope(g_pErrorManager, name, clear = 1); released
// in reverse order. Open when all of them were had. A lock not had within the bound has been
// reported (ERR_TIMEOUT, in the ring emptied for this call) when the constructor returns; a
// closed gate is not reported. Functions that also need the I2C mutex take it inside.
class CApiFrame {
public:
    explicit CApiFrame(const char* pszFunction);
    ~CApiFrame();
    CApiFrame(const CApiFrame&) = delete;
    CApiFrame& operator=(const CApiFrame&) = delete;

    bool IsOpen() const { return m_bLocked; }

private:
    CGatedCall m_Call;
    bool m_bLocked = false;
    std::optional<CTraceScope> m_Scope;
};

// Refused on the capture worker (RefuseOnCaptureWorker), then through the gate and under the
// lifecycle lock for the length of a scope. Held when all of them were had; a lock not had
// within the bound has been reported like the API lock's. Taken again by its holder at once.
class CLifecycleLock {
public:
    explicit CLifecycleLock(const char* pszFunction);
    ~CLifecycleLock();
    CLifecycleLock(const CLifecycleLock&) = delete;
    CLifecycleLock& operator=(const CLifecycleLock&) = delete;

    bool Held() const { return m_bLocked; }

private:
    CGatedCall m_Call;
    bool m_bLocked = false;
};

// Takes the I2C mutex for its scope, inside the frame, waiting at most AUD_I2C_TIMEOUT_MS; an
// abandoned one is taken too. When it cannot be had it reports, in the frame's function,
// ERR_TIMEOUT for a holder that kept it past the bound, ERR_INVALID_STATE with the reason
// otherwise (not created at load, refused; then also where the lock directory is and what to
// do), and Held() is false: the caller then sends nothing and fails. Releases it on
// destruction; a failed release raises the kit's error, as CMclAutoLock does.
//
// The mutex keeps processes from meeting on the boards' bus. The virtual card is private to
// its process (PlatIsPrivateDevice), so for it the frame's API lock, which every call holding
// a CI2cLock holds, is all the exclusion there is to have: nothing is taken, and a user outside
// the card's group uses it like any other. Nor is anything taken when no device opens: no
// request can follow, and the call fails with the device's reason.
class CI2cLock {
public:
    CI2cLock();  // g_I2cMutex, unless the device object's device is private or does not open
    // The same on another mutex and bound, for a caller that names them.
    CI2cLock(CModuleMutex& mutex, std::uint32_t dwMilliseconds);
    ~CI2cLock() noexcept(false);
    CI2cLock(const CI2cLock&) = delete;
    CI2cLock& operator=(const CI2cLock&) = delete;

    bool Held() const { return m_bHeld; }

private:
    void Take(std::uint32_t dwMilliseconds);

    CModuleMutex& m_Mutex;
    bool m_bHeld = false;
    bool m_bTaken = false;  // m_Mutex was taken, and is released at the end
    const int m_nUncaught = std::uncaught_exceptions();  // exceptions in flight at construction
};

// Runs work and returns its result; 0 if it throws. The Mcl kit raises when a mutex cannot be
// released, and nothing may cross the C API.
template <typename FWork>
int ApiNoThrow(FWork work) noexcept
{
    try {
        return work();
    } catch (...) {
        return 0;
    }
}

// work's result inside the frame of pszFunction; 0 when the frame does not open.
template <typename FWork>
int InApiFrame(const char* pszFunction, FWork work)
{
    return ApiNoThrow([&] {
        CApiFrame frame(pszFunction);
        return frame.IsOpen() ? work() : 0;
    });
}

// command's result under the lifecycle lock taken for pszFunction; 0 when it is not held.
template <typename FCommand>
int InLifecycle(const char* pszFunction, FCommand command)
{
    return ApiNoThrow([&] {
        CLifecycleLock lock(pszFunction);
        return lock.Held() ? command() : 0;
    });
}

// Reports ERR_INVALID_POINTER "<pszParameter> is Invalid memory pointer" and returns 0: the
// refusal of an output or input pointer that a function would otherwise write or read blindly.
int RefusePointer(const char* pszParameter);
// The same inside the frame of pszFunction, for a pointer refused before any request is made.
int RefusePointerInFrame(const char* pszFunction, const char* pszParameter);

// 1 while the library admits calls, 0 once it is being unloaded: the result of the calls that
// do nothing but succeed.
int Succeed();

// True on the capture worker thread, where the callbacks of every generation run.
bool IsCaptureWorkerThread();

// Refuses a call that would wait for the capture worker while running on it: runs the frame,
// reports ERR_INVALID_STATE with the reason, returns 0.
int RefuseOnCaptureWorker(const char* pszFunction);
