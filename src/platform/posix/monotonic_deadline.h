// The absolute CLOCK_MONOTONIC deadline of a time-out in milliseconds, for the backend's timed
// waits: a deadline, unlike a relative wait, is not stretched by wake-ups along the way.
#pragma once

#include <time.h>

#include <cstdint>

inline timespec PlatMonotonicDeadline(std::uint32_t dwMilliseconds)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(dwMilliseconds / 1000);
    ts.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return ts;
}
