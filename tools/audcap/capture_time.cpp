// Capture times as text and as broadcast-WAV fields.
#include "capture_time.h"

#include <algorithm>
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

namespace {

// The local date and time fields of a time, and its whole seconds since the local midnight.
std::uint64_t LocalFields(std::int64_t llTimeNs, BROADCAST_TIME& time)
{
    // localtime_r does not read the time zone again by itself: a recorder running across a
    // change of the zone's rules must see it.
    tzset();
    const std::time_t seconds = Seconds(llTimeNs);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    std::strftime(time.szDate, sizeof(time.szDate), "%Y-%m-%d", &fields);
    std::strftime(time.szTime, sizeof(time.szTime), "%H:%M:%S", &fields);
    return static_cast<std::uint64_t>(fields.tm_hour) * 3600 + fields.tm_min * 60 +
           static_cast<std::uint64_t>(fields.tm_sec);
}

}  // namespace

BROADCAST_TIME LocalBroadcastTime(std::int64_t llTimeNs, std::uint32_t dwSampleFreq)
{
    BROADCAST_TIME time{};
    const std::uint64_t qwSeconds = LocalFields(llTimeNs, time);
    // To the nearest sample, the fraction apart so that nothing overflows at any rate.
    time.qwSamplesSinceMidnight =
        qwSeconds * dwSampleFreq +
        (static_cast<std::uint64_t>(NanosecondsPast(llTimeNs)) * dwSampleFreq + NS_PER_SECOND / 2) / NS_PER_SECOND;
    return time;
}

CFrameTimeLine::CFrameTimeLine(std::int64_t llFirstFrameNs, std::uint32_t dwSampleFreq)
    : m_llFirstFrameNs(llFirstFrameNs), m_dwSampleFreq(dwSampleFreq),
      m_First(LocalBroadcastTime(llFirstFrameNs, dwSampleFreq))
{
}

std::int64_t CFrameTimeLine::TimeNs(std::uint64_t qwFrames) const
{
    // Whole seconds apart from the rest, so that nothing overflows in centuries of frames.
    const std::uint64_t qwSeconds = qwFrames / m_dwSampleFreq;
    const std::uint64_t qwRest = qwFrames % m_dwSampleFreq;
    return m_llFirstFrameNs + static_cast<std::int64_t>(qwSeconds) * NS_PER_SECOND +
           static_cast<std::int64_t>(qwRest * NS_PER_SECOND / m_dwSampleFreq);
}

BROADCAST_TIME CFrameTimeLine::Broadcast(std::uint64_t qwFrames) const
{
    if (qwFrames == 0) {
        return m_First;
    }
    const std::int64_t llTimeNs = TimeNs(qwFrames);
    BROADCAST_TIME time{};
    const std::uint64_t qwLocalSeconds = LocalFields(llTimeNs, time);
    BROADCAST_TIME first{};
    const std::uint64_t qwFirstLocalSeconds = LocalFields(m_llFirstFrameNs, first);
    // Seconds between the two local midnights: whole seconds, since a zone's offset is.
    const std::int64_t llShift = static_cast<std::int64_t>(qwFirstLocalSeconds) +
                                 (Seconds(llTimeNs) - Seconds(m_llFirstFrameNs)) -
                                 static_cast<std::int64_t>(qwLocalSeconds);
    const std::int64_t llReference = static_cast<std::int64_t>(m_First.qwSamplesSinceMidnight) +
                                     static_cast<std::int64_t>(qwFrames) - llShift * m_dwSampleFreq;
    // The first frame's rounding to the nearest sample can put a frame a nanosecond past
    // midnight half a sample before it.
    time.qwSamplesSinceMidnight = static_cast<std::uint64_t>(std::max<std::int64_t>(llReference, 0));
    return time;
}
