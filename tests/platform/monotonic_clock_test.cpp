// Conformance of the monotonic clock: timed-out waits let their whole time-out pass on it (so a
// schedule on absolute deadlines never fires early), and it never goes back, not even between
// threads.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/events.h"
#include "platform/monotonic_clock.h"
#include "platform_test_util.h"

namespace {

TEST(MonotonicClockTest, TimedOutWaitsLetTheirWholeTimeOutPass)
{
    CScopedHandle hEvent(PlatCreateEvent(0, 0, nullptr));
    ASSERT_NE(hEvent.Get(), PLAT_NULL_HANDLE);
    const PLAT_HANDLE ahWait[2] = {hEvent, hEvent};
    for (const std::uint32_t dwTimeout : {1u, 7u, 30u}) {
        std::uint64_t qwBefore = PlatGetMonotonicMicroseconds();
        ASSERT_EQ(PlatWaitForSingleObject(hEvent, dwTimeout), PLAT_WAIT_TIMEOUT);
        EXPECT_GE(PlatGetMonotonicMicroseconds() - qwBefore, dwTimeout * 1000ull) << dwTimeout << " ms, one handle";
        qwBefore = PlatGetMonotonicMicroseconds();
        ASSERT_EQ(PlatWaitForMultipleObjects(2, ahWait, dwTimeout), PLAT_WAIT_TIMEOUT);
        EXPECT_GE(PlatGetMonotonicMicroseconds() - qwBefore, dwTimeout * 1000ull) << dwTimeout << " ms, two handles";
    }
}

TEST(MonotonicClockTest, NeverGoesBackWithinOrAcrossThreads)
{
    CScopedHandle hHandOver(PlatCreateEvent(0, 0, nullptr));
    ASSERT_NE(hHandOver.Get(), PLAT_NULL_HANDLE);
    std::uint64_t qwSent = 0;
    CTestThread reader([&] {
        if (PlatWaitForSingleObject(hHandOver, PLAT_INFINITE) != PLAT_WAIT_OBJECT_0) {
            return 1u;
        }
        // Read after the event ordered qwSent before this point.
        return PlatGetMonotonicMicroseconds() >= qwSent ? 0u : 2u;
    });
    std::uint64_t qwLast = PlatGetMonotonicMicroseconds();
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t qwNow = PlatGetMonotonicMicroseconds();
        ASSERT_GE(qwNow, qwLast) << "read " << i;
        qwLast = qwNow;
    }
    qwSent = PlatGetMonotonicMicroseconds();
    ASSERT_EQ(PlatSetEvent(hHandOver), 1);
    EXPECT_EQ(reader.Join(), 0u);
}

}  // namespace
