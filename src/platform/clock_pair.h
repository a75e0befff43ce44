// The monotonic clock and the system clock read together, in nanoseconds, for the stream
// layer's clock model: a card's stamps are system time (UTC), its model lives on the monotonic
// clock, and the offset between the two, measured as each stamp arrives, converts one into the
// other. Linux only (CLOCK_MONOTONIC and CLOCK_REALTIME); built into the stream's library, not
// libaudcap; there is no win32 backend.
//
// Safe from any thread; never blocks, never fails, allocates nothing.
#pragma once

#include <cstdint>

// CLOCK_MONOTONIC in nanoseconds, with the system's origin: the same values other programs
// read from that clock (a GStreamer or ALSA client compares them with its own).
std::int64_t PlatGetMonotonicNanoseconds();

// The system time's offset from the monotonic clock now: UTC nanoseconds since 1970-01-01
// minus PlatGetMonotonicNanoseconds, from the system time read between two monotonic reads
// (their middle is taken as its moment, so the offset is off by at most half the time the three
// reads took; of three such tries the narrowest counts). It changes only when the system time
// is set or stepped (both clocks are slewed alike).
std::int64_t PlatGetUtcOffsetNanoseconds();
