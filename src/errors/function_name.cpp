// Lock-free current function name: a two-buffer sequence word with atomic bytes.
#include "errors/function_name.h"

#include <cstddef>

namespace {

constexpr std::uint32_t BUSY = 1;

// A copy of the buffer of the version published at dwPublished (an even state) is whole while
// the state is below dwPublished + 3, the claim of the writer that refills that buffer.
constexpr std::uint32_t REFILL_DISTANCE = 3;

}  // namespace

CFunctionName::CFunctionName() : m_dwState(0)
{
    for (auto& text : m_szText) {
        for (std::atomic<char>& ch : text) {
            ch.store('\0', std::memory_order_relaxed);
        }
    }
}

void CFunctionName::Set(const char* pszName)
{
    std::uint32_t dwState = m_dwState.load(std::memory_order_relaxed);
    if ((dwState & BUSY) != 0 ||
        !m_dwState.compare_exchange_strong(dwState, dwState | BUSY, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return;  // an overlapping writer's name stands
    }
    const std::uint32_t dwVersion = (dwState >> 1) + 1;
    std::atomic<char>* pText = m_szText[dwVersion & 1];
    std::size_t i = 0;
    if (pszName != nullptr) {
        for (; i < ERR_FUNCTION_CHARS && pszName[i] != '\0'; ++i) {
            pText[i].store(pszName[i], std::memory_order_release);
        }
    }
    for (; i < ERR_FUNCTION_CHARS; ++i) {
        pText[i].store('\0', std::memory_order_release);
    }
    m_dwState.store(dwVersion << 1, std::memory_order_release);
}

void CFunctionName::CopyTo(char* pszDest) const
{
    for (;;) {
        const std::uint32_t dwBefore = m_dwState.load(std::memory_order_acquire);
        const std::uint32_t dwPublished = dwBefore & ~BUSY;
        const std::atomic<char>* pText = m_szText[(dwBefore >> 1) & 1];
        // Acquire loads: a byte from a refilling writer makes its claim visible to the check.
        for (std::size_t i = 0; i < ERR_FUNCTION_CHARS; ++i) {
            pszDest[i] = pText[i].load(std::memory_order_acquire);
        }
        const std::uint32_t dwAfter = m_dwState.load(std::memory_order_relaxed);
        if (dwAfter - dwPublished < REFILL_DISTANCE) {
            return;
        }
    }
}
