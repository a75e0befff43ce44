// Ends the test process with a report when a scope is not left within the generous bound: a
// deadlock or a child that never answers fails the run at once instead of hanging it, since
// the blocked threads cannot be recovered.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/generous_bound.h"

namespace audcap_test {

class CHangGuard {
public:
    explicit CHangGuard(const char* pszWhat) : m_pszWhat(pszWhat), m_Thread([this] { Watch(); }) {}
    ~CHangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bDone = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }
    CHangGuard(const CHangGuard&) = delete;
    CHangGuard& operator=(const CHangGuard&) = delete;

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Done.wait_for(lock, GENEROUS, [this] { return m_bDone; })) {
            std::fprintf(stderr, "HANG: %s did not finish within %u ms\n", m_pszWhat, GENEROUS_MS);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

    const char* m_pszWhat;
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_bDone = false;
    std::thread m_Thread;
};

// Runs work under a hang guard.
template <class F>
void RunGuarded(const char* pszWhat, F&& work)
{
    CHangGuard guard(pszWhat);
    work();
}

}  // namespace audcap_test
