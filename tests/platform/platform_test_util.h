// Small helpers shared by the platform conformance tests: a thread running a callable, a
// handle that closes itself, and the elapsed time of a call on the monotonic clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/handles.h"
#include "platform/threads.h"

// Closes its handle at the end of the scope.
class CScopedHandle {
public:
    explicit CScopedHandle(PLAT_HANDLE hObject = PLAT_NULL_HANDLE) : m_hObject(hObject) {}
    ~CScopedHandle() { Close(); }
    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;

    PLAT_HANDLE Get() const { return m_hObject; }
    operator PLAT_HANDLE() const { return m_hObject; }
    void Close()
    {
        if (m_hObject != PLAT_NULL_HANDLE && m_hObject != PLAT_INVALID_HANDLE) {
            PlatCloseHandle(m_hObject);
        }
        m_hObject = PLAT_NULL_HANDLE;
    }

private:
    PLAT_HANDLE m_hObject;
};

// A platform thread running fn; joined and closed at the end of the scope.
class CTestThread {
public:
    explicit CTestThread(std::function<std::uint32_t()> fn) : m_Fn(std::move(fn))
    {
        m_hThread = PlatCreateThread(&CTestThread::Run, this);
        EXPECT_NE(m_hThread, PLAT_NULL_HANDLE);
    }
    ~CTestThread() { Join(); }
    CTestThread(const CTestThread&) = delete;
    CTestThread& operator=(const CTestThread&) = delete;

    PLAT_HANDLE Handle() const { return m_hThread; }

    // The exit code; the thread is reaped and its handle closed.
    std::uint32_t Join()
    {
        if (m_hThread != PLAT_NULL_HANDLE) {
            EXPECT_EQ(PlatJoinThread(m_hThread, &m_dwExitCode), 1);
            PlatCloseHandle(m_hThread);
            m_hThread = PLAT_NULL_HANDLE;
        }
        return m_dwExitCode;
    }

private:
    static std::uint32_t Run(void* pThis) { return static_cast<CTestThread*>(pThis)->m_Fn(); }

    std::function<std::uint32_t()> m_Fn;
    PLAT_HANDLE m_hThread = PLAT_NULL_HANDLE;
    std::uint32_t m_dwExitCode = 0;
};

// Milliseconds a call took, on the monotonic clock.
template <class F>
double ElapsedMs(F&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    std::forward<F>(fn)();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
