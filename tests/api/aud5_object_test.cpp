// The Aud5 interface object: one shared object, COM reference counting and QueryInterface,
// creation racing the final release, the methods forwarding to the Aud5 functions, and the
// same object used from C through its function table.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "api/aud5_object.h"

// These tests drive the one shared object behind g_pAud5Instance through its life: creation,
// counting, interface queries, forwarded calls and the final release. The first Cmn5CreateInstance
// makes the object, and later calls add a reference to it until the count reaches 0 and the global
// is cleared. Each test must therefore give back every reference it takes, or TearDown reports the
// object as still alive. The fixture's scripted driver supplies the answers and records the
// requests, so a forwarded method is judged by what reached the driver. The function declared here
// returns 1 on success, or writes the failed check into the caller's buffer.
extern "C" int AudcapCheckInterfaceFromC(char* pszFailure, size_t nSize);

using namespace audcap_api_test;

namespace {

// The standard IID of IUnknown, which a COM object must answer besides its own interface.
constexpr AUDCAP_GUID IID_UNKNOWN = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The count, read by adding one reference and taking it away again.
std::uint32_t CountOf(IAud5Api* pApi)
{
    // The caller must hold a reference. With a count of 2, AddRef makes 3 and Release answers 2,
    // so the object is left as it was.
    pApi->AddRef();
    return pApi->Release();
}

class Aud5ObjectTest : public ApiTest {
protected:
    void TearDown() override
    {
        // This is an EXPECT, so the base class still cleans up after a leaked reference.
        EXPECT_EQ(nullptr, g_pAud5Instance) << "a test left the object alive";
        ApiTest::TearDown();
    }
};

TEST_F(Aud5ObjectTest, TheObjectIsSharedUntilItsLastRelease)
{
    IAud5Api* pFirst = nullptr;
    IAud5Api* pSecond = nullptr;
    EXPECT_EQ(1, Cmn5CreateInstance(&pFirst));
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(1u, CountOf(pFirst));
    EXPECT_EQ(1, Cmn5CreateInstance(&pSecond));
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(2u, CountOf(pFirst));
    EXPECT_EQ(1u, pFirst->Release());
    EXPECT_EQ(0u, pSecond->Release());
    // The last release also clears the global, so the next creation starts again at a count of 1
    // instead of reusing a dead pointer.
    EXPECT_EQ(nullptr, g_pAud5Instance);

    IAud5Api* pThird = nullptr;
    EXPECT_EQ(1, Cmn5CreateInstance(&pThird));
    ASSERT_NE(nullptr, pThird);
    EXPECT_EQ(1u, CountOf(pThird));
    EXPECT_EQ(2u, pThird->AddRef());
    EXPECT_EQ(1u, pThird->Release());
    EXPECT_EQ(0u, pThird->Release());
}

TEST_F(Aud5ObjectTest, QueryInterfaceKnowsIUnknownAndIAud5ApiOnly)
{
    IAud5Api* pApi = nullptr;
    ASSERT_EQ(1, Cmn5CreateInstance(&pApi));
    void* pUnknown = nullptr;
    void* pAud5 = nullptr;
    EXPECT_EQ(AUD5_S_OK, pApi->QueryInterface(&IID_UNKNOWN, &pUnknown));
    EXPECT_EQ(AUD5_S_OK, pApi->QueryInterface(&IID_IAud5Api, &pAud5));
    EXPECT_EQ(static_cast<void*>(pApi), pUnknown);
    EXPECT_EQ(static_cast<void*>(pApi), pAud5);
    // One reference comes from creation and one from each successful query, so three releases are
    // due at the end.
    EXPECT_EQ(3u, CountOf(pApi));

    AUDCAP_GUID other = IID_IAud5Api;
    // One flipped bit in the last byte must be enough to refuse the query, so a comparison that
    // stops short of the full 16 bytes fails here.
    other.Data4[7] ^= 1;
    // Starts non-null, so that finding null afterwards proves the refused query cleared it.
    void* pOther = pApi;
    // 0x80004002 is E_NOINTERFACE. The refusal adds no reference, and the count below stays at 3.
    EXPECT_EQ(static_cast<int32_t>(0x80004002u), pApi->QueryInterface(&other, &pOther));
    EXPECT_EQ(nullptr, pOther);
    EXPECT_EQ(3u, CountOf(pApi));
    EXPECT_EQ(2u, pApi->Release());
    EXPECT_EQ(1u, pApi->Release());
    EXPECT_EQ(0u, pApi->Release());
}

TEST_F(Aud5ObjectTest, CreationRacingTheFinalReleaseNeverHandsOutAFreedObject)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 2000;
    std::atomic<int> nNull{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // No thread keeps a reference from one round to the next, so the count can drop to 0 again
        // and again while other threads are creating. That makes 4 times 2000, or 8000, chances to
        // hit the race.
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                IAud5Api* pApi = nullptr;
                Cmn5CreateInstance(&pApi);
                if (pApi == nullptr) {
                    ++nNull;
                    continue;
                }
                // Every handed-out object is live: its count is at least one of ours.
                if (pApi->AddRef() < 2) {
                    ++nNull;
                }
                // One release for the AddRef above and one for the creation.
                pApi->Release();
                pApi->Release();
            }
        });
    }
    // The lambdas use nNull by reference, so all threads must end before it is read or goes out of
    // scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, nNull.load());
}

TEST_F(Aud5ObjectTest, MethodsForwardToTheAud5Functions)
{
    IAud5Api* pApi = nullptr;
    ASSERT_EQ(1, Cmn5CreateInstance(&pApi));
    ScriptSystemInfo(2, {{0x10, {1, 2, 3, 4}, 4}, {0x20, {1, 0, 0, 0}, 1}}, 5, 6);
    AUD5_SYSTEM_INFO info{};
    EXPECT_EQ(1, pApi->GetSystemInfo(&info));
    EXPECT_EQ(2u, info.dwBoardCount);
    EXPECT_EQ(6u, info.dwSystemValue2);
    AUD5_BOARD_INFO board{};
    const AUD5_BOARD_INFO_DESC desc = {0, 1, {0, 0}};
    EXPECT_EQ(1, pApi->GetBoardInfo(0, &desc, &board));
    EXPECT_EQ(2u, board.dwTypeCode1);
    EXPECT_EQ(0, pApi->QueryInfo(0, 0, 0));
    EXPECT_EQ(0, pApi->SetCaptureMethod(0, 2));
    // The driver is told beforehand to accept one request for each of the five forwarding calls
    // that follow.
    for (std::uint32_t dwCommand : {AUD_CMD_SET_CAPTURE_ENABLE, AUD_CMD_SET_PROPERTY, AUD_CMD_WRITE_USER_EEPROM,
                                    AUD_CMD_READ_USER_EEPROM, AUD_CMD_GET_PROPERTY}) {
        ExpectAccepted(dwCommand);
    }
    EXPECT_NE(0, pApi->ChannelEnable(1, 4, 1));
    EXPECT_NE(0, pApi->SetAudioAdjust(1, 4, AUD5_ADJUST_GAIN, 7, 0, 0, 0));
    std::array<std::uint8_t, 16> eeprom{};
    EXPECT_NE(0, pApi->WriteUserEEPROM(1, 2, eeprom.data()));
    EXPECT_NE(0, pApi->ReadUserEEPROM(1, 2, eeprom.data()));
    std::uint32_t dwInterval = 0;
    EXPECT_NE(0, pApi->GetNotificationPeriod(0, &dwInterval));
    // The list fixes the order as well as the codes. The first four calls account for just two
    // requests, both for system information, and the last five send one each.
    const std::vector<std::uint32_t> expected = {
        IOCTL(AUD_CMD_GET_SYSTEM_INFO),     IOCTL(AUD_CMD_GET_SYSTEM_INFO), IOCTL(AUD_CMD_SET_CAPTURE_ENABLE),
        IOCTL(AUD_CMD_SET_PROPERTY),        IOCTL(AUD_CMD_WRITE_USER_EEPROM), IOCTL(AUD_CMD_READ_USER_EEPROM),
        IOCTL(AUD_CMD_GET_PROPERTY),
    };
    EXPECT_EQ(expected, m_pDriver->Codes());
    EXPECT_EQ(0u, pApi->Release());
}

TEST_F(ApiNoDeviceTest, SetupThroughTheInterfaceBehavesAsAud5Setup)
{
    IAud5Api* pApi = nullptr;
    ASSERT_EQ(1, Cmn5CreateInstance(&pApi));
    EXPECT_EQ(0, pApi->Setup());
    // The object goes before the ring is read, which shows that the error record does not depend
    // on it.
    EXPECT_EQ(0u, pApi->Release());
    // No device: the ring is read directly.
    ERROR_RECORD record;
    ASSERT_EQ(1, g_pErrorManager->PopRecord(&record));
    EXPECT_EQ(Stored(ERR_DEVICE_OPEN), CodeOf(record));
    EXPECT_STREQ("Aud3Setup", record.szFunction);
    // A second pop finds nothing, so the failed setup left exactly one record.
    EXPECT_EQ(0, g_pErrorManager->PopRecord(&record));
}

TEST_F(Aud5ObjectTest, ReleasingTheObjectLeavesTheDeviceSetUp)
{
    IAud5Api* pApi = nullptr;
    ASSERT_EQ(1, Cmn5CreateInstance(&pApi));
    ASSERT_NE(0, pApi->Setup());
    EXPECT_EQ(0u, pApi->Release());
    // The device state lives in g_DvrAud, not in the interface object, so dropping the last
    // reference does not end the setup.
    EXPECT_EQ(CAP_STATE_SETUP, g_DvrAud.GetState());
}

TEST_F(Aud5ObjectTest, TheObjectWorksFromCThroughItsFunctionTable)
{
    char szFailure[256] = "";
    ExpectAccepted(AUD_CMD_SET_PROPERTY, 3);  // the single set, the valid multi item, the period
    ExpectAccepted(AUD_CMD_GET_PROPERTY);
    EXPECT_EQ(1, AudcapCheckInterfaceFromC(szFailure, sizeof(szFailure))) << szFailure;
    const auto properties = RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY));
    // Guards the two indexed reads below. The requests appear in the order of the C calls: the
    // sample rate, the valid item of the multi call, and last the period of 50.
    ASSERT_GE(properties.size(), 2u);
    EXPECT_EQ(Words({8, 0, 2, 0, 0, 32000, 0, 0, 0}), properties[0].In);
    EXPECT_EQ(Words({4, 0, 0, 0, 0, 0, 0, 0, 0}), properties[1].In);
    EXPECT_EQ(Words({1, 0, 0, 0, 0, 0, 0, 0, 50}), properties.back().In);
    EXPECT_EQ(1u, RequestsFor(IOCTL(AUD_CMD_GET_PROPERTY)).size());
}

}  // namespace
