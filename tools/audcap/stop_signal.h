// Ctrl-C (SIGINT) and SIGTERM as a request to end the capture. The handler only sets a flag;
// the capture loop reads it at its next turn and stops, finishing every file.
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
    PFN_HANDLER m_pfnOldInterrupt;
    PFN_HANDLER m_pfnOldTerminate;
};
