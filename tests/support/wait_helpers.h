// What the tests wait with: the generous bound (generous_bound.h), whether an event is
// signalled now, and a call on a thread of its own that the platform's sleep watch follows, so
// that a test can prove what that thread has not done yet without a timed look.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <utility>

#include "platform/common/sleep_watch.h"
#include "platform/events.h"
#include "platform/threads.h"
#include "support/generous_bound.h"

namespace audcap_test {

inline bool IsSignalled(PLAT_HANDLE hEvent) { return PlatWaitForSingleObject(hEvent, 0) == PLAT_WAIT_OBJECT_0; }

// Runs a call on a thread of its own, which the sleep watch follows from its first step. Once
// WaitAsleep(n) has returned true, the thread has fallen asleep n times in a wait or a lock of
// the platform that nothing had satisfied: whatever it had not done by its n-th sleep, it does
// not do before the test wakes it. The watch follows one thread at a time, so one watched call
// runs at a time; the end of the scope waits for the call and disarms the watch.
template <class T>
class CWatchedCall {
public:
    explicit CWatchedCall(std::function<T()> fn)
        : m_Result(std::async(std::launch::async, [fn = std::move(fn)] {
              PlatSleepWatchArm(PlatCurrentThreadId());
              return fn();
          }))
    {
    }
    ~CWatchedCall()
    {
        if (m_Result.valid()) {
            m_Result.wait();
        }
        PlatSleepWatchArm(0);
    }
    CWatchedCall(const CWatchedCall&) = delete;
    CWatchedCall& operator=(const CWatchedCall&) = delete;

    bool WaitAsleep(std::uint32_t dwSleeps = 1) const { return PlatSleepWatchWait(dwSleeps, GENEROUS_MS) != 0; }
    bool Returned() const { return m_Result.wait_for(GENEROUS) == std::future_status::ready; }
    T Get() { return m_Result.get(); }

private:
    std::future<T> m_Result;
};

}  // namespace audcap_test
