// Lock-free current function name: a two-buffer sequence word with atomic bytes.
#include "errors/function_name.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::uint32_t BUSY = 1;

// A copy of the buffer of the version published at dwPublished (an even state) is whole while
// the state is below dwPublished + 3, the claim of the writer that refills that buffer.
constexpr std::uint32_t REFILL_DISTANCE = 3;

}  // namespace

CFunctionName::CFunctionName() : m_dwState(0)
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
        // Every call ends its scopes by setting the empty name, twice with the dispatcher's:
        // when the empty name is already the published one, leaving it is the same as writing
        // it now. Names are NUL-padded, so a name is empty when its first byte is; the word
        // read is whole while no second writer refilled the buffer.
        const std::uint64_t qwFirst = m_qwText[(dwState >> 1) & 1][0].load(std::memory_order_acquire);
        char chFirst = 0;
        std::memcpy(&chFirst, &qwFirst, 1);
        if (chFirst == '\0' && m_dwState.load(std::memory_order_relaxed) - dwState < REFILL_DISTANCE) {
            return;
        }
    }
    std::uint64_t aqwName[WORDS] = {};
    if (nLength != 0) {
        std::memcpy(aqwName, pszName, nLength);
    }
    if (!m_dwState.compare_exchange_strong(dwState, dwState | BUSY, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return;  // an overlapping writer's name stands
    }
    const std::uint32_t dwVersion = (dwState >> 1) + 1;
    std::atomic<std::uint64_t>* pText = m_qwText[dwVersion & 1];
    for (std::size_t i = 0; i < WORDS; ++i) {
        pText[i].store(aqwName[i], std::memory_order_release);
    }
    m_dwState.store(dwVersion << 1, std::memory_order_release);
}

void CFunctionName::CopyTo(char* pszDest) const
{
    for (;;) {
        const std::uint32_t dwBefore = m_dwState.load(std::memory_order_acquire);
        const std::uint32_t dwPublished = dwBefore & ~BUSY;
        const std::atomic<std::uint64_t>* pText = m_qwText[(dwBefore >> 1) & 1];
        // Acquire loads: a word from a refilling writer makes its claim visible to the check.
        for (std::size_t i = 0; i < WORDS; ++i) {
            const std::uint64_t qwWord = pText[i].load(std::memory_order_acquire);
            std::memcpy(pszDest + i * sizeof(qwWord), &qwWord, sizeof(qwWord));
        }
        const std::uint32_t dwAfter = m_dwState.load(std::memory_order_relaxed);
        if (dwAfter - dwPublished < REFILL_DISTANCE) {
            return;
        }
    }
}
