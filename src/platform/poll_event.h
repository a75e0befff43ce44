// A pollable event: a level that a file descriptor shows to poll(2), so that a client can wait
// for it in an event loop of its own (the stream layer's descriptor). Linux only: an eventfd;
// there is no win32 backend.
//
// - The event is set or not set. Set makes the descriptor readable and wakes every thread in
//   WaitUntil; Reset makes it unreadable. Setting an event that is set changes nothing.
// - Nothing here is consumed by a wait or a poll: only Reset lowers the level. A Reset racing
//   with a Set may end either way, so an owner that resets re-checks its own condition after
//   the Reset and sets the event again when it holds; done so, no wake-up is ever lost.
// - Set and Reset are safe from any thread at any time, take no lock and never block (one
//   system call each); they do nothing on an event that is not open. WaitUntil blocks.
// - Deadlines are points on the monotonic clock, so a change of the system time neither
//   stretches nor shortens a wait; a wait never ends before its deadline unless the event is
//   set.
// - Open and Close belong to the owner: not concurrent with any other call. Nothing allocates
//   on the heap; the event holds one descriptor from Open to Close.
#pragma once

#include <cstdint>

// A deadline that never passes.
inline constexpr std::uint64_t PLAT_POLL_NO_DEADLINE = UINT64_MAX;

// The monotonic deadline dwMilliseconds from now, in nanoseconds of that clock;
// PLAT_POLL_NO_DEADLINE for 0xFFFFFFFF (PLAT_INFINITE).
std::uint64_t PlatPollDeadline(std::uint32_t dwMilliseconds);

// Results of WaitUntil.
inline constexpr int PLAT_POLL_SET = 1;
inline constexpr int PLAT_POLL_TIMEOUT = 0;
inline constexpr int PLAT_POLL_FAILED = -1;  // the descriptor cannot be polled (not open)

class CPlatPollEvent {
public:
    CPlatPollEvent() = default;
    ~CPlatPollEvent();  // closes the descriptor
    CPlatPollEvent(const CPlatPollEvent&) = delete;
    CPlatPollEvent& operator=(const CPlatPollEvent&) = delete;

    // Creates the descriptor, not set, close-on-exec. 1, or 0 when the system gives none (or
    // the event is open already).
    int Open();
    void Close();

    // The descriptor to poll for reading, or -1 when not open. The owner's: callers never
    // read, write or close it.
    int Descriptor() const { return m_nDescriptor; }

    void Set();
    void Reset();

    // Blocks until the event is set or the deadline has passed, whichever comes first:
    // PLAT_POLL_SET (also when it was set on entry), PLAT_POLL_TIMEOUT, or PLAT_POLL_FAILED.
    // A deadline already passed only looks. Signals that interrupt the wait are absorbed.
    int WaitUntil(std::uint64_t qwDeadline) const;

private:
    int m_nDescriptor = -1;
};
