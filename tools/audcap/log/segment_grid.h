// The clock grid segments begin on: the multiples of the segment length on UTC or on local
// time (an hourly segment begins at :00:00 of the clock chosen), counted from the clock's
// midnight of 1970-01-01, so that any length that divides a day divides every day alike.
#pragma once

#include <cstdint>
#include <ctime>

#include "log_options.h"

class CSegmentGrid {
public:
    CSegmentGrid(std::int64_t llLengthNs, ELogClock eClock);

    // The first grid instant after llUtcNs (nanoseconds since 1970-01-01 UTC). Across a change
    // of the local offset the grid follows the offset in force at the instant.
    std::int64_t NextAfter(std::int64_t llUtcNs) const;
    // The calendar fields of an instant on the grid's clock.
    std::tm Fields(std::int64_t llUtcNs) const;

    std::int64_t LengthNs() const { return m_llLengthNs; }

private:
    std::int64_t OffsetNs(std::int64_t llUtcNs) const;

    std::int64_t m_llLengthNs;
    ELogClock m_eClock;
};
