// The segment grid: the next boundary after an instant on UTC and on local time, across a
// change of the local offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "segment_grid.h"
#include "support/time_zone_scope.h"

namespace {

constexpr std::int64_t NS = 1'000'000'000;
constexpr std::int64_t HOUR = 3600 * NS;
// 2024-03-31 00:30:00 UTC: 01:30 CET, half an hour before Central Europe's clocks go to 03:00.
constexpr std::int64_t BEFORE_SPRING = 1711845000 * NS;

TEST(SegmentGrid, NextBoundaryOnUtcAndLocalTime)
{
    const audcap_test::CTimeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct GRID_CASE {
        const char* pszName;
        std::int64_t llLengthNs;
        ELogClock eClock;
        std::int64_t llAfterNs;
        std::int64_t llNextNs;
    };
    const GRID_CASE cases[] = {
        {"utc hour", HOUR, ELogClock::Utc, BEFORE_SPRING, BEFORE_SPRING + HOUR / 2},
        {"utc on a boundary is the next", HOUR, ELogClock::Utc, BEFORE_SPRING + HOUR / 2, BEFORE_SPRING + 3 * HOUR / 2},
        {"utc 2 s", 2 * NS, ELogClock::Utc, BEFORE_SPRING + NS + 1, BEFORE_SPRING + 2 * NS},
        {"local quarter hour", HOUR / 4, ELogClock::Local, BEFORE_SPRING + 60 * NS, BEFORE_SPRING + HOUR / 4},
        // Local day: 00:30 UTC is 01:30 CET; the next local midnight is 2024-04-01 00:00 CEST.
        {"local day across summer time", 24 * HOUR, ELogClock::Local, BEFORE_SPRING,
         BEFORE_SPRING - HOUR / 2 + 22 * HOUR},
        // Local hour at 01:30 CET: the next local hour is 03:00 CEST, which is 01:00 UTC.
        {"local hour at the change", HOUR, ELogClock::Local, BEFORE_SPRING, BEFORE_SPRING + HOUR / 2},
        {"before 1970", HOUR, ELogClock::Utc, -HOUR / 2, 0},
    };
    for (const GRID_CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(CSegmentGrid(c.llLengthNs, c.eClock).NextAfter(c.llAfterNs), c.llNextNs);
    }
    const std::tm fields = CSegmentGrid(HOUR, ELogClock::Local).Fields(BEFORE_SPRING + HOUR / 2);
    EXPECT_EQ(fields.tm_hour, 3);
}

}  // namespace
