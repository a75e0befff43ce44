// Waits whose objects other waits and sets meet at the same moment: waits over the same
// objects in other orders, a signal that races the hand-over of another object's signal to the
// same waiter, sets that land while a wait looks at its objects, and the close of one handle
// of a wait on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/threads.h"
#include "platform_test_util.h"
#include "support/generous_bound.h"

using audcap_test::GENEROUS_MS;

namespace {

// Sets its event when the scope ends, so that a failed assertion still releases the threads
// declared before it.
class CSetOnExit {
public:
    explicit CSetOnExit(PLAT_HANDLE hEvent) : m_hEvent(hEvent) {}
    ~CSetOnExit() { PlatSetEvent(m_hEvent); }
    CSetOnExit(const CSetOnExit&) = delete;
    CSetOnExit& operator=(const CSetOnExit&) = delete;

private:
    PLAT_HANDLE m_hEvent;
};

struct SIGNAL_RACE_CASE {
    const char* pszName;
    std::uint32_t dwTimeout;  // of the waits on both events, and the setters' delay
};

class SignalRaceTest : public testing::TestWithParam<SIGNAL_RACE_CASE> {};

// Two auto-reset events, each set once a round by a setter thread of its own, both released at
// the same moment. Two waiters wait on both, in opposite orders, and a third on one alone. Each
// signal is taken exactly once: when both events' sets meet a waiter at once, the one that does
// not get to hand over leaves its signal for another wait, and a signal handed over as a wait
// times out is reported. The count of signals taken reaches two a round and never passes it.
TEST_P(SignalRaceTest, EverySignalIsTakenExactlyOnce)
{
    constexpr int ROUNDS = 500;
    const std::uint32_t dwTimeout = GetParam().dwTimeout;
    CScopedHandle hA(PlatCreateEvent(0, 0, nullptr));
    CScopedHandle hB(PlatCreateEvent(0, 0, nullptr));
    CScopedHandle hGoA(PlatCreateEvent(0, 0, nullptr));
    CScopedHandle hGoB(PlatCreateEvent(0, 0, nullptr));
    CScopedHandle hQuit(PlatCreateEvent(1, 0, nullptr));
    CScopedHandle hReached(PlatCreateEvent(0, 0, nullptr));
    std::atomic<int> nTaken{0};
    std::atomic<int> nTarget{0};
    const auto take = [&] {
        if (nTaken.fetch_add(1) + 1 >= nTarget.load()) {
            PlatSetEvent(hReached);
        }
    };
    const auto waitOnBoth = [&](PLAT_HANDLE hFirst, PLAT_HANDLE hSecond) -> std::uint32_t {
        const PLAT_HANDLE handles[] = {hFirst, hSecond, hQuit};
        for (;;) {
            const std::uint32_t dwResult = PlatWaitForMultipleObjects(3, handles, dwTimeout);
            if (dwResult == PLAT_WAIT_OBJECT_0 || dwResult == PLAT_WAIT_OBJECT_0 + 1) {
                take();
            } else if (dwResult != PLAT_WAIT_TIMEOUT) {
                return dwResult;  // quit, or a failure
            }
        }
    };
    const auto setter = [&](PLAT_HANDLE hGo, PLAT_HANDLE hEvent) -> std::uint32_t {
        const PLAT_HANDLE handles[] = {hQuit, hGo};
        while (PlatWaitForMultipleObjects(2, handles, PLAT_INFINITE) == PLAT_WAIT_OBJECT_0 + 1) {
            // As long as the waits' time-out, so that many sets land just as one expires.
            if (dwTimeout != PLAT_INFINITE && PlatWaitForSingleObject(hQuit, dwTimeout) != PLAT_WAIT_TIMEOUT) {
                break;
            }
            PlatSetEvent(hEvent);
        }
        return 0;
    };
    CTestThread setterA([&] { return setter(hGoA, hA); });
    CTestThread setterB([&] { return setter(hGoB, hB); });
    CTestThread forward([&] { return waitOnBoth(hA, hB); });
    CTestThread backward([&] { return waitOnBoth(hB, hA); });
    CTestThread single([&]() -> std::uint32_t {
        while (PlatWaitForSingleObject(hQuit, 0) == PLAT_WAIT_TIMEOUT) {
            if (PlatWaitForSingleObject(hB, 1) == PLAT_WAIT_OBJECT_0) {
                take();
            }
        }
        return 0;
    });
    {
        const CSetOnExit quit(hQuit);
        for (int nRound = 1; nRound <= ROUNDS; ++nRound) {
            // Each round starts with both events unsignalled, so each set is a signal of its own.
            nTarget.store(2 * nRound);
            ASSERT_EQ(PlatSetEvent(hGoA), 1);
            ASSERT_EQ(PlatSetEvent(hGoB), 1);
            ASSERT_EQ(PlatWaitForSingleObject(hReached, GENEROUS_MS), PLAT_WAIT_OBJECT_0)
                << "round " << nRound << ": a signal was lost, " << nTaken.load() << " taken";
            ASSERT_EQ(nTaken.load(), 2 * nRound) << "round " << nRound << ": a signal was taken twice";
        }
    }
    EXPECT_EQ(forward.Join(), PLAT_WAIT_OBJECT_0 + 2);
    EXPECT_EQ(backward.Join(), PLAT_WAIT_OBJECT_0 + 2);
    single.Join();
    EXPECT_EQ(nTaken.load(), 2 * ROUNDS);
    EXPECT_EQ(PlatWaitForSingleObject(hA, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(PlatWaitForSingleObject(hB, 0), PLAT_WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalRaceTest,
                         testing::Values(SIGNAL_RACE_CASE{"Blocking", PLAT_INFINITE}, SIGNAL_RACE_CASE{"TimingOut", 1}),
                         [](const testing::TestParamInfo<SIGNAL_RACE_CASE>& info) { return info.param.pszName; });

// Polls over the same sixteen events, each thread in an order of its own, while another thread
// keeps setting and resetting them: a poll that sees a state change as it looks takes the locks
// of all its events at once, so polls that took them in their own order would deadlock here.
TEST(CrossedWaitTest, WaitsOverTheSameEventsInOtherOrdersNeverDeadlock)
{
    constexpr std::size_t EVENTS = 16;
    constexpr int POLLS = 5000;
    std::vector<PLAT_HANDLE> events;
    for (std::size_t i = 0; i < EVENTS; ++i) {
        events.push_back(PlatCreateEvent(i % 2 == 0 ? 0 : 1, 0, nullptr));
        ASSERT_NE(events.back(), PLAT_NULL_HANDLE);
    }
    std::vector<std::vector<PLAT_HANDLE>> orders = {events, events, events, events};
    std::reverse(orders[1].begin(), orders[1].end());
    std::rotate(orders[2].begin(), orders[2].begin() + EVENTS / 2, orders[2].end());
    std::rotate(orders[3].begin(), orders[3].begin() + 3, orders[3].end());
    std::reverse(orders[3].begin(), orders[3].end());
    std::atomic<std::size_t> nPolling{orders.size()};
    std::vector<std::unique_ptr<CTestThread>> pollers;
    for (const std::vector<PLAT_HANDLE>& order : orders) {
        pollers.push_back(std::make_unique<CTestThread>([&]() -> std::uint32_t {
            std::uint32_t dwFailures = 0;
            for (int i = 0; i < POLLS; ++i) {
                const std::uint32_t dwResult = PlatWaitForMultipleObjects(EVENTS, order.data(), 0);
                const bool bValid = dwResult == PLAT_WAIT_TIMEOUT || dwResult < PLAT_WAIT_OBJECT_0 + EVENTS;
                dwFailures += bValid ? 0 : 1;
            }
            nPolling.fetch_sub(1);
            return dwFailures;
        }));
    }
    for (std::size_t i = 0; nPolling.load() != 0; ++i) {
        const PLAT_HANDLE hEvent = events[i % EVENTS];
        ASSERT_EQ(i % 3 == 0 ? PlatResetEvent(hEvent) : PlatSetEvent(hEvent), 1);
    }
    for (auto& pPoller : pollers) {
        EXPECT_EQ(pPoller->Join(), 0u);
    }
    for (PLAT_HANDLE hEvent : events) {
        PlatCloseHandle(hEvent);
    }
}

// The first and the last of sixty-four events are set in that order while a thread keeps
// looking at all of them: a wait that sees the last one signalled must see the first too, so
// the first is always reported before the last.
TEST(CrossedWaitTest, LowerIndexSetFirstIsReportedFirst)
{
    constexpr int ROUNDS = 4000;
    constexpr std::uint32_t LAST = PLAT_MAXIMUM_WAIT_OBJECTS - 1;
    std::vector<PLAT_HANDLE> events;
    for (std::uint32_t i = 0; i <= LAST; ++i) {
        events.push_back(PlatCreateEvent(0, 0, nullptr));
        ASSERT_NE(events.back(), PLAT_NULL_HANDLE);
    }
    CScopedHandle hAck(PlatCreateEvent(0, 0, nullptr));
    CTestThread looker([&]() -> std::uint32_t {
        std::uint32_t dwLastFirst = 0;
        bool bFirstSeen = false;
        for (int nRound = 0; nRound < ROUNDS;) {
            const std::uint32_t dwResult = PlatWaitForMultipleObjects(LAST + 1, events.data(), 0);
            if (dwResult == PLAT_WAIT_OBJECT_0) {
                bFirstSeen = true;
            } else if (dwResult == PLAT_WAIT_OBJECT_0 + LAST) {
                dwLastFirst += bFirstSeen ? 0 : 1;
                bFirstSeen = false;
                ++nRound;
                PlatSetEvent(hAck);
            } else if (dwResult != PLAT_WAIT_TIMEOUT) {
                return 0xFFFFFFFFu;
            }
        }
        return dwLastFirst;
    });
    for (int nRound = 0; nRound < ROUNDS; ++nRound) {
        ASSERT_EQ(PlatSetEvent(events[0]), 1);
        ASSERT_EQ(PlatSetEvent(events[LAST]), 1);
        ASSERT_EQ(PlatWaitForSingleObject(hAck, GENEROUS_MS), PLAT_WAIT_OBJECT_0) << "round " << nRound;
    }
    EXPECT_EQ(looker.Join(), 0u) << "rounds in which the last was reported before the first";
    for (PLAT_HANDLE hEvent : events) {
        PlatCloseHandle(hEvent);
    }
}

// A thread waits on two events, one through a handle of a named event that is closed during
// the wait: a set through the event's other handle still reaches the waiter (or, when the
// close came first, the wait fails and the signal stays), and the event goes with its last
// handle once the wait is over.
TEST(CrossedWaitTest, SetThroughAnotherHandleOfTheClosedOneReachesTheWaiter)
{
    // A thread id is unique among the live threads of the machine, so no other run meets it.
    const std::string name = "audcap.test.wait-on-closed." + std::to_string(PlatCurrentThreadId());
    for (int nRound = 0; nRound < 100; ++nRound) {
        const PLAT_HANDLE hWaited = PlatCreateEvent(0, 0, name.c_str());
        ASSERT_NE(hWaited, PLAT_NULL_HANDLE);
        ASSERT_EQ(PlatGetLastError(), PLAT_ERROR_SUCCESS);
        CScopedHandle hOther(PlatCreateEvent(0, 0, name.c_str()));
        ASSERT_EQ(PlatGetLastError(), PLAT_ERROR_ALREADY_EXISTS);
        CScopedHandle hIdle(PlatCreateEvent(1, 0, nullptr));
        CScopedHandle hStarted(PlatCreateEvent(1, 0, nullptr));
        const PLAT_HANDLE handles[] = {hIdle, hWaited};
        CTestThread waiter([&] {
            PlatSetEvent(hStarted);
            return PlatWaitForMultipleObjects(2, handles, PLAT_INFINITE);
        });
        const CSetOnExit release(hIdle);
        ASSERT_EQ(PlatWaitForSingleObject(hStarted, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
        ASSERT_EQ(PlatCloseHandle(hWaited), 1);
        ASSERT_EQ(PlatSetEvent(hOther), 1);
        const std::uint32_t dwResult = waiter.Join();
        if (dwResult == PLAT_WAIT_OBJECT_0 + 1) {
            EXPECT_EQ(PlatWaitForSingleObject(hOther, 0), PLAT_WAIT_TIMEOUT) << "round " << nRound;
        } else {
            EXPECT_EQ(dwResult, PLAT_WAIT_FAILED) << "round " << nRound;
            EXPECT_EQ(PlatWaitForSingleObject(hOther, 0), PLAT_WAIT_OBJECT_0) << "round " << nRound;
        }
        hOther.Close();
        CScopedHandle hNew(PlatCreateEvent(0, 0, name.c_str()));
        EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SUCCESS) << "round " << nRound;
    }
}

}  // namespace
