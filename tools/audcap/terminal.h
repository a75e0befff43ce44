// What the tool asks of the terminal on standard error: whether it is one (the progress line
// is drawn only there) and how wide it is, followed through resizes.
#pragma once

#include <cstddef>

bool IsStderrTerminal();

// The width of the terminal on standard error. Reads it once, then again only after a resize
// (SIGWINCH), so that asking at every redraw costs nothing. One instance at a time.
class CTerminalWidth {
public:
    CTerminalWidth();
    // Puts the previous SIGWINCH handler back.
    ~CTerminalWidth();
    CTerminalWidth(const CTerminalWidth&) = delete;
    CTerminalWidth& operator=(const CTerminalWidth&) = delete;

    // Columns, 0 when standard error is no terminal or does not say.
    std::size_t Columns();

private:
    using PFN_HANDLER = void (*)(int);
    PFN_HANDLER m_pfnOldHandler;
    std::size_t m_nColumns;
};
