// The monotonic clock (monotonic_clock.h): CLOCK_MONOTONIC, the clock of every timed wait of
// this backend (monotonic_deadline.h).
#include "platform/monotonic_clock.h"

#include <time.h>

std::uint64_t PlatGetMonotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}
