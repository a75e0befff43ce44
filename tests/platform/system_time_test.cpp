// Conformance of the system time: FILETIME from the clock, and local calendar fields under fixed
// time zones (set through TZ, which the layer must honour on each call), both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system_time.h"

namespace {

// FILETIME of a UTC calendar time, computed here independently of the layer.
std::uint64_t FileTimeOf(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond, int nMs)
{
    // The year is counted from March, so that the leap day falls at its end: January and February
    // belong to the year before. 2021-07-01 has y 2021, era 5, yoe 21, doy 122 and doe 7792, which
    // makes 18809 days since 1970.
    const int y = nYear - (nMonth <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    // March is month 0 and February 11. The rounded 153/5 adds up the months of 31 and 30 days, so
    // January (10) starts at day 306 without a table of lengths.
    const int doy = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    const std::int64_t llDaysSince1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    const std::int64_t llSeconds = llDaysSince1970 * 86400 + nHour * 3600 + nMinute * 60 + nSecond;
    // 1601 began 11644473600 s before 1970 and a tick is 100 ns, so 1601-01-01 gives 0; an earlier
    // date would wrap in the unsigned result.
    return static_cast<std::uint64_t>((llSeconds + 11644473600LL) * 10000000LL + nMs * 10000LL);
}

// On Windows the time zone is the machine's, set outside the process: the cases that need a
// given zone set it through TZ, which only POSIX has.
class LocalTimeTest : public testing::Test {
#if !defined(_WIN32)
protected:
    void SetUp() override
    {
        if (const char* pszTz = std::getenv("TZ")) {
            // Copied, since a later setenv may invalidate the pointer that getenv returned.
            m_SavedTz = pszTz;
        }
    }
    void TearDown() override
    {
        if (m_SavedTz) {
            setenv("TZ", m_SavedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

    // Without a value when TZ was unset, so that TearDown removes the variable rather than leave a
    // case's zone to later tests.
    std::optional<std::string> m_SavedTz;
#endif
};

#if defined(_WIN32)
// In whatever zone the machine has: the fields are the UTC time moved by the offset reported,
// and they convert back to the same instant.
TEST_F(LocalTimeTest, ConvertsWithTheMachinesZoneAndBack)
{
    // The 9999 extra ticks stay just below one millisecond, so rounding instead of truncating
    // would show.
    const std::uint64_t instants[] = {FileTimeOf(2021, 7, 1, 12, 34, 56, 789), FileTimeOf(2021, 1, 15, 0, 0, 0, 1) + 9999,
                                      FileTimeOf(2020, 12, 31, 23, 30, 0, 999), FileTimeOf(2024, 2, 29, 23, 59, 59, 500)};
    for (const std::uint64_t ftUtc : instants) {
        PLAT_LOCAL_TIME local{};
        ASSERT_EQ(PlatFileTimeToLocalTime(ftUtc, &local), 1);
        const std::uint64_t ftMs = ftUtc - ftUtc % 10000;
        // The bias is the minutes to add to UTC, and a minute has 600000000 ticks: -240 moves the
        // time four hours back.
        const std::int64_t llShift = static_cast<std::int64_t>(local.lBiasMinutes) * 600000000LL;
        EXPECT_EQ(FileTimeOf(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                             local.wMilliseconds),
                  static_cast<std::uint64_t>(static_cast<std::int64_t>(ftMs) + llShift));
        // 1601-01-01 was a Monday.
        EXPECT_EQ(local.wDayOfWeek, (FileTimeOf(local.wYear, local.wMonth, local.wDay, 0, 0, 0, 0) / 864000000000ULL + 1) % 7);
        std::uint64_t ftBack = 0;
        ASSERT_EQ(PlatLocalTimeToFileTime(&local, &ftBack), 1);
        EXPECT_EQ(ftBack, ftMs);
    }
}
#else
struct LOCAL_CASE {
    const char* pszName;
    const char* pszTz;
    std::uint64_t ftUtc;
    // In the order year, month, day of week, day, hour, minute, second, millisecond and bias; the
    // day of week counts from Sunday as 0.
    PLAT_LOCAL_TIME expected;
};

class LocalTimeCaseTest : public LocalTimeTest, public testing::WithParamInterface<LOCAL_CASE> {};

TEST_P(LocalTimeCaseTest, ConvertsWithTheOffsetInForceAndBack)
{
    const LOCAL_CASE& c = GetParam();
    ASSERT_EQ(setenv("TZ", c.pszTz, 1), 0);
    PLAT_LOCAL_TIME local{};
    ASSERT_EQ(PlatFileTimeToLocalTime(c.ftUtc, &local), 1);
    EXPECT_EQ(local.wYear, c.expected.wYear);
    EXPECT_EQ(local.wMonth, c.expected.wMonth);
    EXPECT_EQ(local.wDayOfWeek, c.expected.wDayOfWeek);
    EXPECT_EQ(local.wDay, c.expected.wDay);
    EXPECT_EQ(local.wHour, c.expected.wHour);
    EXPECT_EQ(local.wMinute, c.expected.wMinute);
    EXPECT_EQ(local.wSecond, c.expected.wSecond);
    EXPECT_EQ(local.wMilliseconds, c.expected.wMilliseconds);
    EXPECT_EQ(local.lBiasMinutes, c.expected.lBiasMinutes);
    std::uint64_t ftBack = 0;
    ASSERT_EQ(PlatLocalTimeToFileTime(&local, &ftBack), 1);
    // The sub-millisecond ticks are not in the calendar fields.
    EXPECT_EQ(ftBack, c.ftUtc - c.ftUtc % 10000);
}

// POSIX writes the offset as hours west, so EST5 gives a bias of -300. Daylight time, an hour
// ahead, runs from the second Sunday of March to the first Sunday of November: in July the bias is
// -240 and 12:34 UTC becomes 08:34.
constexpr const char* NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";
// A negative offset lies east. Week 5 means the last Sunday of the month, and /3 ends summer time
// at 03:00. In winter, 2020-12-31 23:30 UTC becomes 00:30 the next day, so the year changes too.
constexpr const char* BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

// Instantiated one zone after another, so each case also shows that a changed TZ took effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalTimeCaseTest,
    testing::Values(
        LOCAL_CASE{"NewYorkSummer", NEW_YORK, FileTimeOf(2021, 7, 1, 12, 34, 56, 789), {2021, 7, 4, 1, 8, 34, 56, 789, -240}},
        LOCAL_CASE{"BerlinSummer", BERLIN, FileTimeOf(2021, 7, 1, 12, 34, 56, 789), {2021, 7, 4, 1, 14, 34, 56, 789, 120}},
        LOCAL_CASE{"NewYorkWinterDayBefore", NEW_YORK, FileTimeOf(2021, 1, 15, 0, 0, 0, 1) + 9999,
                   {2021, 1, 4, 14, 19, 0, 0, 1, -300}},
        LOCAL_CASE{"BerlinNewYear", BERLIN, FileTimeOf(2020, 12, 31, 23, 30, 0, 999), {2021, 1, 5, 1, 0, 30, 0, 999, 60}},
        LOCAL_CASE{"UtcLeapDay", "UTC0", FileTimeOf(2024, 2, 29, 23, 59, 59, 500), {2024, 2, 4, 29, 23, 59, 59, 500, 0}},
        LOCAL_CASE{"FixedOffsetIndia", "IST-5:30", FileTimeOf(2000, 1, 1, 0, 0, 0, 0), {2000, 1, 6, 1, 5, 30, 0, 0, 330}},
        LOCAL_CASE{"Before1970", "UTC0", FileTimeOf(1601, 1, 1, 0, 0, 0, 0), {1601, 1, 1, 1, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<LOCAL_CASE>& info) { return info.param.pszName; });

TEST_F(LocalTimeTest, ChangedZoneTakesEffectBetweenCalls)
{
    const std::uint64_t ft = FileTimeOf(2022, 3, 4, 5, 6, 7, 8);
    PLAT_LOCAL_TIME local{};
    ASSERT_EQ(setenv("TZ", "UTC0", 1), 0);
    ASSERT_EQ(PlatFileTimeToLocalTime(ft, &local), 1);
    EXPECT_EQ(local.wHour, 5);
    // The same instant nine hours east: 05:06 becomes 14:06, with a bias of 540. A zone kept from
    // the first call would still give 5.
    ASSERT_EQ(setenv("TZ", "JST-9", 1), 0);
    ASSERT_EQ(PlatFileTimeToLocalTime(ft, &local), 1);
    EXPECT_EQ(local.wHour, 14);
    EXPECT_EQ(local.lBiasMinutes, 540);
}

#endif

TEST_F(LocalTimeTest, RefusesFieldsThatAreNoTime)
{
#if !defined(_WIN32)
    ASSERT_EQ(setenv("TZ", "UTC0", 1), 0);
#endif
    // The day of week is 0 although this day was a Friday: the conversion must not refuse the time
    // for that.
    const PLAT_LOCAL_TIME valid{2021, 4, 0, 30, 23, 59, 59, 999, 0};
    std::uint64_t ft = 0;
    ASSERT_EQ(PlatLocalTimeToFileTime(&valid, &ft), 1);
#if defined(_WIN32)
    PLAT_LOCAL_TIME back{};
    ASSERT_EQ(PlatFileTimeToLocalTime(ft, &back), 1);
    EXPECT_EQ(back.wDay, 30);
    EXPECT_EQ(back.wHour, 23);
    EXPECT_EQ(back.wMilliseconds, 999);
#else
    EXPECT_EQ(ft, FileTimeOf(2021, 4, 30, 23, 59, 59, 999));
#endif
    struct BAD {
        const char* pszWhat;
        PLAT_LOCAL_TIME local;
    };
    // Each entry breaks one rule. 2100 is no leap year, as it divides by 100 but not by 400, and
    // the last day of 1600 lies before tick 0 of FILETIME.
    const BAD bad[] = {
        {"month 0", {2021, 0, 0, 1, 0, 0, 0, 0, 0}},     {"month 13", {2021, 13, 0, 1, 0, 0, 0, 0, 0}},
        {"day 0", {2021, 4, 0, 0, 0, 0, 0, 0, 0}},       {"April 31", {2021, 4, 0, 31, 0, 0, 0, 0, 0}},
        {"Feb 29 2100", {2100, 2, 0, 29, 0, 0, 0, 0, 0}}, {"hour 24", {2021, 4, 0, 1, 24, 0, 0, 0, 0}},
        {"minute 60", {2021, 4, 0, 1, 0, 60, 0, 0, 0}},  {"second 60", {2021, 4, 0, 1, 0, 0, 60, 0, 0}},
        {"ms 1000", {2021, 4, 0, 1, 0, 0, 0, 1000, 0}},  {"year 1600", {1600, 12, 0, 31, 0, 0, 0, 0, 0}},
    };
    for (const BAD& b : bad) {
        // A known value, put back for each case, shows that a refused conversion leaves the output
        // alone.
        ft = 0x1234;
        EXPECT_EQ(PlatLocalTimeToFileTime(&b.local, &ft), 0) << b.pszWhat;
        EXPECT_EQ(ft, 0x1234u) << b.pszWhat;
    }
    EXPECT_EQ(PlatLocalTimeToFileTime(nullptr, &ft), 0);
    EXPECT_EQ(PlatLocalTimeToFileTime(&valid, nullptr), 0);
    EXPECT_EQ(PlatFileTimeToLocalTime(ft, nullptr), 0);
}

TEST(SystemTimeTest, FileTimeFollowsTheSystemClock)
{
    const auto now = std::chrono::system_clock::now();
    const std::uint64_t ft = PlatGetSystemTimeAsFileTime();
    const std::int64_t llExpected =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() * 10 +
        11644473600LL * 10000000LL;
    // Generous: the two clocks are read at slightly different moments.
    EXPECT_LT(std::llabs(static_cast<std::int64_t>(ft) - llExpected), 5LL * 10000000LL);
    // Equal is allowed, as both reads may fall on the same tick.
    EXPECT_GE(PlatGetSystemTimeAsFileTime(), ft);
}

}  // namespace
