// The segment grid on UTC or local time.
#include "segment_grid.h"

namespace {

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// Floor division, for instants before 1970 as after.
std::int64_t FloorDiv(std::int64_t llValue, std::int64_t llBy)
{
    const std::int64_t llQuotient = llValue / llBy;
    return llQuotient * llBy > llValue ? llQuotient - 1 : llQuotient;
}

}  // namespace

CSegmentGrid::CSegmentGrid(std::int64_t llLengthNs, ELogClock eClock) : m_llLengthNs(llLengthNs), m_eClock(eClock) {}

std::int64_t CSegmentGrid::OffsetNs(std::int64_t llUtcNs) const
{
    if (m_eClock == ELogClock::Utc) {
        return 0;
    }
    const std::tm fields = Fields(llUtcNs);
    return static_cast<std::int64_t>(fields.tm_gmtoff) * NS_PER_SECOND;
}

std::int64_t CSegmentGrid::NextAfter(std::int64_t llUtcNs) const
{
    const std::int64_t llOffsetNs = OffsetNs(llUtcNs);
    const std::int64_t llNextLocal = (FloorDiv(llUtcNs + llOffsetNs, m_llLengthNs) + 1) * m_llLengthNs;
    const std::int64_t llNext = llNextLocal - llOffsetNs;
    // The offset may change before the boundary (summer time): the boundary is the local
    // instant under the offset in force there, unless that moved it to or before the start.
    const std::int64_t llThere = OffsetNs(llNext);
    if (llThere != llOffsetNs && llNextLocal - llThere > llUtcNs) {
        return llNextLocal - llThere;
    }
    return llNext;
}

std::tm CSegmentGrid::Fields(std::int64_t llUtcNs) const
{
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(llUtcNs, NS_PER_SECOND));
    std::tm fields{};
    if (m_eClock == ELogClock::Utc) {
        gmtime_r(&seconds, &fields);
    } else {
        // localtime_r does not read the zone again by itself; a logger runs for months.
        tzset();
        localtime_r(&seconds, &fields);
    }
    return fields;
}
