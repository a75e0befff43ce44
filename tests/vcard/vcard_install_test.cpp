// Installing the virtual card in the device namespace and driving it through device I/O, as
// the library does: opening, a capture, closing and uninstalling with nothing left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "audcap/device.h"
#include "audcap/virtual_card.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "support/generous_bound.h"
#include "support/null_driver.h"
#include "vcard_fixture.h"

using namespace vcard_test;
using audcap_test::GENEROUS_MS;

namespace {

// Installs virtual cards under device names and drives them through the platform's device calls,
// checking what stays registered, open or counted as a live handle. Each test installs a card,
// opens its name and sends requests through the handle with a small wrapper. The fixture notes the
// live handle count before a test and compares it after removing the default card. Teardown
// removes that one name, so a test that registers another must free it itself, and each test must
// close its handles before it ends.
const std::string DEFAULT_NAME = AUD_DEVICE_NAME;

// Requests through a device handle.
class CDeviceCalls {
public:
    explicit CDeviceCalls(PLAT_HANDLE hDevice) : m_hDevice(hDevice) {}

    // Sends one request and turns the nonzero result of the platform call into true. The byte
    // count goes to a local first, so callers that don't need it can leave the pointer out; when
    // given, it is filled on refusal as well.
    bool Call(std::uint32_t dwCommand, const void* pIn = nullptr, std::uint32_t dwInSize = 0, void* pOut = nullptr,
              std::uint32_t dwOutSize = 0, std::uint32_t* pdwReturned = nullptr)
    {
        std::uint32_t dwReturned = 0;
        const int nResult =
            PlatDeviceIoControl(m_hDevice, AUD_IOCTL(dwCommand), pIn, dwInSize, pOut, dwOutSize, &dwReturned);
        if (pdwReturned != nullptr) {
            *pdwReturned = dwReturned;
        }
        return nResult != 0;
    }

private:
    // Borrowed: there is no destructor to close it, so the tests decide when the device is closed
    // and can check what that does.
    PLAT_HANDLE m_hDevice;
};

class VirtualCardInstallTest : public ::testing::Test {
protected:
    void SetUp() override { m_dwHandles = PlatLiveHandleCount(); }
    // The uninstall result is ignored because some tests have already removed the card. It comes
    // before the comparison so that handles the card may hold are not counted as leaks.
    void TearDown() override
    {
        audcap::UninstallVirtualCard(DEFAULT_NAME);
        EXPECT_EQ(m_dwHandles, PlatLiveHandleCount());
    }

    std::uint32_t m_dwHandles = 0;
};

TEST_F(VirtualCardInstallTest, RefusesConfigurationsItCannotServe)
{
    // One to four boards are accepted, with 0 and 5 just outside. An EEPROM of 24 bytes is refused
    // though it lies between the accepted 16 and 128, so a range check alone would not do; 272 is
    // 16 past the largest accepted size.
    const struct {
        std::uint32_t dwBoards;
        std::uint32_t dwEeprom;
        bool bValid;
    } cases[] = {
        {1, 256, true}, {4, 16, true}, {2, 128, true}, {0, 256, false}, {5, 256, false},
        {1, 0, false},  {1, 8, false}, {1, 24, false}, {1, 272, false},
    };
    for (const auto& c : cases) {
        audcap::VirtualCardConfig config;
        config.dwBoardCount = c.dwBoards;
        config.dwEepromSize = c.dwEeprom;
        EXPECT_EQ(c.bValid, audcap::InstallVirtualCard(config, DEFAULT_NAME)) << c.dwBoards << " " << c.dwEeprom;
        // Uninstalling succeeds exactly when the installation did, which shows that a refused
        // configuration registered nothing. It also frees the name for the next case.
        EXPECT_EQ(c.bValid, audcap::UninstallVirtualCard(DEFAULT_NAME));
    }
}

TEST_F(VirtualCardInstallTest, TheClockSettingsAreCheckedAndTheFirstLayoutIsStillTaken)
{
    const struct {
        std::int32_t nPpm;
        std::uint32_t dwJitterUs;
        bool bValid;
    } cases[] = {
        {200, 2000, true},  {-audcap::VCARD_CLOCK_PPM_MAX, audcap::VCARD_JITTER_US_MAX, true},
        {audcap::VCARD_CLOCK_PPM_MAX + 1, 0, false}, {-audcap::VCARD_CLOCK_PPM_MAX - 1, 0, false},
        {0, audcap::VCARD_JITTER_US_MAX + 1, false},
    };
    for (const auto& c : cases) {
        AUDCAP_VCARD_CONFIG record;
        AudcapVcardDefaultConfig(&record);
        record.lClockPpm = c.nPpm;
        record.dwStampJitterUs = c.dwJitterUs;
        EXPECT_EQ(c.bValid ? 1 : 0, AudcapVcardInstall(&record, nullptr)) << c.nPpm << " " << c.dwJitterUs;
        EXPECT_EQ(c.bValid ? 1 : 0, AudcapVcardUninstall(nullptr));
    }
    for (const std::uint32_t dwSize : {AUDCAP_VCARD_CONFIG_SIZE_V1, static_cast<std::uint32_t>(sizeof(AUDCAP_VCARD_CONFIG))}) {
        AUDCAP_VCARD_CONFIG record;
        AudcapVcardDefaultConfig(&record);
        EXPECT_EQ(sizeof(AUDCAP_VCARD_CONFIG), record.dwSize);
        record.dwSize = dwSize;
        record.lClockPpm = 1 << 30;  // read only when the size covers it
        EXPECT_EQ(dwSize == AUDCAP_VCARD_CONFIG_SIZE_V1 ? 1 : 0, AudcapVcardInstall(&record, nullptr)) << dwSize;
        AudcapVcardUninstall(nullptr);
    }
    AUDCAP_VCARD_CONFIG record;
    AudcapVcardDefaultConfig(&record);
    record.dwSize = AUDCAP_VCARD_CONFIG_SIZE_V1 + 4;
    EXPECT_EQ(0, AudcapVcardInstall(&record, nullptr)) << "a size of neither layout";
}

TEST_F(VirtualCardInstallTest, OneCardPerNameAndUninstallOnlyRemovesCards)
{
    ASSERT_TRUE(audcap::InstallVirtualCard());
    EXPECT_FALSE(audcap::InstallVirtualCard());
    EXPECT_FALSE(audcap::UninstallVirtualCard("\\\\.\\VELD_M_K_1"));

    // Another kind of driver under another name stays where it is.
    ASSERT_TRUE(audcap::RegisterDevice("\\\\.\\VELD_M_2", std::make_shared<audcap_test::CNullDriver>()));
    // The name is in use here, so this refusal comes from the kind of driver and not from a
    // missing name. The open that follows shows the driver was left registered.
    EXPECT_FALSE(audcap::UninstallVirtualCard("\\\\.\\VELD_M_2"));
    const PLAT_HANDLE hOther = PlatOpenDevice("\\\\.\\VELD_M_2");
    EXPECT_NE(PLAT_INVALID_HANDLE, hOther);
    PlatCloseHandle(hOther);
    EXPECT_TRUE(audcap::UnregisterDevice("\\\\.\\VELD_M_2"));

    EXPECT_TRUE(audcap::UninstallVirtualCard(DEFAULT_NAME));
    EXPECT_FALSE(audcap::UninstallVirtualCard(DEFAULT_NAME));
    // Read the last error straight after the failed open, before another platform call can replace
    // it.
    EXPECT_EQ(PLAT_INVALID_HANDLE, PlatOpenDevice(DEFAULT_NAME.c_str()));
    EXPECT_EQ(PLAT_ERROR_FILE_NOT_FOUND, PlatGetLastError());
}

TEST_F(VirtualCardInstallTest, DeviceIsOpenedExclusively)
{
    ASSERT_TRUE(audcap::InstallVirtualCard());
    const PLAT_HANDLE hDevice = PlatOpenDevice(DEFAULT_NAME.c_str());
    ASSERT_NE(PLAT_INVALID_HANDLE, hDevice);
    // The second open fails while the first handle is held, and the same name opens again once
    // that handle is closed.
    EXPECT_EQ(PLAT_INVALID_HANDLE, PlatOpenDevice(DEFAULT_NAME.c_str()));
    EXPECT_EQ(PLAT_ERROR_SHARING_VIOLATION, PlatGetLastError());
    PlatCloseHandle(hDevice);
    const PLAT_HANDLE hAgain = PlatOpenDevice(DEFAULT_NAME.c_str());
    EXPECT_NE(PLAT_INVALID_HANDLE, hAgain);
    PlatCloseHandle(hAgain);
}

TEST_F(VirtualCardInstallTest, CaptureThroughTheDeviceHandle)
{
    audcap::VirtualCardConfig config;
    // With two boards, index 1 is the last valid one and index 2 the first refused, which the
    // error check further down relies on.
    config.dwBoardCount = 2;
    config.Boards[1].dwOemId = 0x4242;
    ASSERT_TRUE(audcap::InstallVirtualCard(config));
    const PLAT_HANDLE hDevice = PlatOpenDevice(DEFAULT_NAME.c_str());
    ASSERT_NE(PLAT_INVALID_HANDLE, hDevice);
    CDeviceCalls calls(hDevice);

    const AUD3_SYSINFO_REQUEST request = SysInfoRequest();
    AUD3_SYSTEM_INFO info;
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(calls.Call(AUD_CMD_GET_SYSTEM_INFO, &request, sizeof(request), &info, sizeof(info), &dwReturned));
    EXPECT_EQ(384u, dwReturned);
    EXPECT_EQ(2u, info.dwBoardCount);
    EXPECT_EQ(0x4242u, info.Boards[1].dwOemId);

    const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
    // The interval is set through board 0, channel 0 although the capture runs on board 1, because
    // the card has a single interval. The sample width belongs to a channel, so it is set on board
    // 1, channel 15 itself. Both must precede the run request, since the card refuses format
    // changes in RUN.
    const AUD3_PROPERTY interval = Property(AUD_PROP_INTERVAL, 0, 0, 10);
    ASSERT_TRUE(calls.Call(AUD_CMD_SET_PROPERTY, &interval, sizeof(interval)));
    const AUD3_PROPERTY bits = Property(AUD_PROP_BITS_PER_SAMPLE, 1, 15, 16);
    ASSERT_TRUE(calls.Call(AUD_CMD_SET_PROPERTY, &bits, sizeof(bits)));
    // Registering an event and enabling a channel are refused until the card is set up, so this
    // comes before both.
    ASSERT_TRUE(calls.Call(AUD_CMD_SETUP));
    const std::uint32_t adwRegister[2] = {hEvent, audcap::VCARD_EVENT_ID_DATA};
    ASSERT_TRUE(calls.Call(AUD_CMD_REGISTER_EVENT, adwRegister, sizeof(adwRegister)));
    const AUD3_CAPTURE_ENABLE enable{1, 15, 1};
    ASSERT_TRUE(calls.Call(AUD_CMD_SET_CAPTURE_ENABLE, &enable, sizeof(enable)));
    ASSERT_TRUE(calls.Call(AUD_CMD_RUN));

    // Waiting first means a record is queued when the data request is sent; the long bound costs
    // time only if the signal never comes.
    ASSERT_EQ(0u, audcap::WaitEvent(hEvent, GENEROUS_MS));
    DRIVER_AUDIO_DATA record;
    std::memset(&record, 0, sizeof(record));
    // One buffer serves as request and reply, so it is zeroed beforehand to send defined bytes.
    ASSERT_TRUE(calls.Call(AUD_CMD_GET_DATA, &record, sizeof(record), &record, sizeof(record), &dwReturned));
    EXPECT_EQ(56u, dwReturned);
    EXPECT_EQ(1u, record.dwState);
    EXPECT_EQ(1u, record.dwBoard);
    EXPECT_EQ(15u, record.dwChannel);
    EXPECT_EQ(160u, record.dwBytes);  // 10 ms, 8000 Hz, 16 bits
    EXPECT_TRUE(HoldsSignal(record, 16, 8000, 0));

    // A refusal through the handle, fetched through the handle.
    const AUD3_CAPTURE_ENABLE bad{2, 0, 1};
    // The failed call only returns false. The reason waits on the card as an error record until a
    // separate request fetches it.
    EXPECT_FALSE(calls.Call(AUD_CMD_SET_CAPTURE_ENABLE, &bad, sizeof(bad)));
    ERROR_RECORD error;
    ASSERT_TRUE(calls.Call(AUD_CMD_GET_ERROR, nullptr, 0, &error, sizeof(error), &dwReturned));
    EXPECT_EQ(210u, dwReturned);
    EXPECT_EQ(audcap::VCARD_ERR_BOARD, error.dwCode);
    EXPECT_STREQ("Board 2 out of range 0-1", error.szMessage);

    // Closed while running: the close ends the card up and its worker with it.
    EXPECT_EQ(1, PlatCloseHandle(hDevice));
    // The one handle above the baseline is the test's own event, so everything the running card
    // held has been released.
    EXPECT_EQ(m_dwHandles + 1, PlatLiveHandleCount());
    PlatCloseHandle(hEvent);
}

TEST_F(VirtualCardInstallTest, AnOpenHandleKeepsAnUninstalledCard)
{
    ASSERT_TRUE(audcap::InstallVirtualCard());
    const PLAT_HANDLE hDevice = PlatOpenDevice(DEFAULT_NAME.c_str());
    ASSERT_NE(PLAT_INVALID_HANDLE, hDevice);
    CDeviceCalls calls(hDevice);
    // Setting the card up gives it a state a fresh card would not have, so the later state request
    // proves the handle still reaches the same card.
    ASSERT_TRUE(calls.Call(AUD_CMD_SETUP));
    EXPECT_TRUE(audcap::UninstallVirtualCard(DEFAULT_NAME));
    // The name goes at once, even while the handle lives.
    EXPECT_EQ(PLAT_INVALID_HANDLE, PlatOpenDevice(DEFAULT_NAME.c_str()));
    std::uint32_t dwState = 0;
    EXPECT_TRUE(calls.Call(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, sizeof(dwState)));
    EXPECT_EQ(audcap::VCARD_STATE_SETUP, dwState);
    EXPECT_EQ(1, PlatCloseHandle(hDevice));  // the last reference: the card goes with it
    EXPECT_EQ(m_dwHandles, PlatLiveHandleCount());
    EXPECT_TRUE(audcap::InstallVirtualCard());  // the name is free again
}

TEST_F(VirtualCardInstallTest, CardsUnderSeveralNamesAreIndependent)
{
    audcap::VirtualCardConfig four;
    four.dwBoardCount = 4;
    ASSERT_TRUE(audcap::InstallVirtualCard());
    ASSERT_TRUE(audcap::InstallVirtualCard(four, "\\\\.\\VELD_M_3"));
    const PLAT_HANDLE hFirst = PlatOpenDevice(DEFAULT_NAME.c_str());
    const PLAT_HANDLE hSecond = PlatOpenDevice("\\\\.\\VELD_M_3");
    ASSERT_NE(PLAT_INVALID_HANDLE, hFirst);
    ASSERT_NE(PLAT_INVALID_HANDLE, hSecond);
    CDeviceCalls first(hFirst);
    CDeviceCalls second(hSecond);
    ASSERT_TRUE(second.Call(AUD_CMD_SETUP));
    // Starts at a value that is no card state, so a reply that wrote nothing could not pass for
    // NONE.
    std::uint32_t dwState = 9;
    ASSERT_TRUE(first.Call(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, sizeof(dwState)));
    EXPECT_EQ(audcap::VCARD_STATE_NONE, dwState);
    // Board 3 exists on the four-board card but not on the default one, so the same block must be
    // refused by one and accepted by the other.
    const AUD3_PROPERTY gain = Property(AUD_PROP_GAIN, 3, 0, 1);
    EXPECT_FALSE(first.Call(AUD_CMD_SET_PROPERTY, &gain, sizeof(gain)));
    EXPECT_TRUE(second.Call(AUD_CMD_SET_PROPERTY, &gain, sizeof(gain)));
    PlatCloseHandle(hFirst);
    PlatCloseHandle(hSecond);
    // Teardown would leave this name registered for later tests.
    EXPECT_TRUE(audcap::UninstallVirtualCard("\\\\.\\VELD_M_3"));
}

}  // namespace
