// The fork generation (fork_generation.h): a counter that a pthread_atfork child handler moves.
#include "platform/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace {

constinit std::atomic<std::uint32_t> g_dwForkGeneration{0};

void OnForkChild() { g_dwForkGeneration.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint32_t PlatGetForkGeneration()
{
    // Registered once, by the first call (a function-local static is initialised exactly once,
    // however many threads ask at the same time).
    static const int s_nRegistered = pthread_atfork(nullptr, nullptr, &OnForkChild);
    static_cast<void>(s_nRegistered);
    return g_dwForkGeneration.load(std::memory_order_relaxed);
}
