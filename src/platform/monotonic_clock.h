// The monotonic clock, for schedules that must not drift: a wait's time-out computed from an
// absolute deadline of this clock (deadline minus now, in milliseconds rounded up) ends at or
// after that deadline, because the waits' time-outs run on this same clock (events.h).
#pragma once

#include <cstdint>

// Microseconds since an origin fixed for the life of the process (only differences mean
// anything). Never goes back, on any thread, and is not moved when the system time is set.
// A timed-out wait of t ms lets at least t ms of this clock pass. Safe from any thread; never
// blocks, never fails, allocates nothing.
std::uint64_t PlatGetMonotonicMicroseconds();
