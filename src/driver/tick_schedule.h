// The simulated driver's clock: the deadlines of its ticks on the monotonic clock, so that the
// records it generates keep the rate of its period however late each wake-up is.
#pragma once

#include <cstdint>

#include "driver/record_ring.h"

// Tick k of a run is due one period after tick k - 1 was due, the first one period after the
// run's start: a late tick is followed by an early one, and lateness never adds up. A tick that
// was missed entirely (the worker did not run for more than a period) is still due, and the
// ticks due are taken back to back; after a stall of more than TICKS_DUE_MAX periods only the
// last TICKS_DUE_MAX are taken and the older ones are skipped, so that a stall of any length
// ends in a bounded burst. Pure arithmetic on times it is given (microseconds of
// PlatGetMonotonicMicroseconds); the owner keeps it to one thread.
class CTickSchedule {
public:
    // As many ticks as the simulated driver's ring holds records: a longer burst could only be
    // dropped, even for a single channel.
    static constexpr std::uint32_t TICKS_DUE_MAX = CRecordRing::RECORD_RING_SIZE;

    // The first tick is due dwPeriodMs after qwStartUs. Periods are 1 ms or more.
    CTickSchedule(std::uint64_t qwStartUs, std::uint32_t dwPeriodMs);

    // The time-out of a wait that ends when the next tick is due: milliseconds rounded up, 0
    // when it is due already; below the platform's infinite time-out.
    std::uint32_t GetTimeout(std::uint64_t qwNowUs) const;

    // True when a tick is due at qwNowUs; it is then taken, and the next one is due dwPeriodMs
    // later (the period in force when it is taken). False leaves the schedule as it was.
    bool TakeDue(std::uint64_t qwNowUs, std::uint32_t dwPeriodMs);

private:
    std::uint64_t m_qwDueUs;  // when the next tick is due
};
