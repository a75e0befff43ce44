// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal went away) as a request to end the
// capture. The handler only sets a flag; the capture loop reads it at its next turn and stops,
// finishing every file. SIGPIPE is ignored meanwhile, so that a reader of standard output that
// goes away shows as a failed write, which ends the capture the same way.
#pragma once

class CStopSignal {
public:
    // Installs the handlers and clears the flag; one instance at a time.
    CStopSignal();
    // Puts the previous handlers back.
    ~CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    bool IsRequested() const;

private:
    using PFN_HANDLER = void (*)(int);
    static constexpr int SIGNALS = 4;
    PFN_HANDLER m_apfnOld[SIGNALS];
};
