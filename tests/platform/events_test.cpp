// Conformance of events and waits: which index a wait reports, what it consumes, who wakes,
// time-outs and the signal that races one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/events.h"
#include "platform/interlocked.h"
#include "platform/last_error.h"
#include "platform_test_util.h"
#include "support/wait_helpers.h"

using audcap_test::GENEROUS_MS;
using audcap_test::IsSignalled;

namespace {

// Several events, closed at the end of the scope.
class CEventSet {
public:
    CEventSet(std::size_t nCount, const std::vector<bool>& manual)
    {
        for (std::size_t i = 0; i < nCount; ++i) {
            m_Events.push_back(PlatCreateEvent(manual[i % manual.size()] ? 1 : 0, 0, nullptr));
            EXPECT_NE(m_Events.back(), PLAT_NULL_HANDLE);
        }
    }
    ~CEventSet()
    {
        for (PLAT_HANDLE h : m_Events) {
            PlatCloseHandle(h);
        }
    }
    CEventSet(const CEventSet&) = delete;
    CEventSet& operator=(const CEventSet&) = delete;

    PLAT_HANDLE operator[](std::size_t i) const { return m_Events[i]; }
    const PLAT_HANDLE* Data() const { return m_Events.data(); }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_Events.size()); }

private:
    std::vector<PLAT_HANDLE> m_Events;
};

struct LOWEST_INDEX_CASE {
    const char* pszName;
    std::uint32_t dwSignalled;  // bit i: event i is set before the wait
    bool bManual;               // all events manual-reset, else all auto-reset
    std::uint32_t dwExpected;
};

class LowestIndexTest : public testing::TestWithParam<LOWEST_INDEX_CASE> {};

// The wait reports the lowest signalled index, consumes that one auto-reset signal and
// nothing else.
TEST_P(LowestIndexTest, ReportsLowestAndConsumesOnlyIt)
{
    const LOWEST_INDEX_CASE& c = GetParam();
    CEventSet events(5, {c.bManual});
    for (std::uint32_t i = 0; i < events.Count(); ++i) {
        if (c.dwSignalled & (1u << i)) {
            ASSERT_EQ(PlatSetEvent(events[i]), 1);
        }
    }
    EXPECT_EQ(PlatWaitForMultipleObjects(events.Count(), events.Data(), 0), PLAT_WAIT_OBJECT_0 + c.dwExpected);
    for (std::uint32_t i = 0; i < events.Count(); ++i) {
        const bool bSet = (c.dwSignalled & (1u << i)) != 0;
        const bool bStillSet = bSet && (c.bManual || i != c.dwExpected);
        EXPECT_EQ(IsSignalled(events[i]), bStillSet) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowestIndexTest,
    testing::Values(LOWEST_INDEX_CASE{"OnlyMiddle", 0b00100, false, 2},
                    LOWEST_INDEX_CASE{"SeveralAuto", 0b10110, false, 1},
                    LOWEST_INDEX_CASE{"AllAuto", 0b11111, false, 0},
                    LOWEST_INDEX_CASE{"OnlyLast", 0b10000, false, 4},
                    LOWEST_INDEX_CASE{"SeveralManual", 0b11010, true, 1},
                    LOWEST_INDEX_CASE{"AllManual", 0b11111, true, 0}),
    [](const testing::TestParamInfo<LOWEST_INDEX_CASE>& info) { return info.param.pszName; });

TEST(WaitTest, ReportsIndex63OfSixtyFourHandles)
{
    CEventSet events(PLAT_MAXIMUM_WAIT_OBJECTS, {false});
    ASSERT_EQ(PlatSetEvent(events[63]), 1);
    EXPECT_EQ(PlatWaitForMultipleObjects(events.Count(), events.Data(), 0), PLAT_WAIT_OBJECT_0 + 63);
}

TEST(WaitTest, HandleGivenTwiceIsReportedAtItsLowerIndexAndConsumedOnce)
{
    CEventSet events(2, {false});
    const PLAT_HANDLE handles[] = {events[1], events[0], events[1]};
    ASSERT_EQ(PlatSetEvent(events[1]), 1);
    EXPECT_EQ(PlatWaitForMultipleObjects(3, handles, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatWaitForMultipleObjects(3, handles, 0), PLAT_WAIT_TIMEOUT);
}

TEST(WaitTest, AutoResetSetTwiceBeforeAWaitHoldsOneSignal)
{
    CScopedHandle hEvent(PlatCreateEvent(0, 0, nullptr));
    ASSERT_EQ(PlatSetEvent(hEvent), 1);
    ASSERT_EQ(PlatSetEvent(hEvent), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hEvent, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatWaitForSingleObject(hEvent, 0), PLAT_WAIT_TIMEOUT);
}

TEST(WaitTest, InitialStateAndResetOfManualEvent)
{
    CScopedHandle hEvent(PlatCreateEvent(1, 1, nullptr));
    EXPECT_EQ(PlatWaitForSingleObject(hEvent, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatWaitForSingleObject(hEvent, 0), PLAT_WAIT_OBJECT_0);
    ASSERT_EQ(PlatResetEvent(hEvent), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hEvent, 0), PLAT_WAIT_TIMEOUT);
}

// Waiters announce themselves before they wait, so most of them are asleep when the signal
// comes; the count holds whichever way a waiter meets it.
class CWaiterGroup {
public:
    CWaiterGroup(int nWaiters, std::vector<PLAT_HANDLE> handles) : m_Handles(std::move(handles))
    {
        m_hAllReady = PlatCreateEvent(1, 0, nullptr);
        for (int i = 0; i < nWaiters; ++i) {
            m_Threads.push_back(std::make_unique<CTestThread>([this, nWaiters] {
                if (PlatInterlockedIncrement(&m_lReady) == nWaiters) {
                    PlatSetEvent(m_hAllReady);
                }
                return PlatWaitForMultipleObjects(static_cast<std::uint32_t>(m_Handles.size()), m_Handles.data(),
                                                  PLAT_INFINITE);
            }));
        }
        EXPECT_EQ(PlatWaitForSingleObject(m_hAllReady, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    }
    ~CWaiterGroup() { PlatCloseHandle(m_hAllReady); }
    CWaiterGroup(const CWaiterGroup&) = delete;
    CWaiterGroup& operator=(const CWaiterGroup&) = delete;

    // Joins every waiter; how many reported each index.
    std::vector<int> JoinAll()
    {
        std::vector<int> counts(m_Handles.size() + 1, 0);
        for (auto& pThread : m_Threads) {
            const std::uint32_t dwResult = pThread->Join();
            counts[dwResult < m_Handles.size() ? dwResult : m_Handles.size()]++;
        }
        return counts;
    }

private:
    std::vector<PLAT_HANDLE> m_Handles;
    PLAT_HANDLE m_hAllReady = PLAT_NULL_HANDLE;
    std::int32_t volatile m_lReady = 0;
    std::vector<std::unique_ptr<CTestThread>> m_Threads;
};

TEST(WaitTest, AutoResetSetOnceReleasesExactlyOneOfSeveralWaiters)
{
    constexpr int WAITERS = 4;
    for (int nRound = 0; nRound < 20; ++nRound) {
        CScopedHandle hData(PlatCreateEvent(0, 0, nullptr));
        CScopedHandle hQuit(PlatCreateEvent(1, 0, nullptr));
        CWaiterGroup group(WAITERS, {hData, hQuit});
        ASSERT_EQ(PlatSetEvent(hData), 1);
        ASSERT_EQ(PlatSetEvent(hQuit), 1);  // releases the others
        const std::vector<int> counts = group.JoinAll();
        EXPECT_EQ(counts[0], 1) << "round " << nRound;
        EXPECT_EQ(counts[1], WAITERS - 1) << "round " << nRound;
        EXPECT_EQ(PlatWaitForSingleObject(hData, 0), PLAT_WAIT_TIMEOUT);
    }
}

// Two waiters share an auto-reset event, and one of them also waits on a second: sets of both
// in quick succession must not hand the shared signal to the waiter the first set already
// released. Signals are counted, however the sets meet the waits: two set, two consumed or
// still signalled.
TEST(WaitTest, SignalIsNotHandedToAWaiterAnotherEventReleased)
{
    for (int nRound = 0; nRound < 300; ++nRound) {
        CScopedHandle hFirst(PlatCreateEvent(0, 0, nullptr));
        CScopedHandle hShared(PlatCreateEvent(0, 0, nullptr));
        CScopedHandle hQuit(PlatCreateEvent(1, 0, nullptr));
        CScopedHandle hReady(PlatCreateEvent(1, 0, nullptr));
        std::atomic<int> nReady{0};
        const auto announce = [&] {
            if (nReady.fetch_add(1) + 1 == 2) {
                PlatSetEvent(hReady);
            }
        };
        const PLAT_HANDLE both[] = {hFirst, hShared};
        const PLAT_HANDLE sharedOrQuit[] = {hShared, hQuit};
        CTestThread first([&] {
            announce();
            return PlatWaitForMultipleObjects(2, both, PLAT_INFINITE);
        });
        CTestThread second([&] {
            announce();
            return PlatWaitForMultipleObjects(2, sharedOrQuit, PLAT_INFINITE);
        });
        ASSERT_EQ(PlatWaitForSingleObject(hReady, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
        ASSERT_EQ(PlatSetEvent(hFirst), 1);
        ASSERT_EQ(PlatSetEvent(hShared), 1);
        const std::uint32_t dwFirst = first.Join();
        ASSERT_TRUE(dwFirst == PLAT_WAIT_OBJECT_0 || dwFirst == PLAT_WAIT_OBJECT_0 + 1) << dwFirst;
        ASSERT_EQ(PlatSetEvent(hQuit), 1);
        const std::uint32_t dwSecond = second.Join();
        const int nConsumed = 1 + (dwSecond == PLAT_WAIT_OBJECT_0 ? 1 : 0) + (IsSignalled(hFirst) ? 1 : 0) +
                              (IsSignalled(hShared) ? 1 : 0);
        ASSERT_EQ(nConsumed, 2) << "round " << nRound << ": first " << dwFirst << ", second " << dwSecond;
    }
}

TEST(WaitTest, ManualResetSetOnceReleasesEveryWaiter)
{
    constexpr int WAITERS = 6;
    CScopedHandle hGo(PlatCreateEvent(1, 0, nullptr));
    CWaiterGroup group(WAITERS, {hGo});
    ASSERT_EQ(PlatSetEvent(hGo), 1);
    EXPECT_EQ(group.JoinAll()[0], WAITERS);
}

struct TIMEOUT_CASE {
    std::uint32_t dwMilliseconds;
    std::uint32_t dwHandles;
};

class TimeoutTest : public testing::TestWithParam<TIMEOUT_CASE> {};

// Never before the time-out; the upper bound only catches a wait that never ends.
TEST_P(TimeoutTest, ReturnsTimeoutNotBeforeItsTime)
{
    const TIMEOUT_CASE& c = GetParam();
    CEventSet events(c.dwHandles, {false, true});
    std::uint32_t dwResult = 0;
    const double dElapsed = ElapsedMs([&] {
        dwResult = c.dwHandles == 1 ? PlatWaitForSingleObject(events[0], c.dwMilliseconds)
                                    : PlatWaitForMultipleObjects(c.dwHandles, events.Data(), c.dwMilliseconds);
    });
    EXPECT_EQ(dwResult, PLAT_WAIT_TIMEOUT);
    EXPECT_GE(dElapsed, static_cast<double>(c.dwMilliseconds));
    EXPECT_LT(dElapsed, static_cast<double>(c.dwMilliseconds) + GENEROUS_MS);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeoutTest,
                         testing::Values(TIMEOUT_CASE{0, 1}, TIMEOUT_CASE{1, 1}, TIMEOUT_CASE{15, 1},
                                         TIMEOUT_CASE{1, 3}, TIMEOUT_CASE{20, 3}, TIMEOUT_CASE{50, 64},
                                         TIMEOUT_CASE{1001, 2}));

// Each set is acknowledged before the next, so each is a separate signal. The setter waits as
// long as the waiter's time-out before each set, so that many sets land just as a time-out
// expires: a signal handed to that waiter must still be reported, or the acknowledgement never
// comes.
TEST(WaitTest, SignalRacingTheTimeoutIsNotLost)
{
    constexpr int SIGNALS = 1000;
    constexpr std::uint32_t TIMEOUT_MS = 1;
    CScopedHandle hData(PlatCreateEvent(0, 0, nullptr));
    CScopedHandle hAck(PlatCreateEvent(0, 0, nullptr));
    CScopedHandle hNever(PlatCreateEvent(1, 0, nullptr));
    std::atomic<bool> bStop{false};
    int nTimeouts = 0;
    CTestThread waiter([&] {
        int nReceived = 0;
        while (nReceived < SIGNALS && !bStop.load()) {
            if (PlatWaitForSingleObject(hData, TIMEOUT_MS) == PLAT_WAIT_OBJECT_0) {
                ++nReceived;
                PlatSetEvent(hAck);
            } else {
                ++nTimeouts;
            }
        }
        return static_cast<std::uint32_t>(nReceived);
    });
    int nSent = 0;
    for (; nSent < SIGNALS; ++nSent) {
        PlatWaitForSingleObject(hNever, nSent % 8 == 0 ? 0 : TIMEOUT_MS);
        ASSERT_EQ(PlatSetEvent(hData), 1);
        if (PlatWaitForSingleObject(hAck, GENEROUS_MS) != PLAT_WAIT_OBJECT_0) {
            ADD_FAILURE() << "signal " << nSent << " was lost";
            bStop.store(true);
            break;
        }
    }
    EXPECT_EQ(waiter.Join(), static_cast<std::uint32_t>(nSent));
    EXPECT_EQ(PlatWaitForSingleObject(hData, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_GT(nTimeouts, 0);  // the waiter did time out between signals
}

TEST(WaitTest, BlockedWaiterWakesOnTheSetHandle)
{
    CEventSet events(3, {true, true, false});
    CTestThread waiter([&] { return PlatWaitForMultipleObjects(events.Count(), events.Data(), PLAT_INFINITE); });
    ASSERT_EQ(PlatSetEvent(events[2]), 1);
    EXPECT_EQ(waiter.Join(), PLAT_WAIT_OBJECT_0 + 2);
    EXPECT_EQ(PlatWaitForSingleObject(events[2], 0), PLAT_WAIT_TIMEOUT);  // consumed by the waiter
}

// Closing a handle that another thread waits on leaves that wait intact: the object lives on
// until the wait returns.
TEST(WaitTest, HandleClosedDuringAWaitKeepsTheObjectForTheWaiter)
{
    const PLAT_HANDLE hClosed = PlatCreateEvent(0, 0, nullptr);
    CScopedHandle hQuit(PlatCreateEvent(1, 0, nullptr));
    CScopedHandle hStarted(PlatCreateEvent(1, 0, nullptr));
    const PLAT_HANDLE handles[] = {hClosed, hQuit};
    CTestThread waiter([&] {
        PlatSetEvent(hStarted);
        return PlatWaitForMultipleObjects(2, handles, PLAT_INFINITE);
    });
    ASSERT_EQ(PlatWaitForSingleObject(hStarted, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    ASSERT_EQ(PlatCloseHandle(hClosed), 1);
    ASSERT_EQ(PlatSetEvent(hQuit), 1);
    const std::uint32_t dwResult = waiter.Join();
    // The waiter either had already referenced the closed event or found it closed.
    EXPECT_TRUE(dwResult == PLAT_WAIT_OBJECT_0 + 1 || dwResult == PLAT_WAIT_FAILED) << dwResult;
}

TEST(NamedEventTest, SecondCreateOpensTheSameEvent)
{
    const PLAT_HANDLE hFirst = PlatCreateEvent(0, 0, "audcap.test.named-event");
    ASSERT_NE(hFirst, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SUCCESS);
    // Type and state of the existing event are kept: it stays auto-reset and unsignalled.
    const PLAT_HANDLE hSecond = PlatCreateEvent(1, 1, "audcap.test.named-event");
    ASSERT_NE(hSecond, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ALREADY_EXISTS);
    EXPECT_NE(hFirst, hSecond);
    EXPECT_EQ(PlatWaitForSingleObject(hFirst, 0), PLAT_WAIT_TIMEOUT);
    ASSERT_EQ(PlatSetEvent(hSecond), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hFirst, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(PlatWaitForSingleObject(hSecond, 0), PLAT_WAIT_TIMEOUT);

    // With every handle closed the name is gone: the next create makes a new event.
    ASSERT_EQ(PlatCloseHandle(hFirst), 1);
    ASSERT_EQ(PlatSetEvent(hSecond), 1);
    ASSERT_EQ(PlatCloseHandle(hSecond), 1);
    CScopedHandle hThird(PlatCreateEvent(0, 0, "audcap.test.named-event"));
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SUCCESS);
    EXPECT_EQ(PlatWaitForSingleObject(hThird, 0), PLAT_WAIT_TIMEOUT);
}

TEST(NamedEventTest, DifferentNamesAreDifferentEvents)
{
    CScopedHandle hA(PlatCreateEvent(1, 0, "audcap.test.event-a"));
    CScopedHandle hB(PlatCreateEvent(1, 0, "audcap.test.event-b"));
    CScopedHandle hUnnamed(PlatCreateEvent(1, 0, ""));
    ASSERT_EQ(PlatSetEvent(hA), 1);
    EXPECT_EQ(PlatWaitForSingleObject(hB, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(PlatWaitForSingleObject(hUnnamed, 0), PLAT_WAIT_TIMEOUT);
}

}  // namespace
