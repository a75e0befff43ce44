// The Aud5 callback adapters: the AUD5_EVENT_DATA they build from a captured buffer, the
// status mapping, missing callbacks, and the whole path from the driver's signal to the
// application's Aud5 callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "api/api_fixture.h"
#include "support/generous_bound.h"

using namespace audcap_api_test;

namespace {

// Keeps a copy of the event data instead of the pointer, so the test can look at it after the
// adapter has returned.
struct SEEN {
    AUD5_EVENT_DATA Data;
    void* pUserData;
    int nCalls;
};
SEEN g_Seen;

// Returns 42 because a missing callback makes the adapter return 1: only a result that was really
// passed through gives 42.
int32_t AUDCAP_STDCALL RecordCapture(AUD5_EVENT_DATA* pData, void* pUserData)
{
    g_Seen.Data = *pData;
    g_Seen.pUserData = pUserData;
    ++g_Seen.nCalls;
    return 42;
}

class Aud5AdapterTest : public ApiTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, then the record is wiped, so a count or a value from the
        // previous test can't satisfy a check in this one.
        ApiTest::SetUp();
        std::memset(&g_Seen, 0, sizeof(g_Seen));
    }
};

// Builds a capture record for the adapter. Board and channel stay 0 on purpose of the checks: the
// values the tests expect can then come only from the channel id argument. The audio buffer is
// static because the returned record still points to it.
AUDIO_CAPTURE_INFO CallbackInfo(std::uint32_t dwStatus)
{
    static std::uint8_t abAudio[16];
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.pBuffer = abAudio;
    info.dwBytes = 16;
    // Wider than 32 bits and with eight different bytes, so a cut or swapped half of the time
    // stamp is noticed.
    info.llTimeStamp = 0x0A0B0C0D0E0F1011ll;
    info.dwStatus = dwStatus;
    return info;
}

TEST_F(Aud5AdapterTest, CaptureSplitsTheChannelIdAndCopiesTheBuffer)
{
    g_pfnAud5OnCapture = RecordCapture;
    AUDIO_CAPTURE_INFO info = CallbackInfo(CAPTURE_STATUS_NORMAL);
    int nUser = 0;
    // The id packs the board into the upper four bits and the channel into the lower four: 0x13 is
    // board 1, channel 3.
    EXPECT_EQ(42, Aud5OnCaptureAdapter(0x13, &info, &nUser));
    ASSERT_EQ(1, g_Seen.nCalls);
    EXPECT_EQ(&nUser, g_Seen.pUserData);
    AUD5_EVENT_DATA expected;
    // Zeroed with memset because the comparison below is byte for byte and has to find zeros in
    // the padding as well.
    std::memset(&expected, 0, sizeof(expected));
    expected.dwType = AUD5_EVENT_TYPE_AUDIO;
    expected.dwSize = sizeof(AUD5_EVENT_DATA);
    expected.dwResult = 0;
    expected.dwBoard = 1;
    expected.dwChannel = 3;
    expected.dwMore = 0;
    expected.pBuffer = info.pBuffer;
    expected.dwBytes = 16;
    expected.llTimeStamp = info.llTimeStamp;
    expected.dwDataStatus = 1;
    expected.dwReserved = 0;
    EXPECT_EQ(0, std::memcmp(&expected, &g_Seen.Data, sizeof(expected))) << "every other byte, padding too, is 0";
}

TEST_F(Aud5AdapterTest, BoardsOfSixteenAndAboveAreCutToFourBits)
{
    g_pfnAud5OnCapture = RecordCapture;
    AUDIO_CAPTURE_INFO info = CallbackInfo(CAPTURE_STATUS_NORMAL);
    // Board 0x12 doesn't fit into four bits; only the low ones are kept, so 0x12 arrives as board
    // 2 while channel 5 is unchanged.
    Aud5OnCaptureAdapter(AUD_CHANNEL_ID(0x12, 5), &info, nullptr);
    EXPECT_EQ(2u, g_Seen.Data.dwBoard);
    EXPECT_EQ(5u, g_Seen.Data.dwChannel);
}

// One capture status and the two fields it turns into. Normal data gives result 0 but data status
// 1; for a notice (2, 2) and a restart (3, 3) the two are equal.
struct STATUS_CASE {
    std::uint32_t dwStatus;
    std::uint32_t dwResult;
    std::uint32_t dwDataStatus;
};

class Aud5StatusTest : public Aud5AdapterTest, public ::testing::WithParamInterface<STATUS_CASE> {};

TEST_P(Aud5StatusTest, MapsTheCaptureStatus)
{
    g_pfnAud5OnCapture = RecordCapture;
    AUDIO_CAPTURE_INFO info = CallbackInfo(GetParam().dwStatus);
    Aud5OnCaptureAdapter(0, &info, nullptr);
    EXPECT_EQ(GetParam().dwResult, g_Seen.Data.dwResult);
    EXPECT_EQ(GetParam().dwDataStatus, g_Seen.Data.dwDataStatus);
}

INSTANTIATE_TEST_SUITE_P(Aud5, Aud5StatusTest,
                         ::testing::Values(STATUS_CASE{CAPTURE_STATUS_NORMAL, 0, 1}, STATUS_CASE{CAPTURE_STATUS_NOTICE, 2, 2},
                                           STATUS_CASE{CAPTURE_STATUS_RESTARTED, 3, 3}));

// Sets no callback itself, so it needs the three stored pointers to be null when it starts. A
// missing callback counts as success, with the result 1.
TEST_F(Aud5AdapterTest, MissingCallbacksGiveOneAndAreNeverCalled)
{
    AUDIO_CAPTURE_INFO info = CallbackInfo(CAPTURE_STATUS_NORMAL);
    EXPECT_EQ(1, Aud5OnStartAdapter(nullptr));
    EXPECT_EQ(1, Aud5OnStopAdapter(nullptr));
    EXPECT_EQ(1, Aud5OnCaptureAdapter(0x13, &info, nullptr));
}

// Each stub adds its own number to the user value, so one result proves that the pointer arrived,
// that the return value came back and that start and stop weren't exchanged: 100 gives 107 and
// 109.
int32_t AUDCAP_STDCALL StartGives7(void* pUserData) { return *static_cast<int*>(pUserData) + 7; }
int32_t AUDCAP_STDCALL StopGives9(void* pUserData) { return *static_cast<int*>(pUserData) + 9; }

TEST_F(Aud5AdapterTest, StartAndStopPassTheUserValueAndTheResult)
{
    g_pfnAud5OnStart = StartGives7;
    g_pfnAud5OnStop = StopGives9;
    int nUser = 100;
    EXPECT_EQ(107, Aud5OnStartAdapter(&nUser));
    EXPECT_EQ(109, Aud5OnStopAdapter(&nUser));
}

// ---- From the driver's signal to the application's callbacks ------------------------------

struct FLOW {
    // The counters are atomic and the data travels through a promise because the callbacks can run
    // on a thread other than the test's.
    std::atomic<int> nStarts{0};
    std::atomic<int> nStops{0};
    std::promise<AUD5_EVENT_DATA> Captured;
    std::atomic<int> nCaptures{0};
};

int32_t AUDCAP_STDCALL FlowStart(void* pUserData)
{
    ++static_cast<FLOW*>(pUserData)->nStarts;
    return 1;
}
int32_t AUDCAP_STDCALL FlowStop(void* pUserData)
{
    ++static_cast<FLOW*>(pUserData)->nStops;
    return 1;
}
int32_t AUDCAP_STDCALL FlowCapture(AUD5_EVENT_DATA* pData, void* pUserData)
{
    auto* pFlow = static_cast<FLOW*>(pUserData);
    // A promise can be set only once; a second set_value would throw. The driver's handler may
    // answer more than one request, so only the call that finds the counter at 0 stores its data.
    if (pFlow->nCaptures++ == 0) {
        pFlow->Captured.set_value(*pData);
    }
    return 1;
}

TEST_F(Aud5AdapterTest, ADriverRecordReachesTheAud5CaptureCallback)
{
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        // State 4 is the restarted state: it has to reach the application as result 3 and data
        // status 3.
        return ReplyAudio(request, MakeAudio(1, 3, 4, 8), pOut, pdwReturned);  // restarted
    });
    ExpectAccepted(AUD_CMD_SET_CAPTURE_ENABLE, 2);  // the restart of the channel
    FLOW flow;
    ASSERT_NE(0, Aud5Setup());
    // The address of flow is the user value that the three callbacks cast back, so flow has to
    // outlive the capture run, which ends with Aud5Stop below.
    ASSERT_NE(0, Aud5SetCallback(CMN5_CAPTURE_CALLBACK_ONCAPTURE, FlowStart, FlowCapture, FlowStop, &flow));
    ASSERT_NE(0, Aud5Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    auto captured = flow.Captured.get_future();
    // The wait is bounded, so a callback that never comes fails the test instead of blocking it.
    ASSERT_EQ(std::future_status::ready, captured.wait_for(audcap_test::GENEROUS));
    const AUD5_EVENT_DATA data = captured.get();
    EXPECT_EQ(1u, data.dwBoard);
    EXPECT_EQ(3u, data.dwChannel);
    EXPECT_EQ(3u, data.dwResult);
    EXPECT_EQ(3u, data.dwDataStatus);
    EXPECT_EQ(8u, data.dwBytes);
    EXPECT_EQ(0u, data.dwMore);
    // Stopping comes before the counters are read, because the stop callback is expected to have
    // run by then, exactly once.
    ASSERT_NE(0, Aud5Stop());
    ASSERT_NE(0, Aud5Endup());
    EXPECT_EQ(1, flow.nStarts.load());
    EXPECT_EQ(1, flow.nStops.load());
}

}  // namespace
