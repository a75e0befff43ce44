// Capture times as the files and the summary carry them. A time is nanoseconds since
// 1970-01-01 UTC, as the stream gives the capture time of a frame.
#pragma once

#include <cstdint>
#include <string>

// The system clock now.
std::int64_t SystemTimeNs();

// "20240501T120000Z": UTC, to the second, for file names.
std::string CompactUtcTime(std::int64_t llTimeNs);

// "2024-05-01T12:00:00.123456789Z": UTC, to the nanosecond, for the JSON summary, so that it
// says exactly what the time in nanoseconds beside it says.
std::string IsoUtcTime(std::int64_t llTimeNs);

// The local calendar time of a first sample as a broadcast-WAV chunk gives it: origination
// date and time, and the time reference in samples since the local midnight before it.
struct BROADCAST_TIME {
    char szDate[11];  // "2024-05-01"
    char szTime[9];   // "14:00:00"
    std::uint64_t qwSamplesSinceMidnight;
};
BROADCAST_TIME LocalBroadcastTime(std::int64_t llTimeNs, std::uint32_t dwSampleFreq);
