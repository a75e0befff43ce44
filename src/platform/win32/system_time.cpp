// System time (system_time.h): the system's UTC clock as a FILETIME and the system's
// conversions with the time zone in force, whose rules for the date converted give the offset.
#include "platform/system_time.h"

#include "platform/last_error.h"
#include "platform/win32/windows_headers.h"

namespace {

constexpr std::int64_t TICKS_PER_MILLISECOND = 10000;
constexpr std::int64_t TICKS_PER_MINUTE = 600000000;
constexpr int FIRST_YEAR = 1601;
constexpr int LAST_YEAR = 30827;

bool IsLeapYear(int nYear) { return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0; }

int DaysInMonth(int nYear, int nMonth)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : DAYS[nMonth - 1];
}

FILETIME FileTimeOf(std::uint64_t ft)
{
    return FILETIME{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
}

std::uint64_t ValueOf(const FILETIME& ft)
{
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

std::uint64_t PlatGetSystemTimeAsFileTime()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ValueOf(ft);
}

int PlatFileTimeToLocalTime(std::uint64_t ftUtc, PLAT_LOCAL_TIME* pLocal)
{
    if (pLocal == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const FILETIME ft = FileTimeOf(ftUtc);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    FILETIME ftLocal;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &ftLocal)) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Both sides in whole milliseconds; the offset is whole minutes.
    const std::int64_t llOffset = static_cast<std::int64_t>(ValueOf(ftLocal)) -
                                  static_cast<std::int64_t>(ftUtc - ftUtc % TICKS_PER_MILLISECOND);
    pLocal->wYear = local.wYear;
    pLocal->wMonth = local.wMonth;
    pLocal->wDayOfWeek = local.wDayOfWeek;
    pLocal->wDay = local.wDay;
    pLocal->wHour = local.wHour;
    pLocal->wMinute = local.wMinute;
    pLocal->wSecond = local.wSecond;
    pLocal->wMilliseconds = local.wMilliseconds;
    pLocal->lBiasMinutes = static_cast<std::int32_t>(llOffset / TICKS_PER_MINUTE);
    return 1;
}

int PlatLocalTimeToFileTime(const PLAT_LOCAL_TIME* pLocal, std::uint64_t* pftUtc)
{
    // Checked here rather than left to the system, whose checks differ between versions.
    if (pLocal == nullptr || pftUtc == nullptr || pLocal->wYear < FIRST_YEAR || pLocal->wYear > LAST_YEAR ||
        pLocal->wMonth < 1 || pLocal->wMonth > 12 || pLocal->wDay < 1 ||
        pLocal->wDay > DaysInMonth(pLocal->wYear, pLocal->wMonth) || pLocal->wHour > 23 ||
        pLocal->wMinute > 59 || pLocal->wSecond > 59 || pLocal->wMilliseconds > 999) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME local{pLocal->wYear,   pLocal->wMonth,  0, pLocal->wDay, pLocal->wHour, pLocal->wMinute,
                     pLocal->wSecond, pLocal->wMilliseconds};
    SYSTEMTIME utc;
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    *pftUtc = ValueOf(ft);
    return 1;
}
