// System time (system_time.h) from the realtime clock, converted with the C library's time zone
// rules, which tzset reloads on every conversion so that a changed TZ takes effect.
#include "platform/system_time.h"

#include <time.h>

#include "platform/common/calendar.h"
#include "platform/last_error.h"

namespace {

constexpr std::int64_t TICKS_PER_SECOND = 10000000;         // 100 ns ticks
// 369 * 365 + 89 = 134774 days of 86400 seconds each.
constexpr std::int64_t SECONDS_1601_TO_1970 = 11644473600;  // 369 years, 89 leap days

}  // namespace

std::uint64_t PlatGetSystemTimeAsFileTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The epoch is shifted in whole seconds before scaling to ticks, and nanoseconds below one
    // tick are dropped. At 1970-01-01 00:00:00 UTC the result is 116444736000000000.
    return static_cast<std::uint64_t>(
        (static_cast<std::int64_t>(ts.tv_sec) + SECONDS_1601_TO_1970) * TICKS_PER_SECOND + ts.tv_nsec / 100);
}

int PlatFileTimeToLocalTime(std::uint64_t ftUtc, PLAT_LOCAL_TIME* pLocal)
{
    if (pLocal == nullptr) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The quotient is made signed before the subtraction, so times before 1970 come out negative
    // instead of wrapping: 0 ticks gives -11644473600. The fraction of a second dropped here is
    // picked up again for wMilliseconds.
    const time_t tSeconds =
        static_cast<time_t>(static_cast<std::int64_t>(ftUtc / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
    tzset();
    tm local{};
    if (localtime_r(&tSeconds, &local) == nullptr || local.tm_year + 1900 < PLAT_FIRST_YEAR ||
        local.tm_year + 1900 > PLAT_LAST_YEAR) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    pLocal->wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    pLocal->wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    pLocal->wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    pLocal->wDay = static_cast<std::uint16_t>(local.tm_mday);
    pLocal->wHour = static_cast<std::uint16_t>(local.tm_hour);
    pLocal->wMinute = static_cast<std::uint16_t>(local.tm_min);
    pLocal->wSecond = static_cast<std::uint16_t>(local.tm_sec);
    // Taken from the ticks, since tm holds whole seconds only: 12345678 ticks leave 2345678 past
    // the second, which gives 234 ms.
    pLocal->wMilliseconds = static_cast<std::uint16_t>(ftUtc % TICKS_PER_SECOND / 10000);
    // Positive east of UTC, with daylight saving included: an offset of 7200 seconds gives 120,
    // and -12600 gives -210.
    pLocal->lBiasMinutes = static_cast<std::int32_t>(local.tm_gmtoff / 60);
    return 1;
}

int PlatLocalTimeToFileTime(const PLAT_LOCAL_TIME* pLocal, std::uint64_t* pftUtc)
{
    // The caller's lBiasMinutes is not used in the conversion; the offset comes from the current
    // zone rules alone.
    if (pLocal == nullptr || pftUtc == nullptr || !PlatIsValidLocalTime(*pLocal)) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    tm local{};
    local.tm_year = pLocal->wYear - 1900;
    local.tm_mon = pLocal->wMonth - 1;
    local.tm_mday = pLocal->wDay;
    local.tm_hour = pLocal->wHour;
    local.tm_min = pLocal->wMinute;
    local.tm_sec = pLocal->wSecond;
    local.tm_isdst = -1;  // whichever offset is in force at that local time
    local.tm_wday = -1;   // mktime fills it in on success; -1 is also a valid time_t
    tzset();
    const time_t tSeconds = mktime(&local);
    // The second test keeps the sum below from going negative and wrapping to a huge unsigned
    // value; exactly -11644473600 still passes and gives 0 ticks plus the milliseconds. On failure
    // *pftUtc is left untouched.
    if (local.tm_wday < 0 || static_cast<std::int64_t>(tSeconds) < -SECONDS_1601_TO_1970) {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return 0;
    }
    *pftUtc = static_cast<std::uint64_t>((static_cast<std::int64_t>(tSeconds) + SECONDS_1601_TO_1970) *
                                             TICKS_PER_SECOND +
                                         pLocal->wMilliseconds * 10000);
    return 1;
}
