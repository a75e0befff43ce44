// The terminal on standard error: the questions the C++ library has no way to ask.
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

// Only a lock-free atomic may be touched from a signal handler.
std::atomic<bool> g_bResized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnResize(int) { g_bResized.store(true, std::memory_order_relaxed); }

std::size_t ReadColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

}  // namespace

bool IsStderrTerminal() { return isatty(STDERR_FILENO) != 0; }

CTerminalWidth::CTerminalWidth() : m_pfnOldHandler(std::signal(SIGWINCH, OnResize)), m_nColumns(ReadColumns()) {}

CTerminalWidth::~CTerminalWidth() { std::signal(SIGWINCH, m_pfnOldHandler == SIG_ERR ? SIG_DFL : m_pfnOldHandler); }

std::size_t CTerminalWidth::Columns()
{
    if (g_bResized.exchange(false, std::memory_order_relaxed)) {
        m_nColumns = ReadColumns();
    }
    return m_nColumns;
}
