// The calendar check shared by both backends' time conversions (calendar.h).
#include "platform/common/calendar.h"

namespace {

// Checks calendar fields against fixed ranges, with the day's limit taken from the Gregorian month
// length: 29 February passes in 2000 but not in 1900.
bool IsLeapYear(int nYear) { return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0; }

int DaysInMonth(int nYear, int nMonth)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : DAYS[nMonth - 1];
}

}  // namespace

bool PlatIsValidLocalTime(const PLAT_LOCAL_TIME& local)
{
    // The month range must be tested before DaysInMonth runs: month 0 or 13 would index outside
    // DAYS.
    return local.wYear >= PLAT_FIRST_YEAR && local.wYear <= PLAT_LAST_YEAR && local.wMonth >= 1 &&
           local.wMonth <= 12 && local.wDay >= 1 && local.wDay <= DaysInMonth(local.wYear, local.wMonth) &&
           local.wHour <= 23 && local.wMinute <= 59 && local.wSecond <= 59 && local.wMilliseconds <= 999;
}
