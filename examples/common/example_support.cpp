// The examples' buffer count.
#include "example_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_Mutex;
std::condition_variable g_Counted;
// Guarded by g_Mutex; never reset, so it counts from program start.
unsigned g_nBuffers = 0;

}  // namespace

extern "C" void ExampleCountBuffer(void)
{
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        ++g_nBuffers;
    }
    // Notified after the lock is released, so a woken waiter need not block on it.
    g_Counted.notify_all();
}

extern "C" int ExampleWaitBuffers(unsigned nBuffers, unsigned nTimeoutMs)
{
    std::unique_lock<std::mutex> lock(g_Mutex);
    // The count is tested before sleeping, so buffers that came earlier satisfy the wait at once;
    // 0 means timeout.
    return g_Counted.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return g_nBuffers >= nBuffers; })
               ? 1
               : 0;
}

extern "C" unsigned ExampleBufferCount(void)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_nBuffers;
}
