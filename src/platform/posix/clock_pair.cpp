// The monotonic and system clocks in nanoseconds (clock_pair.h): CLOCK_MONOTONIC and
// CLOCK_REALTIME.
#include "platform/clock_pair.h"

#include <time.h>

#include <cstdint>

namespace {

std::int64_t Read(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::int64_t PlatGetMonotonicNanoseconds() { return Read(CLOCK_MONOTONIC); }

std::int64_t PlatGetUtcOffsetNanoseconds()
{
    // The narrowest of a few tries: a thread preempted between the reads widens one of them.
    std::int64_t llOffset = 0;
    std::int64_t llNarrowest = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t llBefore = Read(CLOCK_MONOTONIC);
        const std::int64_t llUtc = Read(CLOCK_REALTIME);
        const std::int64_t llAfter = Read(CLOCK_MONOTONIC);
        if (llAfter - llBefore < llNarrowest) {
            llNarrowest = llAfter - llBefore;
            llOffset = llUtc - (llBefore + (llAfter - llBefore) / 2);
        }
    }
    return llOffset;
}
