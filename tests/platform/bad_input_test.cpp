// Hostile calls into every service of the platform layer: each must fail with its result and
// last error, and none may crash or hang.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/system_time.h"
#include "platform/threads.h"
#include "platform_test_util.h"

namespace {

// Objects of every kind, one closed handle and a handle value never issued.
struct HANDLES {
    PLAT_HANDLE hEvent;
    PLAT_HANDLE hThread;
    PLAT_HANDLE hMutex;
    // A handle that PlatCreateEvent did return and that was closed again, so its value is stale,
    // unlike hNever.
    PLAT_HANDLE hClosed;
    PLAT_HANDLE hNever;
};

// The handles come in as an argument because the rows are built during static initialisation, when
// no fixture and so no live object exists yet.
struct BAD_CALL {
    // Also the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* pszName;
    std::function<std::uint32_t(const HANDLES&)> call;
    std::uint32_t dwResult;
    std::uint32_t dwLastError;
};

constexpr std::uint32_t FAILED = PLAT_WAIT_FAILED;
constexpr std::uint32_t BAD_HANDLE = PLAT_ERROR_INVALID_HANDLE;
constexpr std::uint32_t BAD_PARAMETER = PLAT_ERROR_INVALID_PARAMETER;

// The count is passed apart from the vector so that a row can make the two disagree:
// WaitGroupOfNone hands over one live event and the count 0. The count must not exceed the
// vector's size. With a timeout of 0, a group that is accepted after all does not block the test.
std::uint32_t WaitGroup(std::vector<PLAT_HANDLE> handles, std::uint32_t dwCount)
{
    return PlatWaitForMultipleObjects(dwCount, handles.data(), 0);
}

// A row may use the fixture's live handles but must leave them open, as TearDown still joins and
// closes them. The last error tells the refusals apart: 65 copies of the live event expect
// BAD_PARAMETER, a pair with a closed handle in it BAD_HANDLE. Several waits use PLAT_INFINITE, so
// one that accepted its bad argument could hang.
const BAD_CALL BAD_CALLS[] = {
    {"CloseNull", [](const HANDLES&) { return PlatCloseHandle(PLAT_NULL_HANDLE); }, 0, BAD_HANDLE},
    {"CloseInvalid", [](const HANDLES&) { return PlatCloseHandle(PLAT_INVALID_HANDLE); }, 0, BAD_HANDLE},
    {"CloseClosed", [](const HANDLES& h) { return PlatCloseHandle(h.hClosed); }, 0, BAD_HANDLE},
    {"CloseNeverIssued", [](const HANDLES& h) { return PlatCloseHandle(h.hNever); }, 0, BAD_HANDLE},
    {"SetNull", [](const HANDLES&) { return PlatSetEvent(PLAT_NULL_HANDLE); }, 0, BAD_HANDLE},
    {"SetClosed", [](const HANDLES& h) { return PlatSetEvent(h.hClosed); }, 0, BAD_HANDLE},
    {"SetThread", [](const HANDLES& h) { return PlatSetEvent(h.hThread); }, 0, BAD_HANDLE},
    {"SetMutex", [](const HANDLES& h) { return PlatSetEvent(h.hMutex); }, 0, BAD_HANDLE},
    {"ResetInvalid", [](const HANDLES&) { return PlatResetEvent(PLAT_INVALID_HANDLE); }, 0, BAD_HANDLE},
    {"ResetThread", [](const HANDLES& h) { return PlatResetEvent(h.hThread); }, 0, BAD_HANDLE},
    {"WaitNull", [](const HANDLES&) { return PlatWaitForSingleObject(PLAT_NULL_HANDLE, PLAT_INFINITE); }, FAILED,
     BAD_HANDLE},
    {"WaitClosedDevice", [](const HANDLES&) { return PlatWaitForSingleObject(PLAT_INVALID_HANDLE, PLAT_INFINITE); },
     FAILED, BAD_HANDLE},
    {"WaitClosed", [](const HANDLES& h) { return PlatWaitForSingleObject(h.hClosed, PLAT_INFINITE); }, FAILED,
     BAD_HANDLE},
    {"WaitGroupOfNone", [](const HANDLES& h) { return WaitGroup({h.hEvent}, 0); }, FAILED, BAD_PARAMETER},
    {"WaitGroupOf65",
     [](const HANDLES& h) { return WaitGroup(std::vector<PLAT_HANDLE>(65, h.hEvent), 65); }, FAILED,
     BAD_PARAMETER},
    {"WaitGroupNullArray", [](const HANDLES&) { return PlatWaitForMultipleObjects(2, nullptr, PLAT_INFINITE); },
     FAILED, BAD_PARAMETER},
    {"WaitGroupWithNull", [](const HANDLES& h) { return WaitGroup({h.hEvent, PLAT_NULL_HANDLE}, 2); }, FAILED,
     BAD_HANDLE},
    {"WaitGroupWithClosed", [](const HANDLES& h) { return WaitGroup({h.hClosed, h.hEvent}, 2); }, FAILED,
     BAD_HANDLE},
    {"WaitGroupWithMutex", [](const HANDLES& h) { return WaitGroup({h.hEvent, h.hMutex}, 2); }, FAILED,
     PLAT_ERROR_NOT_SUPPORTED},
    {"CreateThreadWithoutProc", [](const HANDLES&) { return PlatCreateThread(nullptr, nullptr); },
     PLAT_NULL_HANDLE, BAD_PARAMETER},
    {"JoinEvent", [](const HANDLES& h) { return static_cast<std::uint32_t>(PlatJoinThread(h.hEvent, nullptr)); }, 0,
     BAD_HANDLE},
    {"JoinClosed", [](const HANDLES& h) { return static_cast<std::uint32_t>(PlatJoinThread(h.hClosed, nullptr)); },
     0, BAD_HANDLE},
    {"CreateMutexNull", [](const HANDLES&) { return PlatCreateMutex(0, nullptr); }, PLAT_NULL_HANDLE,
     BAD_PARAMETER},
    {"ReleaseEvent", [](const HANDLES& h) { return static_cast<std::uint32_t>(PlatReleaseMutex(h.hEvent)); }, 0,
     BAD_HANDLE},
    {"ReleaseNotOwned", [](const HANDLES& h) { return static_cast<std::uint32_t>(PlatReleaseMutex(h.hMutex)); }, 0,
     PLAT_ERROR_NOT_OWNER},
    {"OpenDeviceNull", [](const HANDLES&) { return PlatOpenDevice(nullptr); }, PLAT_INVALID_HANDLE, BAD_PARAMETER},
    {"OpenDeviceEmpty", [](const HANDLES&) { return PlatOpenDevice(""); }, PLAT_INVALID_HANDLE, BAD_PARAMETER},
    {"ControlOnThread",
     [](const HANDLES& h) {
         std::uint32_t dwReturned = 0;
         return static_cast<std::uint32_t>(PlatDeviceIoControl(h.hThread, 1, nullptr, 0, nullptr, 0, &dwReturned));
     },
     0, BAD_HANDLE},
    {"ControlOnClosedDevice",
     [](const HANDLES&) {
         return static_cast<std::uint32_t>(PlatDeviceIoControl(PLAT_INVALID_HANDLE, 1, nullptr, 0, nullptr, 0, nullptr));
     },
     0, BAD_HANDLE},
    {"DeleteNull", [](const HANDLES&) { return static_cast<std::uint32_t>(PlatDeleteFile(nullptr)); }, 0,
     BAD_PARAMETER},
    {"LocalTimeIntoNull", [](const HANDLES&) { return static_cast<std::uint32_t>(PlatFileTimeToLocalTime(0, nullptr)); },
     0, BAD_PARAMETER},
    {"FileTimeFromNull",
     [](const HANDLES&) {
         // A real output, so that the null input is the one bad pointer in the call.
         std::uint64_t ft = 0;
         return static_cast<std::uint32_t>(PlatLocalTimeToFileTime(nullptr, &ft));
     },
     0, BAD_PARAMETER},
};

class BadInputTest : public testing::TestWithParam<BAD_CALL> {
protected:
    void SetUp() override
    {
        m_dwHandlesAtStart = PlatLiveHandleCount();
        m_Handles.hEvent = PlatCreateEvent(1, 0, nullptr);
        m_Handles.hThread = PlatCreateThread([](void*) -> std::uint32_t { return 0; }, nullptr);
        // ReleaseNotOwned needs a mutex that the test thread does not hold. The thread id in the
        // name keeps runs in progress at the same time from sharing one.
        m_Handles.hMutex = PlatCreateMutex(0, ("audcap-test-bad-" + std::to_string(PlatCurrentThreadId())).c_str());
        // Created after the three live objects and closed at once, so none of them can be given
        // the same value and turn the stale handle into a good one.
        m_Handles.hClosed = PlatCreateEvent(1, 1, nullptr);
        PlatCloseHandle(m_Handles.hClosed);
        m_Handles.hNever = 0x7FFFF123u;
        ASSERT_NE(m_Handles.hEvent, PLAT_NULL_HANDLE);
        ASSERT_NE(m_Handles.hThread, PLAT_NULL_HANDLE);
        ASSERT_NE(m_Handles.hMutex, PLAT_NULL_HANDLE);
    }
    void TearDown() override
    {
        // Joined first, so that the thread has ended before its handle is closed and the count
        // compared.
        PlatJoinThread(m_Handles.hThread, nullptr);
        PlatCloseHandle(m_Handles.hEvent);
        PlatCloseHandle(m_Handles.hThread);
        PlatCloseHandle(m_Handles.hMutex);
        // Catches a refused call that left a handle behind: a PlatCreateMutex that failed but kept
        // its entry would leave the count one too high. hClosed is already gone by then.
        EXPECT_EQ(PlatLiveHandleCount(), m_dwHandlesAtStart);
    }

    HANDLES m_Handles{};
    std::uint32_t m_dwHandlesAtStart = 0;
};

TEST_P(BadInputTest, FailsWithItsResultAndLastError)
{
    // Without this reset an error left by an earlier call could pass for the row's own. A service
    // that fails without setting one leaves PLAT_ERROR_SUCCESS and is caught below.
    PlatSetLastError(PLAT_ERROR_SUCCESS);
    EXPECT_EQ(GetParam().call(m_Handles), GetParam().dwResult);
    EXPECT_EQ(PlatGetLastError(), GetParam().dwLastError);
}

// Gives names such as Calls/BadInputTest.FailsWithItsResultAndLastError/CloseNull, which a test
// filter can pick out.
INSTANTIATE_TEST_SUITE_P(Calls, BadInputTest, testing::ValuesIn(BAD_CALLS),
                         [](const testing::TestParamInfo<BAD_CALL>& info) { return info.param.pszName; });

}  // namespace
