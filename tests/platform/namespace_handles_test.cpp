// The handles of the in-process device namespace, which the layer issues itself on every
// backend (on Windows beside the system's own handles): a closed one stays dead, and none is
// ever taken for an object of another kind.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "audcap/device.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/threads.h"
#include "platform_test_util.h"
#include "support/null_driver.h"

using audcap_test::CNullDriver;

namespace {

class NamespaceHandleTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(audcap::RegisterDevice(NAME, std::make_shared<CNullDriver>())); }
    void TearDown() override { audcap::UnregisterDevice(NAME); }

    static constexpr const char* NAME = "\\\\.\\AUDCAP_TEST_NAMESPACE_HANDLES";
};

TEST_F(NamespaceHandleTest, ClosedDeviceHandleStaysDeadAcrossManyNewHandles)
{
    const PLAT_HANDLE hOld = PlatOpenDevice(NAME);
    ASSERT_NE(hOld, PLAT_INVALID_HANDLE);
    ASSERT_EQ(PlatCloseHandle(hOld), 1);
    std::set<PLAT_HANDLE> seen;
    for (int i = 0; i < 5000; ++i) {
        const PLAT_HANDLE hNew = PlatOpenDevice(NAME);
        ASSERT_NE(hNew, PLAT_INVALID_HANDLE);
        ASSERT_NE(hNew, hOld);
        ASSERT_TRUE(seen.insert(hNew).second) << "handle value issued twice";
        ASSERT_EQ(PlatCloseHandle(hNew), 1);
    }
    std::uint32_t dwReturned = 0;
    EXPECT_EQ(PlatDeviceIoControl(hOld, 0x222008, nullptr, 0, nullptr, 0, &dwReturned), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PlatCloseHandle(hOld), 0);
}

// Device handles, events and threads side by side: every service refuses the other kinds, and
// closing one kind leaves the others working.
TEST_F(NamespaceHandleTest, NoHandleIsTakenForAnotherKind)
{
    CScopedHandle hDevice(PlatOpenDevice(NAME));
    CScopedHandle hEvent(PlatCreateEvent(1, 0, nullptr));
    CScopedHandle hThread(PlatCreateThread([](void*) -> std::uint32_t { return 0; }, nullptr));
    ASSERT_NE(hDevice, PLAT_INVALID_HANDLE);
    ASSERT_NE(hEvent, PLAT_NULL_HANDLE);
    ASSERT_NE(hThread, PLAT_NULL_HANDLE);
    EXPECT_NE(hDevice.Get(), hEvent.Get());
    std::uint32_t dwReturned = 0;
    EXPECT_EQ(PlatSetEvent(hDevice), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PlatWaitForSingleObject(hDevice, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PlatJoinThread(hDevice, nullptr), 0);
    EXPECT_EQ(PlatDeviceIoControl(hEvent, 0x222008, nullptr, 0, nullptr, 0, &dwReturned), 0);
    EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(PlatDeviceIoControl(hThread, 0x222008, nullptr, 0, nullptr, 0, &dwReturned), 0);
    EXPECT_EQ(PlatJoinThread(hThread, nullptr), 1);
    hEvent.Close();
    EXPECT_EQ(PlatDeviceIoControl(hDevice, 0x222008, nullptr, 0, nullptr, 0, &dwReturned), 1);
    hDevice.Close();
    EXPECT_EQ(PlatWaitForSingleObject(hThread, 0), PLAT_WAIT_OBJECT_0);
}

}  // namespace
