// System time: the UTC time as a FILETIME (100 ns units since 1601-01-01) and its conversion
// to local calendar fields with the time-zone offset in force at the time of the call. The
// time-zone rules are reloaded on each conversion, so a changed TZ takes effect at once
// (changing the environment while another thread converts is not safe: a C library limit).
// Calendar years 1601 to 30827. Nothing here blocks.
#pragma once

#include <cstdint>

struct PLAT_LOCAL_TIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;         // 1-12
    std::uint16_t wDayOfWeek;     // 0 = Sunday
    std::uint16_t wDay;           // 1-31
    std::uint16_t wHour;          // 0-23
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;  // 0-999
    std::int32_t lBiasMinutes;    // local time minus UTC, in minutes
};

std::uint64_t PlatGetSystemTimeAsFileTime();

// 1 on success; 0 (fields untouched, last error 87) for a null pLocal or when the time cannot
// be represented locally.
int PlatFileTimeToLocalTime(std::uint64_t ftUtc, PLAT_LOCAL_TIME* pLocal);

// Converts local calendar fields (wDayOfWeek and lBiasMinutes ignored) back to a UTC FILETIME
// with the offset in force at that local time; used by tests that need a given local time.
// 0 (last error 87, *pftUtc untouched) for null pointers or fields out of range (month 1-12,
// day within the month, hour 0-23, minute and second 0-59, milliseconds 0-999). A local time
// that occurs twice or never (at a change of offset) is resolved as the C library's mktime
// resolves it.
int PlatLocalTimeToFileTime(const PLAT_LOCAL_TIME* pLocal, std::uint64_t* pftUtc);
