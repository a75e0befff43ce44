// The common frame of the exported functions (API lock, then a trace scope that names the call
// and empties the error ring) and the lifecycle lock that keeps the calls which wait for the
// capture worker apart from each other.
#pragma once

#include "errors/trace_scope.h"
#include "platform/mcl_kit.h"

// Taken first, before the API lock, by Aud3Setup, Aud3Run, Aud3Stop, Aud3Endup and
// Aud3QueryWaitAudio, and by nothing else; never on the capture worker. All but set-up run
// their command under this lock without the API lock, because the command may wait for the
// worker (its acknowledgement, its end, or the capture thread's collect lock that it holds
// while it runs the capture callback) and a callback on the worker may need the API lock.
// Lock order: lifecycle lock, API lock, I2C mutex, error manager lock.
extern CMclCritSec g_LifecycleLock;

// API lock, then CTraceScope(g_pErrorManager, name, clear = 1); released in reverse order.
// Functions that also need the I2C mutex take it after the frame.
class CApiFrame {
public:
    explicit CApiFrame(const char* pszFunction);
    CApiFrame(const CApiFrame&) = delete;
    CApiFrame& operator=(const CApiFrame&) = delete;

private:
    CMclAutoLock m_ApiLock;
    CTraceScope m_Scope;
};

// Takes the I2C mutex for its scope, inside the frame. When it cannot be had (not created at
// load, refused, or kept by its holder past the wait limit) it reports ERR_INVALID_STATE with
// the reason and Held() is false: the caller then sends nothing and fails. Releases it on
// destruction; a failed release raises the kit's error, as CMclAutoLock does.
class CI2cLock {
public:
    CI2cLock();
    ~CI2cLock() noexcept(false);
    CI2cLock(const CI2cLock&) = delete;
    CI2cLock& operator=(const CI2cLock&) = delete;

    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld = false;
    int m_nUncaught = 0;  // exceptions in flight at construction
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

// Reports ERR_INVALID_POINTER "<pszParameter> is Invalid memory pointer" and returns 0: the
// refusal of an output or input pointer that a function would otherwise write or read blindly.
int RefusePointer(const char* pszParameter);
// The same inside the frame of pszFunction, for a pointer refused before any request is made.
int RefusePointerInFrame(const char* pszFunction, const char* pszParameter);

// True on the capture worker thread, where the callbacks of every generation run.
bool IsCaptureWorkerThread();

// Refuses a call that would wait for the capture worker while running on it: runs the frame,
// reports ERR_INVALID_STATE with the reason, returns 0.
int RefuseOnCaptureWorker(const char* pszFunction);
