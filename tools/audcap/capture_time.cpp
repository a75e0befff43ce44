// Capture times as text and as broadcast-WAV fields.
#include "capture_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::int64_t NS_PER_SECOND = 1000000000;

// Whole seconds and the nanoseconds past them, rounding towards the past for times before 1970.
std::time_t Seconds(std::int64_t llTimeNs)
{
    const std::int64_t llSeconds = llTimeNs / NS_PER_SECOND;
    return static_cast<std::time_t>(llTimeNs % NS_PER_SECOND < 0 ? llSeconds - 1 : llSeconds);
}

std::int64_t NanosecondsPast(std::int64_t llTimeNs)
{
    const std::int64_t llPast = llTimeNs % NS_PER_SECOND;
    return llPast < 0 ? llPast + NS_PER_SECOND : llPast;
}

std::tm UtcFields(std::int64_t llTimeNs)
{
    const std::time_t seconds = Seconds(llTimeNs);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return fields;
}

}  // namespace

std::int64_t SystemTimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string CompactUtcTime(std::int64_t llTimeNs)
{
    const std::tm fields = UtcFields(llTimeNs);
    char szText[32];
    std::strftime(szText, sizeof(szText), "%Y%m%dT%H%M%SZ", &fields);
    return szText;
}

std::string IsoUtcTime(std::int64_t llTimeNs)
{
    const std::tm fields = UtcFields(llTimeNs);
    char szSeconds[32];
    std::strftime(szSeconds, sizeof(szSeconds), "%Y-%m-%dT%H:%M:%S", &fields);
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%s.%09uZ", szSeconds, static_cast<unsigned>(NanosecondsPast(llTimeNs)));
    return szText;
}

BROADCAST_TIME LocalBroadcastTime(std::int64_t llTimeNs, std::uint32_t dwSampleFreq)
{
    // localtime_r does not read the time zone again by itself: a recorder running across a
    // change of the zone's rules must see it.
    tzset();
    const std::time_t seconds = Seconds(llTimeNs);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    BROADCAST_TIME time{};
    std::strftime(time.szDate, sizeof(time.szDate), "%Y-%m-%d", &fields);
    std::strftime(time.szTime, sizeof(time.szTime), "%H:%M:%S", &fields);
    const std::uint64_t qwSeconds = static_cast<std::uint64_t>(fields.tm_hour) * 3600 + fields.tm_min * 60 +
                                    static_cast<std::uint64_t>(fields.tm_sec);
    // To the nearest sample, the fraction apart so that nothing overflows at any rate.
    time.qwSamplesSinceMidnight =
        qwSeconds * dwSampleFreq +
        (static_cast<std::uint64_t>(NanosecondsPast(llTimeNs)) * dwSampleFreq + NS_PER_SECOND / 2) / NS_PER_SECOND;
    return time;
}
