// Ctrl-C, SIGTERM and SIGHUP as a request to end the capture.
#include "stop_signal.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace {

// Only a lock-free atomic may be touched from a signal handler.
std::atomic<bool> g_bStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { g_bStopRequested.store(true, std::memory_order_relaxed); }

// In the order of CStopSignal::m_apfnOld; the last is ignored rather than caught.
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

CStopSignal::CStopSignal()
{
    static_assert(std::size(HANDLED_SIGNALS) == SIGNALS);
    g_bStopRequested.store(false, std::memory_order_relaxed);
    for (int i = 0; i < SIGNALS; ++i) {
        m_apfnOld[i] = std::signal(HANDLED_SIGNALS[i], HANDLED_SIGNALS[i] == SIGPIPE ? SIG_IGN : OnStopSignal);
    }
}

CStopSignal::~CStopSignal()
{
    for (int i = 0; i < SIGNALS; ++i) {
        std::signal(HANDLED_SIGNALS[i], m_apfnOld[i] == SIG_ERR ? SIG_DFL : m_apfnOld[i]);
    }
}

bool CStopSignal::IsRequested() const { return g_bStopRequested.load(std::memory_order_relaxed); }
