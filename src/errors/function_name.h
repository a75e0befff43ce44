// The current function name of the error manager: one per process, written and read by any
// thread without a lock and without waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "errors/error_code.h"

// Writers and readers meet in two buffers and one state word, state = 4 * version + 2 * empty
// + busy: the name is empty while the empty bit is set, and otherwise version v, which lives in
// buffer v % 2; busy is 1 while a writer fills the other buffer with version v + 1. A buffer is
// eight atomic 64-bit words (release stores, acquire loads), so no access races and a name
// costs eight stores, whatever its length. The empty name, which every call writes as its
// scopes end, costs no store to a buffer: it is the empty bit alone.
//
// - A reader that finds the empty bit is done. Otherwise it copies the published buffer and
//   then checks the state word. The buffer it copied is refilled only by the second name
//   writer after it (the one that claims busy on version v + 1), so the copy is one whole name
//   unless two names were written during it; only then does it copy again. A reader never
//   waits for a writer.
// - A writer claims the word with one compare-and-swap: of the empty bit for the empty name,
//   of the busy bit for another. If another writer holds busy, or changes the word first, the
//   two writes overlap in time and this one yields: the other name is the one left, as if it
//   had been written last. A writer never waits either.
//
// On one thread every write lands and every read returns the latest name.
class CFunctionName {
public:
    CFunctionName();
    CFunctionName(const CFunctionName&) = delete;
    CFunctionName& operator=(const CFunctionName&) = delete;

    // Sets the name, cut at ERR_FUNCTION_CHARS characters; null sets the empty name.
    void Set(const char* pszName);

    // Writes exactly ERR_FUNCTION_CHARS bytes: the name, NUL-padded (as CopyField does). The
    // caller's byte behind them terminates a name of full length.
    void CopyTo(char* pszDest) const;

private:
    static constexpr std::size_t WORDS = ERR_FUNCTION_CHARS / sizeof(std::uint64_t);
    static_assert(ERR_FUNCTION_CHARS % sizeof(std::uint64_t) == 0, "the name fills whole words");

    std::atomic<std::uint32_t> m_dwState;
    // The name's bytes in memory order, NUL-padded.
    std::atomic<std::uint64_t> m_qwText[2][WORDS];
};
