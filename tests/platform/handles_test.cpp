// Conformance of the handle table: every kind of object returns its handle on close, closed
// handles stay dead for a long while, and a full table fails cleanly.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audcap/device.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/threads.h"
#include "platform_test_util.h"
#include "support/null_driver.h"

using audcap_test::CNullDriver;

namespace {

// Runs the handle table through its count, its treatment of closed values, a close that races
// other calls, and exhaustion. HandleCountTest applies one body to every KIND_CASE: the factory
// makes an object and must leave exactly one more live handle, whatever it did with the object
// before returning. The HandleTableTest cases work mainly on events. Count checks compare with a
// baseline read at the test's start, so nothing else in the process may open or close handles
// meanwhile.
struct KIND_CASE {
    const char* pszName;
    // Makes one object and uses it; the handle, or the null / invalid value on failure.
    std::function<PLAT_HANDLE()> create;
};

class HandleCountTest : public testing::TestWithParam<KIND_CASE> {};

TEST_P(HandleCountTest, CountReturnsToItsStartAfterCreateCloseCycles)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    for (int nCycle = 0; nCycle < 3; ++nCycle) {
        std::vector<PLAT_HANDLE> handles;
        for (int i = 0; i < 4; ++i) {
            const PLAT_HANDLE hObject = GetParam().create();
            ASSERT_NE(hObject, PLAT_NULL_HANDLE);
            ASSERT_NE(hObject, PLAT_INVALID_HANDLE);
            handles.push_back(hObject);
            // Creation adds one handle at a time, from dwStart + 1 up to dwStart + 4, so a factory
            // that leaks a helper handle fails here and not only after the closes.
            EXPECT_EQ(PlatLiveHandleCount(), dwStart + handles.size());
        }
        for (PLAT_HANDLE hObject : handles) {
            EXPECT_EQ(PlatCloseHandle(hObject), 1);
        }
        EXPECT_EQ(PlatLiveHandleCount(), dwStart);
    }
}

// The process id keeps test programs running side by side apart, and n keeps devices within one
// process apart: process 4242 with n = 0 gives \\.\AUDCAP_TEST_COUNT_4242_0.
std::string DeviceName(int n) { return "\\\\.\\AUDCAP_TEST_COUNT_" + std::to_string(getpid()) + "_" + std::to_string(n); }

// The named event and the named mutex pass the same name on every call, yet each of the four
// handles open at once must count separately. The final lambda makes pszName part of the test's
// name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HandleCountTest,
    testing::Values(KIND_CASE{"AutoEvent", [] { return PlatCreateEvent(0, 0, nullptr); }},
                    KIND_CASE{"ManualEvent", [] { return PlatCreateEvent(1, 1, nullptr); }},
                    KIND_CASE{"NamedEvent", [] { return PlatCreateEvent(0, 0, "audcap.test.count-event"); }},
                    KIND_CASE{"Thread",
                              [] {
                                  const PLAT_HANDLE hThread =
                                      PlatCreateThread([](void*) -> std::uint32_t { return 0; }, nullptr);
                                  // The thread has ended by the time the handle is returned, but
                                  // joining must not give the handle up: the test still expects it
                                  // in the count and closes it itself.
                                  PlatJoinThread(hThread, nullptr);
                                  return hThread;
                              }},
                    KIND_CASE{"ThreadNeverJoined",
                              [] { return PlatCreateThread([](void*) -> std::uint32_t { return 0; }, nullptr); }},
                    KIND_CASE{"NamedMutex",
                              [] {
                                  const std::string name = "audcap-test-count-" + std::to_string(getpid());
                                  const PLAT_HANDLE hMutex = PlatCreateMutex(0, name.c_str());
                                  // Wait and release are paired, so the mutex is used but not left
                                  // owned when its handle is closed.
                                  PlatWaitForSingleObject(hMutex, 0);
                                  PlatReleaseMutex(hMutex);
                                  return hMutex;
                              }},
                    KIND_CASE{"Device",
                              [] {
                                  // The counter outlives the calls, so three cycles of four
                                  // devices use the numbers 0 to 11 and no name comes twice.
                                  static int s_n = 0;
                                  const std::string name = DeviceName(s_n++);
                                  audcap::RegisterDevice(name, std::make_shared<CNullDriver>());
                                  const PLAT_HANDLE hDevice = PlatOpenDevice(name.c_str());
                                  // The name is withdrawn while the device is still open; the
                                  // handle must stay counted and closable without it.
                                  audcap::UnregisterDevice(name);
                                  return hDevice;
                              }}),
    [](const testing::TestParamInfo<KIND_CASE>& info) { return info.param.pszName; });

// A closed handle's value is not issued again for a long while: a stale handle cannot reach
// a new object by accident.
TEST(HandleTableTest, ClosedHandleStaysDeadAcrossManyNewHandles)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the system issues the handles of events and reuses their values; "
                    "namespace_handles_test.cpp covers the handles the layer issues";
#endif
    // Created signalled and manual-reset, as are the new events below: a stale handle that reached
    // one of them would make the final wait succeed instead of fail.
    const PLAT_HANDLE hOld = PlatCreateEvent(1, 1, nullptr);
    ASSERT_EQ(PlatCloseHandle(hOld), 1);
    std::set<PLAT_HANDLE> seen;
    // Only one new handle is live at a time, so the table never fills and values must differ even
    // if the same slot serves again.
    for (int i = 0; i < 10000; ++i) {
        const PLAT_HANDLE hNew = PlatCreateEvent(1, 1, nullptr);
        ASSERT_NE(hNew, PLAT_NULL_HANDLE);
        ASSERT_NE(hNew, hOld);
        // insert() reports false in second when the value is already in the set. hOld is not in
        // the set, hence its own check above.
        ASSERT_TRUE(seen.insert(hNew).second) << "handle value issued twice";
        ASSERT_EQ(PlatCloseHandle(hNew), 1);
    }
    EXPECT_EQ(PlatWaitForSingleObject(hOld, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PlatSetEvent(hOld), 0);
    EXPECT_EQ(PlatCloseHandle(hOld), 0);
}

// Calls on a handle that another thread closes either complete on the live object or fail
// with error 6; the object goes once the last call is done (the address and leak sanitizers
// see a call on a freed event, or one never freed), and its slot comes back to the table.
TEST(HandleTableTest, CloseRacingCallsOnTheHandle)
{
    constexpr int ROUNDS = 200;
    constexpr int CALLERS = 3;
    const std::uint32_t dwStart = PlatLiveHandleCount();
    for (int nRound = 0; nRound < ROUNDS; ++nRound) {
        const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
        ASSERT_NE(hEvent, PLAT_NULL_HANDLE);
        // Declared before callers and so destroyed after them, since the threads use it.
        CScopedHandle hCalling(PlatCreateEvent(1, 0, nullptr));
        std::vector<std::unique_ptr<CTestThread>> callers;
        for (int i = 0; i < CALLERS; ++i) {
            // i is captured by value because the loop changes it while the threads run.
            callers.push_back(std::make_unique<CTestThread>([&, i]() -> std::uint32_t {
                PlatSetEvent(hCalling);
                const PLAT_HANDLE both[] = {hEvent, hEvent};
                // Only a failing call ends the loop, and the error is read on the thread that
                // failed. If calls went on succeeding after the close, Join() below would not
                // return.
                for (;;) {
                    // Caller 0 sets, caller 1 waits on one handle and caller 2 on two. A wait that
                    // times out counts as success, as the event is often unsignalled.
                    const bool bDone = i == 0   ? PlatSetEvent(hEvent) != 0
                                       : i == 1 ? PlatWaitForSingleObject(hEvent, 0) != PLAT_WAIT_FAILED
                                                : PlatWaitForMultipleObjects(2, both, 0) != PLAT_WAIT_FAILED;
                    if (!bDone) {
                        return PlatGetLastError();
                    }
                }
            }));
        }
        // The first caller to start satisfies this wait; the others may make their first call only
        // after the close, which must fail in the same way.
        ASSERT_EQ(PlatWaitForSingleObject(hCalling, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
        ASSERT_EQ(PlatCloseHandle(hEvent), 1);
        for (auto& pCaller : callers) {
            EXPECT_EQ(pCaller->Join(), PLAT_ERROR_INVALID_HANDLE) << "round " << nRound;
        }
        EXPECT_EQ(PlatCloseHandle(hEvent), 0);
    }
    EXPECT_EQ(PlatLiveHandleCount(), dwStart);
}

TEST(HandleTableTest, FullTableFailsCreationCleanly)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    std::vector<PLAT_HANDLE> handles;
    PLAT_HANDLE hEvent = PLAT_NULL_HANDLE;
    // The cap ends the loop if the table has no limit; hEvent is then not null and the next check
    // fails.
    while ((hEvent = PlatCreateEvent(0, 0, nullptr)) != PLAT_NULL_HANDLE && handles.size() < 100000) {
        handles.push_back(hEvent);
    }
    EXPECT_EQ(hEvent, PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_GE(handles.size(), 1000u);
    // Threads and mutexes must be refused too, although only events filled the table.
    EXPECT_EQ(PlatCreateThread([](void*) -> std::uint32_t { return 0; }, nullptr), PLAT_NULL_HANDLE);
    EXPECT_EQ(PlatCreateMutex(0, ("audcap-test-full-" + std::to_string(getpid())).c_str()), PLAT_NULL_HANDLE);
    for (PLAT_HANDLE h : handles) {
        ASSERT_EQ(PlatCloseHandle(h), 1);
    }
    EXPECT_EQ(PlatLiveHandleCount(), dwStart);
    // Created after the count check so as not to disturb it; it shows that the emptied table
    // accepts objects again.
    CScopedHandle hAfter(PlatCreateEvent(0, 0, nullptr));
    EXPECT_NE(hAfter, PLAT_NULL_HANDLE);
}

}  // namespace
