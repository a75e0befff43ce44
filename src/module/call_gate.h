// The gate of the exported calls: open while the library is attached, it counts the calls in
// flight, so that the unload handler can refuse new ones and wait for those still running
// before the process-wide objects are destroyed. A call it refuses returns 0 and touches
// nothing of the library, not even after the objects are gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handles.h"

// Constant-initialised and trivially destructible: usable before the process-wide objects are
// built and after they are destroyed.
class CCallGate {
public:
    constexpr CCallGate() = default;

    void Open();
    // Refuses every call from now on; those in flight go on.
    void Close();
    bool IsOpen() const { return m_dwState.load() == GATE_OPEN; }
    // After Close: waits until no call is in flight, at most dwMilliseconds. 1 when none is left.
    int WaitForCalls(std::uint32_t dwMilliseconds);

    // True while open, and the call counts as in flight until its Leave. False when closed:
    // then there is nothing to leave.
    bool Enter();
    void Leave();

private:
    static constexpr std::uint32_t GATE_CLOSED = 0;
    static constexpr std::uint32_t GATE_OPEN = 1;

    // All sequentially consistent: a call that leaves after WaitForCalls looked at the count
    // sees the event that WaitForCalls published before it looked.
    std::atomic<std::uint32_t> m_dwState{GATE_CLOSED};
    std::atomic<std::int32_t> m_nCalls{0};
    std::atomic<PLAT_HANDLE> m_hDrained{PLAT_NULL_HANDLE};  // set by the last call to leave
};

// The module's gate: open from the load handler to the unload handler.
extern CCallGate g_CallGate;

// One exported call through g_CallGate for the length of a scope.
class CGatedCall {
public:
    CGatedCall();
    ~CGatedCall();
    CGatedCall(const CGatedCall&) = delete;
    CGatedCall& operator=(const CGatedCall&) = delete;

    bool IsAdmitted() const { return m_bAdmitted; }

private:
    const bool m_bAdmitted;
};
