// The requests the Aud3 functions send: exact bytes, sizes and buffers per function, and what
// the getters hand back from the driver's reply, also when the driver refuses.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>

#include "api/api_fixture.h"

using namespace audcap_api_test;

namespace {

// Sixteen different bytes, none of them zero: a shifted, swapped or dropped byte shows up in a
// comparison, and the data can't be mistaken for the zero fill of a read request.
const std::array<std::uint8_t, 16> EEPROM_DATA = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                  0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Builds the 18-byte block that both user EEPROM commands use: board, address, then 16 data bytes.
// With bData false the data bytes are zero, as a read request carries them; with true the block is
// either a write request or the driver's reply to a read.
std::vector<std::uint8_t> EepromBlock(std::uint8_t byBoard, std::uint8_t byAddress, bool bData)
{
    std::vector<std::uint8_t> block = {byBoard, byAddress};
    for (std::uint8_t b : EEPROM_DATA) {
        block.push_back(bData ? b : 0);
    }
    return block;
}

// One row of the request table: a call and the request it has to produce. An empty In and a
// dwOutSize of 0 stand for a null buffer, which the test checks separately from the size.
struct REQUEST_CASE {
    const char* pszName;
    std::function<int32_t()> call;
    std::uint32_t dwCommand;
    std::vector<std::uint8_t> In;  // empty: no input buffer
    std::uint32_t dwOutSize;       // 0: no output buffer
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// REQUEST_CASE. Without it a failing case would be printed as raw bytes.
void PrintTo(const REQUEST_CASE& c, std::ostream* os) { *os << c.pszName; }

// Targets for the getters in the table. They sit at namespace scope so that the lambdas below need
// no captures and the addresses stay valid until the tests run.
std::uint32_t g_dwValue = 0;
std::array<std::uint8_t, 16> g_abEeprom{};
// Must hold at least as many bytes as the first word of SYSINFO_REQUEST states, because that word
// becomes the size of the reply buffer.
std::array<std::uint8_t, 384> g_abSystemInfo{};
const AUD3_SYSINFO_REQUEST SYSINFO_REQUEST = {384, AUDC_MAGIC, 3, 0};

// A property block is nine words, 36 bytes: a selector, the first two arguments of the call, then
// one word per property. Gain (selector 2) goes into word 3, bits per sample (4) into word 4, the
// sample frequency (8) into word 5 and the callback interval (1) into word 8; the other words stay
// zero. Aud3SetGain(1, 3, 200) therefore gives 2, 1, 3, 200 and five zeros. The EEPROM calls keep
// only the low byte of board and address: 0x1FF becomes 0xFF, 0x234 becomes 0x34.
const REQUEST_CASE REQUEST_CASES[] = {
    {"SetGain", [] { return Aud3SetGain(1, 3, 200); }, AUD_CMD_SET_PROPERTY, Words({2, 1, 3, 200, 0, 0, 0, 0, 0}), 0},
    {"SetBitsPerSample", [] { return Aud3SetBitsPerSample(2, 5, 16); }, AUD_CMD_SET_PROPERTY,
     Words({4, 2, 5, 0, 16, 0, 0, 0, 0}), 0},
    {"SetSampleFreq", [] { return Aud3SetSampleFreq(3, 15, 48000); }, AUD_CMD_SET_PROPERTY,
     Words({8, 3, 15, 0, 0, 48000, 0, 0, 0}), 0},
    {"SetCallbackInterval", [] { return Aud3SetCallbackInterval(250); }, AUD_CMD_SET_PROPERTY,
     Words({1, 0, 0, 0, 0, 0, 0, 0, 250}), 0},
    {"SetCaptureEnable", [] { return Aud3SetCaptureEnable(1, 2, 1); }, AUD_CMD_SET_CAPTURE_ENABLE,
     Words({1, 2, 1}), 0},
    {"GetGain", [] { return Aud3GetGain(1, 3, &g_dwValue); }, AUD_CMD_GET_PROPERTY, Words({2, 1, 3, 0, 0, 0, 0, 0, 0}),
     36},
    {"GetBitsPerSample", [] { return Aud3GetBitsPerSample(0, 7, &g_dwValue); }, AUD_CMD_GET_PROPERTY,
     Words({4, 0, 7, 0, 0, 0, 0, 0, 0}), 36},
    {"GetSampleFreq", [] { return Aud3GetSampleFreq(2, 1, &g_dwValue); }, AUD_CMD_GET_PROPERTY,
     Words({8, 2, 1, 0, 0, 0, 0, 0, 0}), 36},
    {"WriteUserEEPROM", [] { return Aud3WriteUserEEPROM(1, 0x10, EEPROM_DATA.data()); }, AUD_CMD_WRITE_USER_EEPROM,
     EepromBlock(0x01, 0x10, true), 0},
    {"WriteUserEEPROMCutsToLowBytes", [] { return Aud3WriteUserEEPROM(0x1FF, 0x234, EEPROM_DATA.data()); },
     AUD_CMD_WRITE_USER_EEPROM, EepromBlock(0xFF, 0x34, true), 0},
    {"ReadUserEEPROM", [] { return Aud3ReadUserEEPROM(0x102, 0x20, g_abEeprom.data()); }, AUD_CMD_READ_USER_EEPROM,
     EepromBlock(0x02, 0x20, false), 18},
    {"GetSystemInfoEx", [] { return Aud3GetSystemInfoEx(&SYSINFO_REQUEST, g_abSystemInfo.data()); },
     AUD_CMD_GET_SYSTEM_INFO, Words({384, AUDC_MAGIC, 3, 0}), 384},
    {"GetSystemState", [] { return Aud3GetSystemState(&g_dwValue); }, AUD_CMD_GET_SYSTEM_STATE, {}, 4},
};

class Aud3RequestTest : public ApiTest, public ::testing::WithParamInterface<REQUEST_CASE> {};

TEST_P(Aud3RequestTest, SendsExactlyItsBlock)
{
    const REQUEST_CASE& c = GetParam();
    // The answer has to be in place before the call, since the call reaches the driver before it
    // returns. A default ANSWER must count as success here, as the next check wants a non-zero
    // result.
    m_pDriver->Script(IOCTL(c.dwCommand), ANSWER{});
    EXPECT_NE(0, c.call());
    const auto requests = RequestsFor(IOCTL(c.dwCommand));
    // An ASSERT, because the code below reads requests[0] and must not go on with an empty list.
    ASSERT_EQ(1u, requests.size()) << "one request per call";
    const REQUEST& request = requests[0];
    if (c.In.empty()) {
        EXPECT_TRUE(request.bInNull);
    } else {
        EXPECT_EQ(c.In.size(), request.dwInSize);
        EXPECT_EQ(c.In, request.In);
    }
    // The null flag and the size are compared separately, so a real pointer passed with size 0
    // fails, and so does a null pointer passed with a size.
    EXPECT_EQ(c.dwOutSize == 0, request.bOutNull);
    EXPECT_EQ(c.dwOutSize, request.dwOutSize);
    // RequestsFor filters by one command; this count covers the whole list and so catches an extra
    // request sent under another command.
    EXPECT_EQ(1u, m_pDriver->Requests().size()) << "nothing else reaches the driver";
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so a new
// row's pszName has to follow that too.
INSTANTIATE_TEST_SUITE_P(Aud3, Aud3RequestTest, ::testing::ValuesIn(REQUEST_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---- Replies ---------------------------------------------------------------------------

struct GETTER_CASE {
    const char* pszName;
    // The three getters share one signature, calling convention included, which lets one test body
    // run them through a plain function pointer.
    int32_t(AUDCAP_STDCALL* pfnGet)(uint32_t, uint32_t, uint32_t*);
    std::size_t nValueWord;  // word of the property block that holds the value
};
void PrintTo(const GETTER_CASE& c, std::ostream* os) { *os << c.pszName; }

// The words are the same ones the matching setters fill in REQUEST_CASES: 3, 4 and 5.
const GETTER_CASE GETTER_CASES[] = {
    {"Gain", Aud3GetGain, 3},
    {"BitsPerSample", Aud3GetBitsPerSample, 4},
    {"SampleFreq", Aud3GetSampleFreq, 5},
};

class Aud3GetterTest : public ApiTest, public ::testing::WithParamInterface<GETTER_CASE> {};

TEST_P(Aud3GetterTest, StoresTheValueFieldOfTheReply)
{
    std::array<std::uint32_t, 9> reply{};
    // The other eight words hold 0x55, so a getter that reads a neighbouring field returns 85
    // instead of 44100.
    reply.fill(0x55);
    reply[GetParam().nValueWord] = 44100;
    m_pDriver->Script(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{true, Bytes(reply.data(), 36), std::nullopt});
    // A preset that is neither the expected value nor zero shows whether the getter stored
    // anything.
    std::uint32_t dwValue = 0xDEADBEEF;
    EXPECT_NE(0, GetParam().pfnGet(0, 1, &dwValue));
    EXPECT_EQ(44100u, dwValue);
}

// A getter writes its output even when it fails: the preset 0xDEADBEEF has to turn into 0. A
// caller therefore can't rely on its old value surviving a refused call, and has to look at the
// return value to tell a real 0 from a failure.
TEST_P(Aud3GetterTest, StoresZeroWhenTheDriverRefusesWithoutWriting)
{
    m_pDriver->Script(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{false, {}, std::nullopt});
    std::uint32_t dwValue = 0xDEADBEEF;
    EXPECT_EQ(0, GetParam().pfnGet(0, 99, &dwValue));
    EXPECT_EQ(0u, dwValue);
}

// Each of the three rows runs through both tests above, which makes six tests.
INSTANTIATE_TEST_SUITE_P(Aud3, Aud3GetterTest, ::testing::ValuesIn(GETTER_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ApiTest, ReadUserEEPROMCopiesTheDataOfTheReplyEvenOnFailure)
{
    // The reply has the layout of the request, so the data begins at byte 2. Copying from byte 0
    // would put board and address (0, 0x20) in front and lose the last two bytes.
    std::vector<std::uint8_t> reply = EepromBlock(0, 0x20, true);
    m_pDriver->Script(IOCTL(AUD_CMD_READ_USER_EEPROM), ANSWER{true, reply, std::nullopt});
    std::array<std::uint8_t, 16> data{};
    EXPECT_NE(0, Aud3ReadUserEEPROM(0, 0x20, data.data()));
    EXPECT_EQ(EEPROM_DATA, data);

    m_pDriver->Script(IOCTL(AUD_CMD_READ_USER_EEPROM), ANSWER{false, {}, std::nullopt});
    // Stale content from an earlier use: the refused call has to replace it with zeros, not leave
    // 0x77 or the data of the first read.
    data.fill(0x77);
    EXPECT_EQ(0, Aud3ReadUserEEPROM(0, 0x20, data.data()));
    EXPECT_EQ((std::array<std::uint8_t, 16>{}), data) << "zero bytes unless the driver wrote them";
}

TEST_F(ApiTest, GetSystemInfoExPassesTheRequestedSizeAsTheReplySize)
{
    // 500 is above the 384 bytes that version 3 needs, which shows that the size comes from the
    // request and is not a constant.
    const AUD3_SYSINFO_REQUEST request = {500, AUDC_MAGIC, 3, 0};
    std::array<std::uint8_t, 500> reply{};
    ExpectAccepted(AUD_CMD_GET_SYSTEM_INFO);
    EXPECT_NE(0, Aud3GetSystemInfoEx(&request, reply.data()));
    const auto requests = RequestsFor(IOCTL(AUD_CMD_GET_SYSTEM_INFO));
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(500u, requests[0].dwOutSize);

    // Version 3 needs 384 bytes of reply: the dispatcher refuses a smaller one.
    const AUD3_SYSINFO_REQUEST shortRequest = {383, AUDC_MAGIC, 3, 0};
    EXPECT_EQ(0, Aud3GetSystemInfoEx(&shortRequest, reply.data()));
    // Still one: this is the request of the first call, and the refused one with 383 bytes added
    // none.
    EXPECT_EQ(1u, RequestsFor(IOCTL(AUD_CMD_GET_SYSTEM_INFO)).size());
}

// The reply size is read from the request structure, so a null request has to be turned down
// before that read and before the driver is asked.
TEST_F(ApiTest, GetSystemInfoExWithoutARequestIsRefusedNotRead)
{
    std::array<std::uint8_t, 384> reply{};
    EXPECT_EQ(0, Aud3GetSystemInfoEx(nullptr, reply.data()));
    EXPECT_TRUE(RequestsFor(IOCTL(AUD_CMD_GET_SYSTEM_INFO)).empty());
}

// The refusal is silent: 0 comes back and no error record is left. Aud5SetCallback differs here,
// as it reports a message for the same type 0.
TEST_F(ApiTest, SetOnCallBacksWithAnotherTypeIsRefusedWithoutARecord)
{
    EXPECT_EQ(0, Aud3SetOnCallBacks(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(PopAllErrors().empty());
}

// Calls the function before setup, after setup and while running. It returns exactly 1 for 0x1234
// as well as for 0.
TEST_F(ApiTest, ReleaseAudioSucceedsInAnyStateAndSendsNothing)
{
    EXPECT_EQ(1, Aud3ReleaseAudio(0x1234));
    ASSERT_NE(0, Aud3Setup());
    EXPECT_EQ(1, Aud3ReleaseAudio(0));
    ASSERT_NE(0, Aud3Run());
    // Setup and run may have sent requests of their own; clearing the list makes the check below
    // speak only for the release that follows.
    m_pDriver->ClearRequests();
    EXPECT_EQ(1, Aud3ReleaseAudio(0));
    EXPECT_TRUE(m_pDriver->Requests().empty());
}

TEST_F(ApiTest, QueryWaitAudioCollectsARecordOfTheEventMethod)
{
    // The handler answers a data request with a record for board 2, channel 5, state 1 and 32
    // bytes; state 1 has to come out as CAPTURE_STATUS_NORMAL.
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        return ReplyAudio(request, MakeAudio(2, 5, 1, 32), pOut, pdwReturned);
    });
    ASSERT_NE(0, Aud3Setup());
    // The method can be set only between setup and run: in RUN the call is refused with a state
    // message.
    ASSERT_EQ(1, Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT));
    ASSERT_NE(0, Aud3Run());
    ASSERT_TRUE(m_pDriver->SignalData());
    AUDIO_CAPTURE_INFO info;
    // A fill that matches none of the expected values, so a field the call leaves out can't pass
    // by chance.
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(1, Aud3QueryWaitAudio(&info));
    EXPECT_EQ(2u, info.dwBoard);
    EXPECT_EQ(5u, info.dwChannel);
    EXPECT_EQ(32u, info.dwBytes);
    EXPECT_EQ(CAPTURE_STATUS_NORMAL, info.dwStatus);
}

TEST_F(ApiTest, QueryWaitAudioWithNoDataReturnsAZeroedRecord)
{
    ASSERT_NE(0, Aud3Setup());
    ASSERT_EQ(1, Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT));
    ASSERT_NE(0, Aud3Run());
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0xEE, sizeof(info));
    // Nothing has been signalled and no handler is set, so the call returns 0. It still overwrites
    // the 0xEE fill, and the byte comparison below wants zeros throughout.
    EXPECT_EQ(0, Aud3QueryWaitAudio(&info));
    const AUDIO_CAPTURE_INFO zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof(info)));
}

}  // namespace
