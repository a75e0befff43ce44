// Ctrl-C and SIGTERM as a request to end the capture.
#include "stop_signal.h"

#include <atomic>
#include <csignal>

namespace {

// Only a lock-free atomic may be touched from a signal handler.
std::atomic<bool> g_bStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int)
{
    g_bStopRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

CStopSignal::CStopSignal()
{
    g_bStopRequested.store(false, std::memory_order_relaxed);
    m_pfnOldInterrupt = std::signal(SIGINT, OnStopSignal);
    m_pfnOldTerminate = std::signal(SIGTERM, OnStopSignal);
}

CStopSignal::~CStopSignal()
{
    std::signal(SIGINT, m_pfnOldInterrupt == SIG_ERR ? SIG_DFL : m_pfnOldInterrupt);
    std::signal(SIGTERM, m_pfnOldTerminate == SIG_ERR ? SIG_DFL : m_pfnOldTerminate);
}

bool CStopSignal::IsRequested() const { return g_bStopRequested.load(std::memory_order_relaxed); }
