// Lock-free current function name: a two-buffer sequence word with atomic bytes.
#include "errors/function_name.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t BUSY = 1;
constexpr std::uint32_t EMPTY = 2;
constexpr unsigned VERSION_SHIFT = 2;

constexpr std::uint32_t VersionOf(std::uint32_t dwState) { return dwState >> VERSION_SHIFT; }

}  // namespace

CFunctionName::CFunctionName() : m_dwState(EMPTY)
{
    for (auto& text : m_qwText) {
        for (std::atomic<std::uint64_t>& qw : text) {
            qw.store(0, std::memory_order_relaxed);
        }
    }
}

void CFunctionName::Set(const char* pszName)
{
    std::uint32_t dwState = m_dwState.load(std::memory_order_acquire);
    if ((dwState & BUSY) != 0) {
        return;  // an overlapping writer's name stands
    }
    std::size_t nLength = 0;
    if (pszName != nullptr) {
        // memchr stops at the first NUL, so it reads no byte past a shorter name.
        const void* pEnd = std::memchr(pszName, '\0', ERR_FUNCTION_CHARS);
        nLength = pEnd != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - pszName)
                                  : ERR_FUNCTION_CHARS;
    }
    if (nLength == 0) {
        // Left as it is when it is empty already; if a writer changes the word first, its name
        // stands.
        if ((dwState & EMPTY) == 0) {
            m_dwState.compare_exchange_strong(dwState, dwState | EMPTY, std::memory_order_relaxed);
        }
        return;
    }
    std::uint64_t aqwName[WORDS] = {};
    std::memcpy(aqwName, pszName, nLength);
    if (!m_dwState.compare_exchange_strong(dwState, dwState | BUSY, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return;  // an overlapping writer's name stands
    }
    const std::uint32_t dwVersion = VersionOf(dwState) + 1;
    std::atomic<std::uint64_t>* pText = m_qwText[dwVersion & 1];
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (pText[I].store(aqwName[I], std::memory_order_release), ...);
    }(std::make_index_sequence<WORDS>{});
    m_dwState.store(dwVersion << VERSION_SHIFT, std::memory_order_release);
}

void CFunctionName::CopyTo(char* pszDest) const
{
    for (;;) {
        const std::uint32_t dwBefore = m_dwState.load(std::memory_order_acquire);
        if ((dwBefore & EMPTY) != 0) {
            std::memset(pszDest, 0, ERR_FUNCTION_CHARS);
            return;
        }
        const std::uint32_t dwVersion = VersionOf(dwBefore);
        const std::atomic<std::uint64_t>* pText = m_qwText[dwVersion & 1];
        // Acquire loads: a word from a refilling writer makes its claim visible to the check.
        for (std::size_t i = 0; i < WORDS; ++i) {
            const std::uint64_t qwWord = pText[i].load(std::memory_order_acquire);
            std::memcpy(pszDest + i * sizeof(qwWord), &qwWord, sizeof(qwWord));
        }
        // Whole unless the writer of version v + 2 has claimed the buffer: its claim is busy on
        // version v + 1.
        const std::uint32_t dwAfter = m_dwState.load(std::memory_order_relaxed);
        const std::uint32_t dwAfterVersion = VersionOf(dwAfter);
        if (dwAfterVersion == dwVersion || (dwAfterVersion == dwVersion + 1 && (dwAfter & BUSY) == 0)) {
            return;
        }
    }
}
