// The monotonic clock (monotonic_clock.h): the performance counter, on which the timed waits
// of this backend keep their deadlines (wait.cpp).
#include "platform/monotonic_clock.h"

#include "platform/win32/windows_headers.h"

std::uint64_t PlatGetMonotonicMicroseconds()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const auto qwTicks = static_cast<std::uint64_t>(counter.QuadPart);
    const auto qwPerSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    return qwTicks / qwPerSecond * 1000000u + qwTicks % qwPerSecond * 1000000u / qwPerSecond;
}
