// The legacy functions: board 0 requests, the gain step table of board type 4, the legacy
// records built from the system information and from error records, and the capture adapter
// that passes only board 0's data on.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <string>

#include "api/api_fixture.h"
#include "support/generous_bound.h"

using namespace audcap_api_test;

namespace {

// Checks the legacy functions by the requests they send to a scripted driver and by the bytes they
// write into the caller's structures. Legacy calls carry no board number and address board 0.
// Reading the system information also stores that board's type in g_nLegacyBoardType, and
// AudSetGain later uses it to decide whether to map the gain, so the order of these calls matters.
// In the other direction, captured data passes through LegacyOnCaptureAdapter, which hands board
// 0's data to the callback in g_pfnLegacyOnCapture. Structures are often filled with 0xEE first,
// so that untouched bytes can be told from written zeros.
std::uint32_t SentGain(const std::vector<REQUEST>& sets)
{
    std::uint32_t dwGain = 0;
    // The gain is the fourth 32-bit word of the request, at byte 12. The latest request is read,
    // so there must be at least one.
    std::memcpy(&dwGain, sets.back().In.data() + 12, 4);
    return dwGain;
}

struct GAIN_CASE {
    std::int32_t nGain;
    std::uint32_t dwSent;
};

class LegacyGainStepTest : public ApiTest, public ::testing::WithParamInterface<GAIN_CASE> {};

TEST_P(LegacyGainStepTest, BoardTypeFourMapsTheGainStep)
{
    ScriptSystemInfo(1, {{0x42, {1, 0, 0, 0}, 4}});
    AUD_SYSTEM_INFO info;
    // This call stores board type 4. Without it AudSetGain would send the step unmapped.
    ASSERT_NE(0, AudGetSystemInfo(&info));
    ExpectAccepted(AUD_CMD_SET_PROPERTY);
    EXPECT_NE(0, AudSetGain(1, GetParam().nGain));
    const auto sets = RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY));
    ASSERT_EQ(1u, sets.size());
    // Word 1 is board 0, word 2 is channel 1 and word 3 is the mapped gain.
    EXPECT_EQ(Words({2, 0, 1, GetParam().dwSent, 0, 0, 0, 0, 0}), sets[0].In);
}

// Steps below 4 all send 128 and steps from 15 up send 255. The values between do not rise evenly:
// 10 sends 198, 11 sends 210 and 12 sends 220. INT32_MIN and 99 test the two ends far outside the
// range.
INSTANTIATE_TEST_SUITE_P(Legacy, LegacyGainStepTest,
                         ::testing::Values(GAIN_CASE{-5, 128}, GAIN_CASE{0, 128}, GAIN_CASE{3, 128}, GAIN_CASE{4, 138},
                                           GAIN_CASE{10, 198}, GAIN_CASE{11, 210}, GAIN_CASE{12, 220},
                                           GAIN_CASE{13, 230}, GAIN_CASE{14, 242}, GAIN_CASE{15, 255},
                                           GAIN_CASE{99, 255}, GAIN_CASE{INT32_MIN, 128}),
                         [](const auto& info) {
                             // Test names may not hold a minus sign, so -5 becomes Minus5. The
                             // value is widened before it is negated because -INT32_MIN does not
                             // fit in 32 bits.
                             const std::int32_t n = info.param.nGain;
                             return (n < 0 ? "Minus" + std::to_string(-static_cast<std::int64_t>(n))
                                           : std::to_string(n));
                         });

TEST_F(ApiTest, OtherBoardTypesPassTheGainUnchanged)
{
    ScriptSystemInfo(1, {{0x42, {1, 0, 0, 0}, 2}});
    AUD_SYSTEM_INFO info;
    ASSERT_NE(0, AudGetSystemInfo(&info));
    ExpectAccepted(AUD_CMD_SET_PROPERTY, 2);
    EXPECT_NE(0, AudSetGain(1, 99));
    EXPECT_EQ(99u, SentGain(RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY))));
    EXPECT_NE(0, AudSetGain(1, -5));
    // The signed step goes out as its 32-bit pattern: -5 becomes 0xFFFFFFFB. Board type 4 would
    // have sent 128.
    EXPECT_EQ(0xFFFFFFFBu, SentGain(RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY)))) << "without any bound";
}

TEST_F(ApiTest, BeforeAnySystemInformationTheGainPassesUnchangedEvenOnTypeFour)
{
    ScriptSystemInfo(1, {{0x42, {1, 0, 0, 0}, 4}});
    ExpectAccepted(AUD_CMD_SET_PROPERTY, 2);
    // The driver would report type 4, but nothing has asked it yet, so 99 goes out as it is. After
    // AudIsDeviceInstalled the same call sends 255.
    EXPECT_NE(0, AudSetGain(1, 99));
    EXPECT_EQ(99u, SentGain(RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY))));
    EXPECT_NE(0, AudIsDeviceInstalled());
    EXPECT_NE(0, AudSetGain(1, 99));
    EXPECT_EQ(255u, SentGain(RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY)))) << "AudIsDeviceInstalled read the type";
}

TEST_F(ApiTest, AFailedSystemInformationKeepsTheBoardTypeAndTheStructure)
{
    ScriptSystemInfo(1, {{0x42, {1, 0, 0, 0}, 4}});
    AUD_SYSTEM_INFO info;
    ASSERT_NE(0, AudGetSystemInfo(&info));
    // From here the driver refuses the system information. The 0xEE fill then shows that the
    // failed call wrote nothing, and the type 4 stored by the first call stays in force.
    m_pDriver->Script(IOCTL(AUD_CMD_GET_SYSTEM_INFO), ANSWER{false, {}, std::nullopt});
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(0, AudGetSystemInfo(&info));
    EXPECT_EQ(0xEEEEEEEEu, info.dwOemId);
    EXPECT_EQ(4u, g_nLegacyBoardType.load());
}

// ---- Requests of board 0 -----------------------------------------------------------------

TEST_F(ApiTest, LegacyCallsAddressBoardZero)
{
    ExpectAccepted(AUD_CMD_SET_CAPTURE_ENABLE, 2);
    ExpectAccepted(AUD_CMD_SET_PROPERTY, 3);
    EXPECT_NE(0, AudStartRecording(3));
    EXPECT_NE(0, AudStopRecording(3));
    EXPECT_NE(0, AudSetBitsPerSample(2, 16));
    EXPECT_NE(0, AudSetSampleRate(2, 44100));
    EXPECT_NE(0, AudSetCallbackInterval(80));
    const auto enables = RequestsFor(IOCTL(AUD_CMD_SET_CAPTURE_ENABLE));
    ASSERT_EQ(2u, enables.size());
    // The words are board 0, channel 3 and the enable flag, which is 1 for start and 0 for stop.
    EXPECT_EQ(Words({0, 3, 1}), enables[0].In);
    EXPECT_EQ(Words({0, 3, 0}), enables[1].In);
    const auto sets = RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY));
    ASSERT_EQ(3u, sets.size());
    // Each property has its own word: the bits per sample in word 4, the sample rate in word 5 and
    // the callback interval in word 8. Word 0 differs with the property set, and the words of the
    // other properties stay 0.
    EXPECT_EQ(Words({4, 0, 2, 0, 16, 0, 0, 0, 0}), sets[0].In);
    EXPECT_EQ(Words({8, 0, 2, 0, 0, 44100, 0, 0, 0}), sets[1].In);
    EXPECT_EQ(Words({1, 0, 0, 0, 0, 0, 0, 0, 80}), sets[2].In);
}

TEST_F(ApiTest, StubsChangeNothing)
{
    // A record is put in the ring first, so that a stub that cleared, consumed or added errors
    // would change what is found at the end.
    g_pErrorManager->Report(ERR_DRIVER_ERROR, 0, "kept", nullptr);
    static int nOverflowCallback = 0;
    AudSetFuncOnAudioOverflow(&nOverflowCallback);
    EXPECT_EQ(1, AudEnableReportOverflow());
    EXPECT_EQ(1, AudShowErrorCode());
    EXPECT_TRUE(m_pDriver->Requests().empty());
    const auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ("kept", records[0].szMessage);
}

// ---- The system information ----------------------------------------------------------------

TEST_F(ApiTest, SystemInfoWithTwoBoardsFillsTwoEntriesAndZeroesTheRest)
{
    ScriptSystemInfo(2, {{0x1234, {1, 2, 3, 4}, 3}, {0x5678, {0, 6, 7, 8}, 2}});
    std::array<std::uint8_t, 416> info;
    // The 416 bytes are 8 of header, four entries of 96 and 24 reserved. Since the buffer starts
    // as 0xEE and is expected to be zero outside the filled fields, the call must write all of it.
    info.fill(0xEE);
    EXPECT_NE(0, AudGetSystemInfo(reinterpret_cast<AUD_SYSTEM_INFO*>(info.data())));
    std::array<std::uint8_t, 416> expected{};
    const std::uint8_t abHead[] = {0x34, 0x12, 0, 0, 2, 0, 0, 0};
    std::memcpy(&expected[0], abHead, sizeof(abHead));
    // After the id come attributes 0, 1 and 3 and then the type, so {1, 2, 3, 4} with type 3 gives
    // 1, 2, 4, 3. Attribute 2 is not passed on.
    const std::uint8_t abEntry0[] = {0x34, 0x12, 0, 0, 1, 2, 4, 3};
    std::memcpy(&expected[8], abEntry0, sizeof(abEntry0));
    // Board 1 has attribute 0 clear: its attribute 3 and type are not passed on.
    const std::uint8_t abEntry1[] = {0x78, 0x56, 0, 0, 0, 6, 0, 0};
    std::memcpy(&expected[8 + 96], abEntry1, sizeof(abEntry1));
    EXPECT_EQ(expected, info);
    // The stored type is that of board 0, which is 3, and not the 2 of the last board read.
    EXPECT_EQ(3u, g_nLegacyBoardType.load());
}

TEST_F(ApiTest, SystemInfoWithSixBoardsFillsFourEntries)
{
    ScriptSystemInfo(6, {{1, {1, 0, 0, 0}, 1}, {2, {1, 0, 0, 0}, 1}, {3, {1, 0, 0, 0}, 1}, {4, {1, 0, 0, 0}, 1}});
    AUD_SYSTEM_INFO info;
    EXPECT_NE(0, AudGetSystemInfo(&info));
    // The count stays at the driver's 6 although the structure has room for four entries, so a
    // caller must not index Boards by the count alone.
    EXPECT_EQ(6u, info.byBoardCount);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(i + 1, info.Boards[i].dwOemId);
    }
    // The reserved bytes follow the fourth entry, so zeros here show that nothing ran on past it.
    EXPECT_EQ((std::array<std::uint8_t, 24>{}), std::to_array(info.abReserved2));
}

TEST_F(ApiTest, DeviceOemIdIsBoardZerosId)
{
    ScriptSystemInfo(1, {{0xCAFE, {1, 0, 0, 0}, 1}});
    std::uint32_t dwOemId = 0;
    EXPECT_NE(0, AudGetDeviceOemId(&dwOemId));
    EXPECT_EQ(0xCAFEu, dwOemId);
    EXPECT_NE(0, AudIsDeviceInstalled());
}

TEST_F(ApiNoDeviceTest, WithoutADeviceNothingIsInstalledAndTheOemIdIsZero)
{
    EXPECT_EQ(0, AudIsDeviceInstalled());
    std::uint32_t dwOemId = 0xDEADBEEF;
    EXPECT_EQ(0, AudGetDeviceOemId(&dwOemId));
    // A failed call still writes the id: the old value is replaced by 0 and not left in place.
    EXPECT_EQ(0u, dwOemId);
}

// ---- Error records ---------------------------------------------------------------------

TEST_F(ApiTest, ErrorCodeAfterASuccessIsTheEmptyAnswer)
{
    ExpectAccepted(AUD_CMD_SET_CAPTURE_ENABLE);
    EXPECT_NE(0, AudStartRecording(0));
    AUD_ERROR_INFO info;
    std::memset(&info, 0xEE, sizeof(info));
    // An empty ring is no failure: the call answers 1 and the code says that there are no more
    // errors. A caller has to look at dwCode, not just at the result.
    EXPECT_EQ(1, AudGetErrorCode(&info));
    EXPECT_EQ(ERR_NO_MORE_ERRORS, std::uint32_t{info.dwCode}) << "AUD_ERROR_INFO is packed: read by value";
    EXPECT_STREQ("", info.szMessage);
    EXPECT_STREQ("", info.szFunction);
}

TEST_F(ApiTest, ErrorCodeCopiesTheWholeRecordFields)
{
    ERROR_RECORD record = audcap_test::MakeRecord(0x44000902u, std::string(127, 'm'), std::string(63, 'f'));
    record.ftTime = 0x0102030405060708ull;
    record.dwReserved = 0x99887766u;
    // Texts that fill their fields without a NUL arrive cut by one character and terminated.
    record.szMessage[128] = 'X';
    record.szFunction[64] = 'Y';
    m_pDriver->QueueError(record);
    m_pDriver->Script(IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), ANSWER{false, {}, std::nullopt});
    EXPECT_EQ(0, AudStartRecording(1));

    std::array<std::uint8_t, 214> info;
    info.fill(0xEE);
    EXPECT_EQ(1, AudGetErrorCode(reinterpret_cast<AUD_ERROR_INFO*>(info.data())));
    std::array<std::uint8_t, 214> expected;
    // Bytes 4 to 7, between the code and the time, are never set below, so the test expects the
    // call to leave the caller's 0xEE there.
    expected.fill(0xEE);
    std::memcpy(&expected[0], &record.dwCode, 4);
    std::memcpy(&expected[8], &record.ftTime, 8);
    std::memcpy(&expected[16], &record.dwReserved, 4);
    // The message takes bytes 20 to 147 with its NUL at 148, and the function name takes 149 to
    // 212 with its NUL at 213, the last of the 214 bytes.
    std::memcpy(&expected[20], record.szMessage, 128);
    expected[148] = 0;
    std::memcpy(&expected[149], record.szFunction, 64);
    expected[213] = 0;
    EXPECT_EQ(expected, info);
}

TEST_F(ApiNoDeviceTest, ErrorCodeFailsWithoutADeviceAndLeavesTheStructure)
{
    AUD_ERROR_INFO info;
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(0, AudGetErrorCode(&info));
    // Unlike the empty ring, a missing device makes the call answer 0 and write nothing.
    EXPECT_EQ(0xEEEEEEEEu, std::uint32_t{info.dwCode});
}

// ---- The capture adapter -------------------------------------------------------------------

struct LEGACY_SEEN {
    int nCalls = 0;
    std::uint32_t dwChannel = 0;
    std::array<std::uint8_t, 64> Data{};
    std::uint32_t dwThird = 0xFFFFFFFF;
};
LEGACY_SEEN g_LegacySeen;

int32_t AUDCAP_CDECL LegacyCapture(uint32_t dwChannel, AUD_CAPTURE_DATA* pData, uint32_t dwThird)
{
    ++g_LegacySeen.nCalls;
    g_LegacySeen.dwChannel = dwChannel;
    std::memcpy(g_LegacySeen.Data.data(), pData, 64);
    g_LegacySeen.dwThird = dwThird;
    // Differs from the adapter's own answer of 1, so the test can tell that the callback's result
    // is handed back.
    return 5;
}

TEST_F(ApiTest, AdapterPassesOnlyBoardZerosData)
{
    g_LegacySeen = LEGACY_SEEN{};
    g_pfnLegacyOnCapture = LegacyCapture;
    static std::uint8_t abAudio[8];
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0xAB, sizeof(info));  // the form's other fields must not leak through
    info.pBuffer = abAudio;
    info.dwBytes = 8;
    info.llTimeStamp = 0x1020304050607080ll;
    info.dwStatus = CAPTURE_STATUS_RESTARTED;

    // 0x12 is board 1, channel 2, and 0x02 below is the same channel on board 0. For board 1 the
    // adapter answers 1 itself without calling the callback.
    EXPECT_EQ(1, LegacyOnCaptureAdapter(0x12, &info, nullptr)) << "board 1 is dropped";
    EXPECT_EQ(0, g_LegacySeen.nCalls);

    EXPECT_EQ(5, LegacyOnCaptureAdapter(0x02, &info, nullptr));
    ASSERT_EQ(1, g_LegacySeen.nCalls);
    EXPECT_EQ(2u, g_LegacySeen.dwChannel);
    EXPECT_EQ(0u, g_LegacySeen.dwThird);
    AUD_CAPTURE_DATA expected;
    // Clears padding too, because the comparison below covers all 64 bytes.
    std::memset(&expected, 0, sizeof(expected));
    expected.pBuffer = abAudio;
    expected.dwBytes = 8;
    expected.llTimeStamp = 0x1020304050607080ll;
    expected.dwStatus = CAPTURE_STATUS_RESTARTED;
    EXPECT_EQ(0, std::memcmp(&expected, g_LegacySeen.Data.data(), 64)) << "everything after the status is 0";

    // With no callback set, even board 0's data is answered with 1. This also leaves the global
    // clean for later tests.
    g_pfnLegacyOnCapture = nullptr;
    EXPECT_EQ(1, LegacyOnCaptureAdapter(0x02, &info, nullptr));
}

struct LEGACY_FLOW {
    std::promise<std::uint32_t> Channel;
    std::atomic<int> nCalls{0};
};
LEGACY_FLOW* g_pLegacyFlow = nullptr;

int32_t AUDCAP_CDECL LegacyFlowCapture(uint32_t dwChannel, AUD_CAPTURE_DATA*, uint32_t)
{
    // A promise can be set once and a second set_value throws, so just the first call reports its
    // channel while all calls are counted.
    if (g_pLegacyFlow->nCalls++ == 0) {
        g_pLegacyFlow->Channel.set_value(dwChannel);
    }
    return 1;
}

TEST_F(ApiTest, BoardZerosCaptureReachesTheLegacyCallbackAndOtherBoardsDoNot)
{
    // The driver holds a record of board 1, then one of board 0 channel 6.
    std::atomic<int> nFetch{0};
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [&](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        // The first fetch returns board 1, channel 5, and the second board 0, channel 6. Channel 6
        // can therefore arrive first only if board 1's record was dropped.
        const int n = nFetch++;
        const DRIVER_AUDIO_DATA record =
            MakeAudio(n == 0 ? 1 : 0, n == 0 ? 5 : 6, n < 2 ? 1 : 3, 0, nullptr, 0, n == 0 ? 1 : 0);
        return ReplyAudio(request, record, pOut, pdwReturned);
    });
    LEGACY_FLOW flow;
    // Set before AudRun, because the callback uses this pointer without checking it.
    g_pLegacyFlow = &flow;
    ASSERT_NE(0, AudSetup());
    ASSERT_NE(0, AudSetFuncOnCaptureAudio(LegacyFlowCapture));
    ASSERT_NE(0, AudRun());
    ASSERT_TRUE(m_pDriver->SignalData());
    auto channel = flow.Channel.get_future();
    // The wait has a limit, so a callback that never comes fails the test instead of hanging it.
    ASSERT_EQ(std::future_status::ready, channel.wait_for(audcap_test::GENEROUS));
    EXPECT_EQ(6u, channel.get());
    ASSERT_NE(0, AudStop());
    ASSERT_NE(0, AudEndup());
    // Counted after stopping, so that a late extra delivery would show too. One call for the two
    // records means that board 1's never reached the callback.
    EXPECT_EQ(1, flow.nCalls.load());
    // Cleared only after AudEndup, since flow is a local that the callback reaches through this
    // pointer.
    g_pLegacyFlow = nullptr;
}

}  // namespace
