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
// ends in a bounded burst. The period may run fast or slow against the monotonic clock by a
// number of parts per million, as a card's crystal does: a card 200 ppm fast ends each period
// after dwPeriodMs / 1.0002 ms. Deadlines are whole nanoseconds reckoned from the start of the
// period in force (tick k at start + k x period), so they never drift by rounding. Pure
// arithmetic on times it is given (microseconds of PlatGetMonotonicMicroseconds); the owner
// keeps it to one thread.
class CTickSchedule {
public:
    // As many ticks as the simulated driver's ring holds records: a longer burst could only be
    // dropped, even for a single channel.
    static constexpr std::uint32_t TICKS_DUE_MAX = CRecordRing::RECORD_RING_SIZE;

    // The first tick is due dwPeriodMs after qwStartUs (on a clock nRatePpm fast). Periods are
    // 1 ms or more; the rate lies within +-100000 ppm.
    CTickSchedule(std::uint64_t qwStartUs, std::uint32_t dwPeriodMs, std::int32_t nRatePpm = 0);

    // The time-out of a wait that ends when the next tick is due: milliseconds rounded up, 0
    // when it is due already; below the platform's infinite time-out.
    std::uint32_t GetTimeout(std::uint64_t qwNowUs) const;

    // True when a tick is due at qwNowUs; it is then taken, and the next one is due dwPeriodMs
    // later (the period in force when it is taken). False leaves the schedule as it was.
    bool TakeDue(std::uint64_t qwNowUs, std::uint32_t dwPeriodMs);

    // The tick TakeDue took last: its deadline (the end of its interval) in nanoseconds of the
    // monotonic clock, and the older ticks that were skipped just before it.
    std::uint64_t TakenDueNs() const { return m_qwTakenNs; }
    std::uint64_t TakenSkipped() const { return m_qwSkipped; }

private:
    std::uint64_t DueNs(std::uint64_t qwTick) const;

    std::int32_t m_nRatePpm;
    std::uint32_t m_dwPeriodMs;  // the period in force since m_qwBaseNs
    std::uint64_t m_qwBaseNs;    // where the period in force began: tick 0 of it
    std::uint64_t m_qwTick;      // the next tick due, counted from the base
    std::uint64_t m_qwDueNs;     // DueNs(m_qwTick)
    std::uint64_t m_qwTakenNs = 0;
    std::uint64_t m_qwSkipped = 0;
};
