// The virtual card under several threads: requests of every kind at once, the lifecycle moved
// while others fetch, and a close (direct, or of the device handle) in the middle of it all.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "audcap/virtual_card.h"
#include "platform/device_io.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "support/generous_bound.h"
#include "vcard_fixture.h"

using namespace vcard_test;

namespace {

// Runs several threads against one virtual card and checks what is left once they are joined. Two
// tests send mixed rounds from each thread, use a latch to learn that they are halfway, and close
// the card or its device handle while requests go on. The third keeps fetchers reading records
// while the main thread takes the card through its lifecycle. Answers inside the mixed rounds go
// unchecked because they depend on timing; the firm checks are on state, handle counts and later
// requests.
constexpr int THREADS = 4;
// Half of this is where a thread reports in: it counts the latch down at round 200, so the last
// thread to arrive still has 200 rounds to send when the latch opens.
constexpr int ROUNDS = 400;

// One round of mixed requests through any control entry; none may crash or corrupt.
template <class CONTROL>
void MixedRound(CONTROL control, PLAT_HANDLE hEvent, int nRound)
{
    std::uint32_t dwReturned = 0;
    DRIVER_AUDIO_DATA record{};
    control(AUD_IOCTL(AUD_CMD_GET_DATA), &record, sizeof(record), &record, sizeof(record), &dwReturned);
    // Rounds 256 to 299 carry a gain above the limit of 255, so valid and refused values mix:
    // round 260 asks for gain 260 on channel 4, and round 300 is back at 0.
    AUD3_PROPERTY gain = Property(AUD_PROP_GAIN, 0, static_cast<std::uint32_t>(nRound % 16), nRound % 300);
    control(AUD_IOCTL(AUD_CMD_SET_PROPERTY), &gain, sizeof(gain), nullptr, 0, &dwReturned);
    control(AUD_IOCTL(AUD_CMD_GET_PROPERTY), &gain, sizeof(gain), &gain, sizeof(gain), &dwReturned);
    const AUD3_CAPTURE_ENABLE enable{0, static_cast<std::uint32_t>(nRound % 16), static_cast<std::uint32_t>(nRound % 2)};
    control(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), &enable, sizeof(enable), nullptr, 0, &dwReturned);
    ERROR_RECORD error;
    control(AUD_IOCTL(AUD_CMD_GET_ERROR), nullptr, 0, &error, sizeof(error), &dwReturned);
    std::uint32_t dwState = 0;
    control(AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE), nullptr, 0, &dwState, sizeof(dwState), &dwReturned);
    AUD3_EEPROM_BLOCK eeprom = EepromBlock(0, static_cast<std::uint8_t>(nRound % 256));
    control(AUD_IOCTL(AUD_CMD_READ_USER_EEPROM), &eeprom, sizeof(eeprom), &eeprom, sizeof(eeprom), &dwReturned);
    audcap::VCARD_DIRECT_BLOCK generate{audcap::VCARD_DIRECT_GENERATE, {}, 0};
    control(AUD_IOCTL(AUD_CMD_DIRECT), &generate, sizeof(generate), nullptr, 0, &dwReturned);
    control(AUD_IOCTL(AUD_CMD_SET_PROPERTY), nullptr, 0, nullptr, 0, &dwReturned);  // malformed
    control(0x12345678, nullptr, 0, nullptr, 0, &dwReturned);
    // Rounds 0, 50 and so on up to 350 hand in the same event again, eight times a thread, so
    // registration races with the other requests too.
    if (nRound % 50 == 0) {
        const std::uint32_t adwRegister[2] = {hEvent, audcap::VCARD_EVENT_ID_DATA};
        control(AUD_IOCTL(AUD_CMD_REGISTER_EVENT), adwRegister, sizeof(adwRegister), nullptr, 0, &dwReturned);
    }
}

class VirtualCardConcurrencyTest : public VirtualCardTest {
protected:
    void SetUp() override
    {
        VirtualCardTest::SetUp();
        m_hEvent = PlatCreateEvent(0, 0, nullptr);
        // An interval of 10 ms makes a record 80 samples long at 8000 Hz, the length the fetchers
        // check. A failed assertion leaves SetUp early and skips the test body, but TearDown still
        // runs and closes the event.
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 10));
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
        ASSERT_TRUE(m_Calls.Register(m_hEvent));
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    }

    void TearDown() override
    {
        // Closed before the event, so that the card can't signal a handle that is gone. The base
        // class then closes the card again, so a second Close has to be harmless, and compares
        // handle counts, so the event must be closed before that call.
        m_pCard->Close();
        PlatCloseHandle(m_hEvent);
        VirtualCardTest::TearDown();
    }

    PLAT_HANDLE m_hEvent = PLAT_NULL_HANDLE;
};

TEST_F(VirtualCardConcurrencyTest, CloseWhileOtherThreadsAreInsideControl)
{
    std::latch halfway(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            auto control = [&](std::uint32_t dwCode, const void* pIn, std::uint32_t dwIn, void* pOut,
                               std::uint32_t dwOut, std::uint32_t* pdwReturned) {
                return m_pCard->Control(dwCode, pIn, dwIn, pOut, dwOut, pdwReturned);
            };
            for (int i = 0; i < ROUNDS; ++i) {
                if (i == ROUNDS / 2) {
                    halfway.count_down();
                }
                MixedRound(control, m_hEvent, i);
            }
        });
    }
    halfway.wait();
    m_pCard->Close();  // the other threads are still sending requests
    // The joins come before the checks because a thread may still be inside Control. Destroying a
    // joinable thread would end the process, so nothing between start and join may return early,
    // as an ASSERT would.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(CAP_STATE_NONE, m_pCard->GetState());
    EXPECT_EQ(m_dwHandles + 1, PlatLiveHandleCount());  // the worker is gone; the test's event is left
    std::uint32_t dwState = 0;
    std::uint32_t dwReturned = 0;
    EXPECT_FALSE(m_pCard->Control(AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE), nullptr, 0, &dwState, 4, &dwReturned));
}

TEST_F(VirtualCardConcurrencyTest, LifecycleMovesWhileOthersFetch)
{
    std::atomic<bool> bDone{false};
    std::vector<std::thread> fetchers;
    std::atomic<int> nRecords{0};
    // Manual-reset: once a fetcher has set it, it stays set, so the wait after 100 lifecycle
    // rounds still sees a record taken in the first.
    const PLAT_HANDLE hFetched = PlatCreateEvent(1, 0, nullptr);  // set at the first record
    for (int t = 0; t < THREADS - 1; ++t) {
        fetchers.emplace_back([&] {
            CCardCalls calls(*m_pCard);
            int nRound = 0;
            while (!bDone.load()) {
                const DRIVER_AUDIO_DATA record = calls.GetData();
                if (record.dwState == 1) {
                    // The bytes stay readable and hold the channel's signal whatever the
                    // lifecycle does meanwhile: records of 80 samples (10 ms at 8000 Hz), whose
                    // edges fall on one of four phases of the 175 Hz sine (320 samples).
                    const std::uint32_t dwBits = record.dwBytes == 80 ? 8 : 16;
                    // The width is read from the size, since the property may have changed after
                    // the record was made: 80 bytes are 80 samples of 8 bits, 160 bytes are 80 of
                    // 16.
                    EXPECT_TRUE(record.dwBytes == 80 || record.dwBytes == 160) << record.dwBytes;
                    // In 320 samples 175 Hz completes exactly seven cycles, so a start counts
                    // modulo 320: a record that begins at sample 400 matches the start 80.
                    EXPECT_TRUE(HoldsSignal(record, dwBits, 8000, 0) || HoldsSignal(record, dwBits, 8000, 80) ||
                                HoldsSignal(record, dwBits, 8000, 160) || HoldsSignal(record, dwBits, 8000, 240));
                    nRecords.fetch_add(1);
                    PlatSetEvent(hFetched);
                }
                calls.SetProperty(AUD_PROP_GAIN, 0, 1, static_cast<std::uint32_t>(nRound++ % 256));
                calls.PopErrors();
            }
        });
    }
    CCardCalls calls(*m_pCard);
    audcap::VCARD_DIRECT_BLOCK generate{audcap::VCARD_DIRECT_GENERATE, {}, 0};
    for (int i = 0; i < 100; ++i) {
        // Each pass starts from a running card, left so by SetUp or by the pass before. The event
        // and the channel are given again after each SETUP and before RUN.
        EXPECT_TRUE(calls.Lifecycle(AUD_CMD_STOP));
        calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, 3, i % 2 == 0 ? 16 : 8);
        EXPECT_TRUE(calls.Lifecycle(AUD_CMD_ENDUP));
        EXPECT_TRUE(calls.Lifecycle(AUD_CMD_SETUP));
        EXPECT_TRUE(calls.Register(m_hEvent));
        EXPECT_TRUE(calls.Enable(0, 3, 1));
        EXPECT_TRUE(calls.Lifecycle(AUD_CMD_RUN));
        EXPECT_TRUE(calls.Call(AUD_CMD_DIRECT, &generate, sizeof(generate)));
    }
    // The last round's record stays queued while the card runs: on a loaded machine the
    // fetchers may have had no turn before, but they do get this one.
    EXPECT_EQ(PLAT_WAIT_OBJECT_0, PlatWaitForSingleObject(hFetched, audcap_test::GENEROUS_MS));
    // Raised after the wait, as the fetchers have to keep reading until one has got a record. A
    // wait that times out still leads here, so the threads end either way.
    bDone.store(true);
    for (std::thread& t : fetchers) {
        t.join();
    }
    EXPECT_GT(nRecords.load(), 0);
    PlatCloseHandle(hFetched);
}

TEST(VirtualCardDeviceConcurrencyTest, HandleClosedWhileRequestsAreInFlight)
{
    const std::uint32_t dwStart = PlatLiveHandleCount();
    const std::string name = "\\\\.\\VELD_M_K_9";
    ASSERT_TRUE(audcap::InstallVirtualCard({}, name));
    const PLAT_HANDLE hDevice = PlatOpenDevice(name.c_str());
    ASSERT_NE(PLAT_INVALID_HANDLE, hDevice);
    const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
    auto control = [&](std::uint32_t dwCode, const void* pIn, std::uint32_t dwIn, void* pOut, std::uint32_t dwOut,
                       std::uint32_t* pdwReturned) {
        return PlatDeviceIoControl(hDevice, dwCode, pIn, dwIn, pOut, dwOut, pdwReturned) != 0;
    };
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(control(AUD_IOCTL(AUD_CMD_SETUP), nullptr, 0, nullptr, 0, &dwReturned));
    const std::uint32_t adwRegister[2] = {hEvent, audcap::VCARD_EVENT_ID_DATA};
    ASSERT_TRUE(control(AUD_IOCTL(AUD_CMD_REGISTER_EVENT), adwRegister, 8, nullptr, 0, &dwReturned));
    ASSERT_TRUE(control(AUD_IOCTL(AUD_CMD_RUN), nullptr, 0, nullptr, 0, &dwReturned));

    std::latch halfway(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                if (i == ROUNDS / 2) {
                    halfway.count_down();
                }
                MixedRound(control, hEvent, i);
            }
        });
    }
    halfway.wait();
    EXPECT_EQ(1, PlatCloseHandle(hDevice));  // the card's close runs once the last request returned
    for (std::thread& t : threads) {
        t.join();
    }
    // Starts at 9 so that the comparison after reopening passes only if the card has written its
    // state there.
    std::uint32_t dwState = 9;
    EXPECT_FALSE(control(AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE), nullptr, 0, &dwState, 4, &dwReturned));
    // Read directly after the failed request, before another platform call can replace the last
    // error.
    EXPECT_EQ(PLAT_ERROR_INVALID_HANDLE, PlatGetLastError());
    // The close ended the card up: it opens again, not set up.
    const PLAT_HANDLE hAgain = PlatOpenDevice(name.c_str());
    ASSERT_NE(PLAT_INVALID_HANDLE, hAgain);
    EXPECT_EQ(1, PlatDeviceIoControl(hAgain, AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE), nullptr, 0, &dwState, 4, &dwReturned));
    EXPECT_EQ(audcap::VCARD_STATE_NONE, dwState);
    // Both handles go back before the uninstall, so that the final count can match the one taken
    // at the start.
    PlatCloseHandle(hAgain);
    PlatCloseHandle(hEvent);
    EXPECT_TRUE(audcap::UninstallVirtualCard(name));
    EXPECT_EQ(dwStart, PlatLiveHandleCount());
}

}  // namespace
