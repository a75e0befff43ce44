// System time (system_time.h): the system's UTC clock as a FILETIME and the system's
// conversions with the time zone in force, whose rules for the date converted give the offset.
#include "platform/system_time.h"

#include "platform/common/calendar.h"
#include "platform/last_error.h"
#include "platform/win32/windows_headers.h"

namespace {

constexpr std::int64_t TICKS_PER_MILLISECOND = 10000;
constexpr std::int64_t TICKS_PER_MINUTE = 600000000;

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
    if (pLocal == nullptr || pftUtc == nullptr || !PlatIsValidLocalTime(*pLocal)) {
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
