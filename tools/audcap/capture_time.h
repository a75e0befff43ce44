// Capture times as the files and the summary carry them. A time is nanoseconds since
// 1970-01-01 UTC, as the stream gives the capture time of a frame. A capture's time line
// derives every later frame's time from its first frame's by the frames between them.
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

// The time line of a capture: its first frame's capture time, from which every later frame's
// time follows by the frames before it at the nominal rate, never read from a clock again, so
// that the times of segments put end to end agree with their lengths to the sample.
class CFrameTimeLine {
public:
    CFrameTimeLine(std::int64_t llFirstFrameNs, std::uint32_t dwSampleFreq);

    // The capture time of the frame qwFrames after the first, to the nanosecond below.
    std::int64_t TimeNs(std::uint64_t qwFrames) const;
    // Its broadcast time: the time reference is the first frame's plus qwFrames exactly, less
    // the samples of the days (or the zone's change of offset) between their local midnights,
    // so that it is counted from the midnight its own origination date names.
    BROADCAST_TIME Broadcast(std::uint64_t qwFrames) const;

private:
    std::int64_t m_llFirstFrameNs;
    std::uint32_t m_dwSampleFreq;
    BROADCAST_TIME m_First;
};
