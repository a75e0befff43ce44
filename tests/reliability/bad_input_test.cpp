// Hostile input to every exported function it applies to: null and unreadable pointers, boards,
// channels and values out of range, unknown codes, calls in the wrong state. Each must fail
// with result 0 and leave a record that names the problem (or, where the function is
// documented to refuse silently, fail without one); none may crash or hang.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "errors/error_report.h"
#include "module/globals.h"

namespace {

// Runs a table of deliberately wrong library calls through one parameterised test. The table is
// built once, its indices become the test parameters, and the test body looks the entry up again
// by index. For each case the body ends any session, sets up a new one if the entry asks for it,
// empties the error manager, makes the call and reads back one error record. The cases share the
// library's global device and error manager and one virtual card, so the order of ending, clearing
// and calling keeps them independent of each other.
enum STATE { IN_NONE, IN_SETUP };
// WITH_RECORD demands a code other than ERR_NO_MORE_ERRORS whose severity is not success;
// WITHOUT_RECORD demands exactly ERR_NO_MORE_ERRORS, so a record appearing there is a failure too.
enum RECORD { WITH_RECORD, WITHOUT_RECORD };

// The exported functions have different signatures, so the arguments are bound inside the closure
// and the test sees one uniform call. Entries are aggregate-initialised, which makes the field
// order part of the table's format.
struct BAD_CALL {
    const char* pszCall;
    STATE eState;
    RECORD eRecord;
    // Runs long after BadCalls has returned, so a closure may refer only to statics, constants,
    // its own locals or values it captured by copy.
    std::function<int32_t()> Call;
};

// An address no caller owns: the probed functions must refuse it rather than touch it.
void* const UNMAPPED = reinterpret_cast<void*>(static_cast<std::uintptr_t>(16));

// An entry's position becomes its test parameter and the prefix of its test name, so inserting one
// in the middle renumbers those after it.
std::vector<BAD_CALL> BadCalls()
{
    // Static because the closures outlive this function; a lambda can also name a static without
    // capturing it.
    static std::uint8_t abBlock[16];
    static std::uint32_t dwWord;
    static AUD5_BOARD_INFO boardInfo;
    // A single item, passed with a count of 0xFFFFFFFF: a callee that walked the count would run
    // off the end of this object.
    static AUD5_AUDIO_COMMAND oneCommand;
    static AUD5_EVENT_DATA eventData;
    // An automatic variable, so the closures that use it capture by copy with [=]; capturing by
    // reference would leave them pointing into a finished call. Its version is filled in so that
    // those cases turn on another argument.
    AUD5_BOARD_INFO_DESC goodDesc{};
    goodDesc.dwVersion = 1;
    return {
        // The command entry.
        {"Aud3Control(unknown code)", IN_NONE, WITH_RECORD, [] { return Aud3Control(0xFFFFFFFFu, nullptr, 0, nullptr, 0, nullptr); }},
        {"Aud3Control(GET_PROPERTY, short reply)", IN_NONE, WITH_RECORD, [] {
             // One buffer serves as request and reply. The request is passed at its full size,
             // leaving the reply length of 35 as the argument under test.
             AUD3_PROPERTY property{};
             return Aud3Control(AUD_CMD_GET_PROPERTY, &property, sizeof(property), &property, 35, nullptr);
         }},
        {"Aud3Control(DIRECT, null request)", IN_NONE, WITH_RECORD, [] { return Aud3Control(AUD_CMD_DIRECT, nullptr, 20, nullptr, 0, nullptr); }},
        {"Aud3Control(QUERY_WAIT_AUDIO, null reply)", IN_SETUP, WITH_RECORD, [] {
             // The reply length of 64 is given with a null pointer, so a check of the length alone
             // would not be enough to refuse the call.
             const AUD3_WAIT_REQUEST request = {0};
             return Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), nullptr, 64, nullptr);
         }},
        // Aud3 functions.
        {"Aud3GetErrorCode(null)", IN_NONE, WITH_RECORD, [] { return Aud3GetErrorCode(nullptr); }},
        {"Aud3GetSystemState(null)", IN_NONE, WITH_RECORD, [] { return Aud3GetSystemState(nullptr); }},
        {"Aud3GetGain(null)", IN_NONE, WITH_RECORD, [] { return Aud3GetGain(0, 0, nullptr); }},
        {"Aud3GetBitsPerSample(null)", IN_NONE, WITH_RECORD, [] { return Aud3GetBitsPerSample(0, 0, nullptr); }},
        {"Aud3GetSampleFreq(null)", IN_NONE, WITH_RECORD, [] { return Aud3GetSampleFreq(0, 0, nullptr); }},
        {"Aud3ReadUserEEPROM(null)", IN_NONE, WITH_RECORD, [] { return Aud3ReadUserEEPROM(0, 0, nullptr); }},
        {"Aud3WriteUserEEPROM(null)", IN_NONE, WITH_RECORD, [] { return Aud3WriteUserEEPROM(0, 0, nullptr); }},
        {"Aud3ReadUserEEPROM(past the end)", IN_NONE, WITH_RECORD, [] { return Aud3ReadUserEEPROM(0, 250, abBlock); }},
        {"Aud3ReadUserEEPROM(board 9)", IN_NONE, WITH_RECORD, [] { return Aud3ReadUserEEPROM(9, 0, abBlock); }},
        {"Aud3SetGain(board 9)", IN_NONE, WITH_RECORD, [] { return Aud3SetGain(9, 0, 1); }},
        {"Aud3SetGain(channel 99)", IN_NONE, WITH_RECORD, [] { return Aud3SetGain(0, 99, 1); }},
        {"Aud3SetGain(1000)", IN_NONE, WITH_RECORD, [] { return Aud3SetGain(0, 0, 1000); }},
        {"Aud3SetSampleFreq(12345)", IN_NONE, WITH_RECORD, [] { return Aud3SetSampleFreq(0, 0, 12345); }},
        {"Aud3SetBitsPerSample(7)", IN_NONE, WITH_RECORD, [] { return Aud3SetBitsPerSample(0, 0, 7); }},
        {"Aud3SetCallbackInterval(0)", IN_NONE, WITH_RECORD, [] { return Aud3SetCallbackInterval(0); }},
        {"Aud3SetCallbackInterval(max)", IN_NONE, WITH_RECORD, [] { return Aud3SetCallbackInterval(0xFFFFFFFFu); }},
        {"Aud3SetCaptureEnable(enable 5)", IN_SETUP, WITH_RECORD, [] { return Aud3SetCaptureEnable(0, 0, 5); }},
        {"Aud3SetCaptureEnable(channel 16)", IN_SETUP, WITH_RECORD, [] { return Aud3SetCaptureEnable(0, 16, 1); }},
        {"Aud3SetCaptureMethod(before set-up)", IN_NONE, WITH_RECORD, [] { return Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT); }},
        {"Aud3QueryWaitAudio(null)", IN_SETUP, WITH_RECORD, [] { return Aud3QueryWaitAudio(nullptr); }},
        {"Aud3SetOnCallBacks(type 99)", IN_SETUP, WITHOUT_RECORD, [] { return Aud3SetOnCallBacks(99, nullptr, nullptr, nullptr, nullptr); }},
        // Aud5 functions.
        {"Aud5GetLastErrorCode(null)", IN_NONE, WITH_RECORD, [] { return Aud5GetLastErrorCode(nullptr); }},
        {"Aud5GetLastErrorCode(unmapped)", IN_NONE, WITH_RECORD, [] { return Aud5GetLastErrorCode(static_cast<AUD5_ERROR_INFO*>(UNMAPPED)); }},
        {"Aud5QueryInfo", IN_NONE, WITH_RECORD, [] { return Aud5QueryInfo(0, 0, 0); }},
        {"Aud5GetSystemInfo(null)", IN_NONE, WITH_RECORD, [] { return Aud5GetSystemInfo(nullptr); }},
        {"Aud5GetSystemInfo(unmapped)", IN_NONE, WITH_RECORD, [] { return Aud5GetSystemInfo(static_cast<AUD5_SYSTEM_INFO*>(UNMAPPED)); }},
        {"Aud5GetBoardInfo(null desc)", IN_NONE, WITH_RECORD, [] { return Aud5GetBoardInfo(0, nullptr, &boardInfo); }},
        {"Aud5GetBoardInfo(null info)", IN_NONE, WITH_RECORD, [=] { return Aud5GetBoardInfo(0, &goodDesc, nullptr); }},
        {"Aud5GetBoardInfo(unmapped info)", IN_NONE, WITH_RECORD, [=] { return Aud5GetBoardInfo(0, &goodDesc, static_cast<AUD5_BOARD_INFO*>(UNMAPPED)); }},
        {"Aud5GetBoardInfo(version 7)", IN_NONE, WITH_RECORD, [] {
             // Both pointers are good here, so the version is what has to cause the refusal.
             AUD5_BOARD_INFO_DESC desc{};
             desc.dwVersion = 7;
             return Aud5GetBoardInfo(0, &desc, &boardInfo);
         }},
        {"Aud5GetBoardInfo(board 99)", IN_NONE, WITHOUT_RECORD, [=] { return Aud5GetBoardInfo(99, &goodDesc, &boardInfo); }},
        {"Aud5SetCaptureMethod(type 99)", IN_SETUP, WITH_RECORD, [] { return Aud5SetCaptureMethod(99, CAPTURE_METHOD_EVENT); }},
        {"Aud5SetCaptureMethod(method 1)", IN_SETUP, WITH_RECORD, [] { return Aud5SetCaptureMethod(CMN5_CAPTURE_CALLBACK_ONCAPTURE, 1); }},
        {"Aud5SetCallback(type 99)", IN_SETUP, WITH_RECORD, [] { return Aud5SetCallback(99, nullptr, nullptr, nullptr, nullptr); }},
        {"Aud5GetEventHandle(before set-up)", IN_NONE, WITH_RECORD, [] { return Aud5GetEventHandle(0, &dwWord); }},
        {"Aud5GetEventHandle(type 99)", IN_SETUP, WITH_RECORD, [] { return Aud5GetEventHandle(99, &dwWord); }},
        {"Aud5GetEventHandle(null)", IN_SETUP, WITH_RECORD, [] { return Aud5GetEventHandle(0, nullptr); }},
        {"Aud5GetEventData(not running)", IN_SETUP, WITH_RECORD, [] { return Aud5GetEventData(0, &eventData); }},
        {"Aud5SetEventHandle", IN_SETUP, WITH_RECORD, [] { return Aud5SetEventHandle(0, 0); }},
        {"Aud5SetAudioProperty(command 0xDEAD)", IN_NONE, WITH_RECORD, [] { return Aud5SetAudioProperty(0, 0, 0xDEADu, 1, 0, 0, 0); }},
        {"Aud5GetAudioProperty(null value)", IN_NONE, WITH_RECORD, [] { return Aud5GetAudioProperty(0, 0, AUD5_PROPERTY_SAMPLE_FREQ, nullptr, 0, 0, 0); }},
        {"Aud5SetAudioAdjust(command 0xDEAD)", IN_NONE, WITH_RECORD, [] { return Aud5SetAudioAdjust(0, 0, 0xDEADu, 1, 0, 0, 0); }},
        {"Aud5GetMultiAudioProperties(null)", IN_NONE, WITH_RECORD, [] { return Aud5GetMultiAudioProperties(5, nullptr); }},
        {"Aud5SetMultiAudioProperties(count past the items)", IN_NONE, WITH_RECORD, [] { return Aud5SetMultiAudioProperties(0xFFFFFFFFu, &oneCommand); }},
        {"Aud5GetMultiAudioAdjusts(unmapped)", IN_NONE, WITH_RECORD, [] { return Aud5GetMultiAudioAdjusts(2, static_cast<AUD5_AUDIO_COMMAND*>(UNMAPPED)); }},
        {"Aud5GetNotificationPeriod(null)", IN_NONE, WITH_RECORD, [] { return Aud5GetNotificationPeriod(0, nullptr); }},
        {"Aud5ReadUserEEPROM(null)", IN_NONE, WITH_RECORD, [] { return Aud5ReadUserEEPROM(0, 0, nullptr); }},
        {"Aud5WriteUserEEPROM(board 9)", IN_NONE, WITH_RECORD, [] { return Aud5WriteUserEEPROM(9, 0, abBlock); }},
        // Legacy functions.
        {"AudGetErrorCode(null)", IN_NONE, WITH_RECORD, [] { return AudGetErrorCode(nullptr); }},
        {"AudGetSystemInfo(null)", IN_NONE, WITH_RECORD, [] { return AudGetSystemInfo(nullptr); }},
        {"AudGetDeviceOemId(null)", IN_NONE, WITH_RECORD, [] { return AudGetDeviceOemId(nullptr); }},
        {"AudSetGain(channel 99)", IN_NONE, WITH_RECORD, [] { return AudSetGain(99, 1); }},
        {"AudSetSampleRate(1)", IN_NONE, WITH_RECORD, [] { return AudSetSampleRate(0, 1); }},
        {"AudSetBitsPerSample(3)", IN_NONE, WITH_RECORD, [] { return AudSetBitsPerSample(0, 3); }},
        {"AudStartRecording(channel 99)", IN_SETUP, WITH_RECORD, [] { return AudStartRecording(99); }},
        {"AudSetCallbackInterval(0)", IN_NONE, WITH_RECORD, [] { return AudSetCallbackInterval(0); }},
    };
}

// Builds the table on first use, so it does not matter whether Indices, CaseName or a test body
// asks first. The vector is never changed afterwards, which keeps references to its elements
// valid.
const std::vector<BAD_CALL>& AllBadCalls()
{
    static const std::vector<BAD_CALL> calls = BadCalls();
    return calls;
}

// The parameter is an index rather than a BAD_CALL, so GoogleTest copies and prints a plain number
// instead of an object holding a std::function.
class BadInputTest : public ::testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(audcap::InstallVirtualCard({}, AUD_DEVICE_NAME)); }
    static void TearDownTestSuite() { audcap::UninstallVirtualCard(AUD_DEVICE_NAME); }
    void TearDown() override
    {
        // The device is closed separately because an error fetch after an end-up can open it
        // again. Clearing comes last so that records left by the first two steps do not reach the
        // next case.
        Aud3Endup();
        g_DvrAud.CloseDevice();
        g_pErrorManager->Clear();
    }
};

TEST_P(BadInputTest, FailsWithARecordAndNothingBreaks)
{
    const BAD_CALL& bad = AllBadCalls()[GetParam()];
    // Makes IN_NONE true whatever ran before; the result is ignored because there may be no
    // session to end.
    Aud3Endup();
    if (bad.eState == IN_SETUP) {
        // Fatal on failure: without the session, the call could be refused for its state rather
        // than for its bad argument.
        ASSERT_TRUE(Aud3Setup());
    }
    // Must follow the set-up and directly precede the call, or an older record could pass for the
    // one the call should leave.
    g_pErrorManager->Clear();
    // Not fatal, so the record and the library's health are still checked after a wrong result.
    EXPECT_EQ(bad.Call(), 0);
    ERROR_RECORD record;
    std::memset(&record, 0, sizeof(record));
    // The fetch has to succeed even when nothing is queued; an empty queue is reported through the
    // code ERR_NO_MORE_ERRORS, not through a result of 0.
    ASSERT_TRUE(Aud3GetErrorCode(&record));
    const std::uint32_t dwCode = record.dwCode;
    if (bad.eRecord == WITH_RECORD) {
        EXPECT_NE(dwCode, ERR_NO_MORE_ERRORS) << "refused without saying why";
        // The severity sits in the top three bits of the code: 0x40000700 >> 29 gives 2.
        EXPECT_NE((dwCode >> 29) & 7u, ERR_SEVERITY_SUCCESS) << "reported as a success";
    } else {
        EXPECT_EQ(dwCode, ERR_NO_MORE_ERRORS);
    }
    // Whatever was refused, the library still works.
    std::uint32_t dwState = 0xFFFFFFFFu;
    // The state starts at 0xFFFFFFFF, so a call that reports success without writing it fails the
    // range check below.
    EXPECT_TRUE(Aud3GetSystemState(&dwState));
    EXPECT_LE(dwState, 2u);
}

// Gives 0 to size - 1, derived from the table itself, so a new entry gets its test without a
// second list to maintain.
std::vector<std::size_t> Indices()
{
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < AllBadCalls().size(); ++i) {
        indices.push_back(i);
    }
    return indices;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. Replacing the other characters could make two names equal, which the index prefix
// prevents: entry 0, "Aud3Control(unknown code)", becomes "0_Aud3Control_unknown_code_".
std::string CaseName(const ::testing::TestParamInfo<std::size_t>& info)
{
    std::string name;
    for (const char* p = AllBadCalls()[info.param].pszCall; *p != '\0'; ++p) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Calls, BadInputTest, ::testing::ValuesIn(Indices()), CaseName);

}  // namespace
