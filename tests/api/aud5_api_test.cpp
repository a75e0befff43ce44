// The Aud5 functions: pointer and version checks against hostile buffers, the board-type
// mapping, their refusals and messages, the multi calls, the notification period, error
// records and the event-style collection.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>

#include "api/api_fixture.h"
#include "api/guard_pages.h"

using namespace audcap_api_test;

namespace {

// ---- Pointer checks --------------------------------------------------------------------

enum class EBuffer { Null, Unmapped, ReadOnly, Short };

// One hostile buffer for one pointer argument. nSize matters for the Short cases, which offer one
// byte less than that, and pszMessage names the parameter the function has to complain about.
struct POINTER_CASE {
    const char* pszName;
    EBuffer eBuffer;
    // Calls the function with the hostile buffer p in the place under test.
    std::function<int32_t(void* p)> call;
    std::size_t nSize;  // bytes the function needs at p
    const char* pszMessage;
};
void PrintTo(const POINTER_CASE& c, std::ostream* os) { *os << c.pszName; }

AUD5_BOARD_INFO g_BoardInfo;
// The second word is the version of the description: 1 is accepted, and a description with 2 is
// refused further down.
const AUD5_BOARD_INFO_DESC BOARD_DESC = {0, 1, {0, 0}};

// These helpers put the hostile pointer into a single argument and keep the others valid, so a
// refusal can be caused only by p. Both board helpers call the same function, once with a bad
// description and once with a bad result structure.
const auto SYSTEM_INFO = [](void* p) { return Aud5GetSystemInfo(static_cast<AUD5_SYSTEM_INFO*>(p)); };
const auto BOARD_DESC_AT = [](void* p) {
    return Aud5GetBoardInfo(0, static_cast<const AUD5_BOARD_INFO_DESC*>(p), &g_BoardInfo);
};
const auto BOARD_INFO_AT = [](void* p) { return Aud5GetBoardInfo(0, &BOARD_DESC, static_cast<AUD5_BOARD_INFO*>(p)); };
// Two items of 32 bytes each, which is where the 64 in the table comes from.
const auto MULTI_GET = [](void* p) { return Aud5GetMultiAudioProperties(2, static_cast<AUD5_AUDIO_COMMAND*>(p)); };
const auto MULTI_SET = [](void* p) { return Aud5SetMultiAudioAdjusts(2, static_cast<AUD5_AUDIO_COMMAND*>(p)); };

// The sizes are those of the structures: 32 bytes of system information, 16 of board description,
// 64 of board information and two command items of 32. There is no read-only row for the
// description, because the function only reads it; a separate test below wants that case accepted.
const POINTER_CASE POINTER_CASES[] = {
    {"SystemInfoNull", EBuffer::Null, SYSTEM_INFO, 32, "pInfo is Invalid memory pointer"},
    {"SystemInfoUnmapped", EBuffer::Unmapped, SYSTEM_INFO, 32, "pInfo is Invalid memory pointer"},
    {"SystemInfoReadOnly", EBuffer::ReadOnly, SYSTEM_INFO, 32, "pInfo is Invalid memory pointer"},
    {"SystemInfoShort", EBuffer::Short, SYSTEM_INFO, 32, "pInfo is Invalid memory pointer"},
    {"BoardDescNull", EBuffer::Null, BOARD_DESC_AT, 16, "pDesc is Invalid memory pointer"},
    {"BoardDescUnmapped", EBuffer::Unmapped, BOARD_DESC_AT, 16, "pDesc is Invalid memory pointer"},
    {"BoardDescShort", EBuffer::Short, BOARD_DESC_AT, 16, "pDesc is Invalid memory pointer"},
    {"BoardInfoNull", EBuffer::Null, BOARD_INFO_AT, 64, "pInfo is Invalid memory pointer"},
    {"BoardInfoUnmapped", EBuffer::Unmapped, BOARD_INFO_AT, 64, "pInfo is Invalid memory pointer"},
    {"BoardInfoReadOnly", EBuffer::ReadOnly, BOARD_INFO_AT, 64, "pInfo is Invalid memory pointer"},
    {"BoardInfoShort", EBuffer::Short, BOARD_INFO_AT, 64, "pInfo is Invalid memory pointer"},
    {"MultiGetNull", EBuffer::Null, MULTI_GET, 64, "pCmds is Invalid memory pointer"},
    {"MultiGetUnmapped", EBuffer::Unmapped, MULTI_GET, 64, "pCmds is Invalid memory pointer"},
    {"MultiGetShort", EBuffer::Short, MULTI_GET, 64, "pCmds is Invalid memory pointer"},
    // The multi calls write each item's result: read-only items are refused too.
    {"MultiGetReadOnly", EBuffer::ReadOnly, MULTI_GET, 64, "pCmds is Invalid memory pointer"},
    {"MultiSetReadOnly", EBuffer::ReadOnly, MULTI_SET, 64, "pCmds is Invalid memory pointer"},
    {"MultiSetShort", EBuffer::Short, MULTI_SET, 64, "pCmds is Invalid memory pointer"},
};

class Aud5PointerTest : public ApiTest, public ::testing::WithParamInterface<POINTER_CASE> {};

// The check has to come before anything else a function does: no byte of the pages changes, no
// request goes out, and exactly one error record names the bad parameter.
TEST_P(Aud5PointerTest, RefusesTheBufferWritesNothingAndAsksNoDriver)
{
    const POINTER_CASE& c = GetParam();
    CGuardPages pages;
    ASSERT_TRUE(pages.Valid());
    // Gives the driver a usable answer with one board. Board index 0 is then valid, and a function
    // that skipped its pointer check would get as far as a reply.
    ScriptSystemInfo(1, {{0x10, {1, 2, 3, 4}, 1}});
    void* p = nullptr;
    switch (c.eBuffer) {
    case EBuffer::Null: break;
    case EBuffer::Unmapped: p = pages.Unmapped(); break;
    case EBuffer::ReadOnly:
        // The page is protected before the call and its ordinary address is handed over, so the
        // memory can be read and only a check for write access can refuse it.
        pages.MakeReadOnly();
        p = pages.Writable();
        break;
    // One byte short, for example 31 of the 32 bytes of system information. Only the last byte is
    // out of reach, so a check of the first byte alone would let the buffer through.
    case EBuffer::Short: p = pages.Short(c.nSize - 1); break;
    }
    EXPECT_EQ(0, c.call(p));
    // Done for every case, also those that never protected the page, so the check of the content
    // runs under the same conditions for them all.
    pages.MakeWritable();
    EXPECT_TRUE(pages.Untouched());
    // The system information request belongs to the two information functions; the two property
    // requests belong to the multi calls.
    EXPECT_TRUE(RequestsFor(IOCTL(AUD_CMD_GET_SYSTEM_INFO)).empty());
    EXPECT_TRUE(RequestsFor(IOCTL(AUD_CMD_GET_PROPERTY)).empty());
    EXPECT_TRUE(RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY)).empty());
    const auto records = PopAllErrors();
    // Exactly one record: the refusal is reported once, and nothing further adds to it.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_INVALID_POINTER), CodeOf(records[0]));
    EXPECT_STREQ(c.pszMessage, records[0].szMessage);
}

INSTANTIATE_TEST_SUITE_P(Aud5, Aud5PointerTest, ::testing::ValuesIn(POINTER_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The description is input only, so the function may ask for read access and no more. With a check
// for write access, constant data in a read-only section would be refused.
TEST_F(ApiTest, BoardDescriptionInReadOnlyMemoryIsAccepted)
{
    CGuardPages pages;
    ASSERT_TRUE(pages.Valid());
    // The copy has to be made before the page is protected.
    std::memcpy(pages.Writable(), &BOARD_DESC, sizeof(BOARD_DESC));
    pages.MakeReadOnly();
    ScriptSystemInfo(1, {{0x10, {1, 2, 3, 4}, 1}});
    AUD5_BOARD_INFO info;
    EXPECT_EQ(1, Aud5GetBoardInfo(0, static_cast<const AUD5_BOARD_INFO_DESC*>(pages.Writable()), &info));
    pages.MakeWritable();
}

// The counterpart of the Short cases: a buffer that ends right at the inaccessible page is big
// enough. It fails if a check asks for even one byte more than the structure, or if a function
// writes past its end.
TEST_F(ApiTest, ExactlySizedBuffersBeforeAnInaccessiblePageAreAccepted)
{
    CGuardPages pages;
    ASSERT_TRUE(pages.Valid());
    ScriptSystemInfo(3, {{0x10, {1, 2, 3, 4}, 1}}, 0x11, 0x22);
    auto* pInfo = static_cast<AUD5_SYSTEM_INFO*>(pages.Short(sizeof(AUD5_SYSTEM_INFO)));
    EXPECT_EQ(1, Aud5GetSystemInfo(pInfo));
    EXPECT_EQ(3u, pInfo->dwBoardCount);
    auto* pCmds = static_cast<AUD5_AUDIO_COMMAND*>(pages.Short(2 * sizeof(AUD5_AUDIO_COMMAND)));
    // Leaves board, channel and result of both items at 0, so a dwResult of 1 afterwards must have
    // been written by the call.
    std::memset(pCmds, 0, 2 * sizeof(AUD5_AUDIO_COMMAND));
    pCmds[0].dwCommand = AUD5_PROPERTY_SAMPLE_FREQ;
    pCmds[1].dwCommand = AUD5_PROPERTY_BITS_PER_SAMPLE;
    // One accepted answer for each of the two items.
    ExpectAccepted(AUD_CMD_GET_PROPERTY, 2);
    EXPECT_EQ(1, Aud5GetMultiAudioProperties(2, pCmds));
    EXPECT_EQ(1u, pCmds[0].dwResult);
    EXPECT_EQ(1u, pCmds[1].dwResult);
}

// Zero items need zero bytes, so the pointer isn't looked at and even null is fine. The result is
// 1 and the driver is not asked.
TEST_F(ApiTest, MultiCallWithNoItemsSucceedsWhateverThePointer)
{
    EXPECT_EQ(1, Aud5SetMultiAudioProperties(0, nullptr));
    EXPECT_EQ(1, Aud5GetMultiAudioAdjusts(0, nullptr));
    EXPECT_TRUE(m_pDriver->Requests().empty());
}

TEST_F(ApiTest, MultiCallWithACountThatOverflowsTheSizeIsRefused)
{
    AUD5_AUDIO_COMMAND item{};
    // With 32 bytes per item this count would wrap to 0xFFFFFFE0 in 32 bits, far more than the
    // single item that is there.
    EXPECT_EQ(0, Aud5GetMultiAudioProperties(0xFFFFFFFFu, &item));
    // The sharper case: 0x08000000 times 32 is exactly 2 to the power of 32, which wraps to 0. A
    // size worked out in 32 bits would look like an empty buffer and pass the pointer check.
    EXPECT_EQ(0, Aud5SetMultiAudioProperties(0x08000000u, &item));
    EXPECT_TRUE(m_pDriver->Requests().empty());
}

// ---- System and board information --------------------------------------------------------

TEST_F(ApiTest, SystemInfoSwapsTheTwoValuesAndWritesNothingElse)
{
    // The driver's two values are 0x1111 and 0x2222 in that order, and the structure has to show
    // them in reverse behind the board count.
    ScriptSystemInfo(2, {}, 0x1111, 0x2222);
    // The structure is viewed as eight plain words, 32 bytes, so the test can also see the words
    // the function has to leave alone.
    std::array<std::uint32_t, 8> info;
    info.fill(0xABABABAB);
    EXPECT_EQ(1, Aud5GetSystemInfo(reinterpret_cast<AUD5_SYSTEM_INFO*>(info.data())));
    EXPECT_EQ((std::array<std::uint32_t, 8>{2, 0x2222, 0x1111, 0xABABABAB, 0xABABABAB, 0xABABABAB, 0xABABABAB,
                                            0xABABABAB}),
              info);
    const auto requests = RequestsFor(IOCTL(AUD_CMD_GET_SYSTEM_INFO));
    ASSERT_EQ(1u, requests.size());
    // The request asks for version 3 with a reply of 384 bytes, the least that version accepts,
    // and the output buffer has the same size.
    EXPECT_EQ(Words({384, AUDC_MAGIC, 3, 0}), requests[0].In);
    EXPECT_EQ(384u, requests[0].dwOutSize);
}

// On a refusal the caller's structure keeps its content. The Aud3 getters behave differently: they
// store 0 when the driver refuses.
TEST_F(ApiTest, SystemInfoThatTheDriverRefusesLeavesTheStructure)
{
    m_pDriver->SetDefault(IOCTL(AUD_CMD_GET_SYSTEM_INFO), ANSWER{false, {}, std::nullopt});
    std::array<std::uint32_t, 8> info;
    info.fill(0xABABABAB);
    EXPECT_EQ(0, Aud5GetSystemInfo(reinterpret_cast<AUD5_SYSTEM_INFO*>(info.data())));
    EXPECT_EQ(0xABABABABu, info[0]);
}

struct BOARD_TYPE_CASE {
    std::uint8_t byBoardType;
    std::uint32_t dwTypeCode1;
    std::uint32_t dwTypeCode2;
};

class BoardTypeTest : public ApiTest, public ::testing::WithParamInterface<BOARD_TYPE_CASE> {};

TEST_P(BoardTypeTest, MapsTheBoardTypeToTheTwoTypeCodes)
{
    const BOARD_TYPE_CASE& c = GetParam();
    // Two boards with different data, and the test asks for index 1, so values taken from the
    // first board would show. The attribute bytes are above 0x7F: widened with a sign, 0xF3 would
    // become 0xFFFFFFF3.
    ScriptSystemInfo(2, {{0x100, {9, 8, 7, 6}, 0}, {0x201, {0xF1, 0xF2, 0xF3, 0xF4}, c.byBoardType}});
    std::array<std::uint32_t, 16> info;
    info.fill(0xABABABAB);
    EXPECT_EQ(1, Aud5GetBoardInfo(1, &BOARD_DESC, reinterpret_cast<AUD5_BOARD_INFO*>(info.data())));
    EXPECT_EQ(1u, info[0]);
    EXPECT_EQ(0x201u, info[1]);
    EXPECT_EQ(0xF3u, info[2]) << "dwAttr2: attribute byte 2, widened without sign";
    EXPECT_EQ(0xF2u, info[3]) << "dwAttr1: attribute byte 1";
    EXPECT_EQ(c.dwTypeCode1, info[4]);
    EXPECT_EQ(c.dwTypeCode2, info[5]);
    // Words 6 to 15 keep their fill. The function writes only the first six words, so a caller
    // that needs the rest to be zero has to clear the structure itself.
    for (std::size_t i = 6; i < info.size(); ++i) {
        EXPECT_EQ(0xABABABABu, info[i]) << "word " << i << " is not written";
    }
}

// 0xABABABAB is the test's own fill and means that the field is not written: types 5 and 7 have no
// mapping. Type 3 does have one, and its zeros are really stored.
const BOARD_TYPE_CASE BOARD_TYPE_CASES[] = {
    {0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 0}, {4, 2, 2}, {5, 0xABABABAB, 0xABABABAB}, {7, 0xABABABAB, 0xABABABAB},
};

// std::to_string takes the byte as a number, so the name is Type4 and not a control character.
// Each board type may appear only once in the table, as GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Aud5, BoardTypeTest, ::testing::ValuesIn(BOARD_TYPE_CASES),
                         [](const auto& info) { return "Type" + std::to_string(info.param.byBoardType); });

TEST_F(ApiTest, BoardInfoBeyondTheBoardsFailsWithoutAReportAndLeavesTheStructure)
{
    struct INDEX_CASE {
        std::uint32_t dwBoardCount;
        std::uint32_t dwIndex;
    };
    // The rows are: an index equal to the count; index 4, refused although six boards are
    // reported, so the count isn't the only limit; an index that would be -1 in a signed
    // comparison; and index 0 when there are no boards at all.
    for (INDEX_CASE c : {INDEX_CASE{2, 2}, INDEX_CASE{6, 4}, INDEX_CASE{6, 0xFFFFFFFF}, INDEX_CASE{0, 0}}) {
        // Names the index of the row in a failure message, since the four rows share these checks.
        SCOPED_TRACE(c.dwIndex);
        ScriptSystemInfo(c.dwBoardCount, {{1, {1, 0, 0, 0}, 1}, {2, {1, 0, 0, 0}, 1}});
        std::array<std::uint32_t, 16> info;
        info.fill(0xABABABAB);
        EXPECT_EQ(0, Aud5GetBoardInfo(c.dwIndex, &BOARD_DESC, reinterpret_cast<AUD5_BOARD_INFO*>(info.data())));
        EXPECT_EQ(0xABABABABu, info[0]);
        // No record explains this failure, so a caller has only the return value to go by.
        EXPECT_TRUE(PopAllErrors().empty());
    }
}

TEST_F(ApiTest, BoardInfoOfAnotherVersionIsRefusedWithoutAskingTheDriver)
{
    // Only the version differs from BOARD_DESC. The pointers are valid, so the version check alone
    // can refuse the call.
    const AUD5_BOARD_INFO_DESC desc = {0, 2, {0, 0}};
    AUD5_BOARD_INFO info;
    EXPECT_EQ(0, Aud5GetBoardInfo(0, &desc, &info));
    EXPECT_TRUE(m_pDriver->Requests().empty());
    const auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_INVALID_PARAMETER), CodeOf(records[0]));
    EXPECT_STREQ("Invalid Audio Board Info version", records[0].szMessage);
    // This function names itself in its record; the refusals in the table further down leave
    // szFunction empty.
    EXPECT_STREQ("Aud5GetBoardInfo", records[0].szFunction);
}

// ---- Refusals of the functions without a frame --------------------------------------------

struct REFUSAL_CASE {
    const char* pszName;
    // The state decides which check is reached. Aud5SetEventHandle has a row for each: in NONE it
    // reports the state, in SETUP that it isn't implemented.
    bool bSetup;  // called in SETUP, else in NONE
    std::function<int32_t()> call;
    std::uint32_t dwCode;
    const char* pszMessage;
};
void PrintTo(const REFUSAL_CASE& c, std::ostream* os) { *os << c.pszName; }

std::uint32_t g_dwValue = 0;

// The texts are compared character for character, so a changed message has to be changed here too.
// Each row breaks one rule. For the capture method, 16 is the accepted type: (16, 1) fails on the
// method and (0, 2) on the type. Bits per sample is a known property but not an adjust command, so
// the adjust call refuses it.
const REFUSAL_CASE REFUSAL_CASES[] = {
    {"QueryInfo", false, [] { return Aud5QueryInfo(1, 2, 3); }, ERR_NOT_IMPLEMENTED,
     "Aud5QueryInfo is not implemented yet"},
    {"CaptureMethodOtherMethod", true, [] { return Aud5SetCaptureMethod(16, 1); }, ERR_INVALID_PARAMETER,
     "Invalid capture method"},
    {"CaptureMethodOtherType", true, [] { return Aud5SetCaptureMethod(0, 2); }, ERR_INVALID_PARAMETER,
     "The Aud5SetCaptureMethod API supports only CMN5_CAPTURE_CALLBACK_ONCAPTURE type"},
    {"CallbackOtherType", true, [] { return Aud5SetCallback(0, nullptr, nullptr, nullptr, nullptr); },
     ERR_INVALID_PARAMETER, "The Aud5SetCallback API supports only CAPTURE_CALLBACK_ONCAPTURE type"},
    {"SetPropertyUnknown", false, [] { return Aud5SetAudioProperty(0, 0, 0x1000003, 1, 0, 0, 0); },
     ERR_INVALID_PARAMETER, "Invalid aduio property command"},
    {"GetPropertyUnknown", false, [] { return Aud5GetAudioProperty(0, 0, 0, &g_dwValue, 0, 0, 0); },
     ERR_INVALID_PARAMETER, "Invalid aduio property command"},
    {"SetAdjustBitsPerSample", false,
     [] { return Aud5SetAudioAdjust(0, 0, AUD5_PROPERTY_BITS_PER_SAMPLE, 1, 0, 0, 0); }, ERR_INVALID_PARAMETER,
     "Invalid aduio adjust command"},
    {"GetAdjustUnknown", false, [] { return Aud5GetAudioAdjust(0, 0, 7, &g_dwValue, 0, 0, 0); },
     ERR_INVALID_PARAMETER, "Invalid aduio adjust command"},
    {"EventHandleInNone", false, [] { return Aud5GetEventHandle(AUD5_EVENT_TYPE_AUDIO, &g_dwValue); },
     ERR_INVALID_STATE, "At Aud5GetEventHandle , Cur[NONE] Alw[SETUP & RUN]"},
    {"EventHandleOtherType", true, [] { return Aud5GetEventHandle(3, &g_dwValue); }, ERR_INVALID_PARAMETER,
     "Invalid event type"},
    {"SetEventHandleInNone", false, [] { return Aud5SetEventHandle(1, 2); }, ERR_INVALID_STATE,
     "At Aud5SetEventHandle , Cur[NONE] Alw[SETUP]"},
    {"SetEventHandleInSetup", true, [] { return Aud5SetEventHandle(1, 2); }, ERR_NOT_IMPLEMENTED,
     "Aud5SetEventHandle is not implemented yet"},
};

class Aud5RefusalTest : public ApiTest, public ::testing::WithParamInterface<REFUSAL_CASE> {};

TEST_P(Aud5RefusalTest, ReportsItsMessageBehindTheRecordsAlreadyThere)
{
    const REFUSAL_CASE& c = GetParam();
    if (c.bSetup) {
        // Setup comes before the marker record below, so nothing that setup does to the error ring
        // can remove it.
        ASSERT_NE(0, Aud3Setup());
    }
    // A marker that shows two things: the refused call must not empty the ring, and its own record
    // has to be placed behind the older one.
    g_pErrorManager->Report(ERR_DRIVER_ERROR, 0, "earlier", nullptr);
    EXPECT_EQ(0, c.call());
    const auto records = PopAllErrors();
    ASSERT_EQ(2u, records.size()) << "no frame: the ring is not emptied";
    EXPECT_STREQ("earlier", records[0].szMessage);
    // The code is compared in the form in which a record holds it, which is what Stored produces
    // from the plain constant.
    EXPECT_EQ(Stored(c.dwCode), CodeOf(records[1]));
    EXPECT_STREQ(c.pszMessage, records[1].szMessage);
    EXPECT_STREQ("", records[1].szFunction) << "no frame names the call";
}

INSTANTIATE_TEST_SUITE_P(Aud5, Aud5RefusalTest, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Fails without saying why: the result is 0, no record is added, and the earlier one stays where
// it was.
TEST_F(ApiTest, QueryDataFailsAndLeavesNothing)
{
    g_pErrorManager->Report(ERR_DRIVER_ERROR, 0, "earlier", nullptr);
    EXPECT_EQ(0, Aud5QueryData(1, 2));
    const auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ("earlier", records[0].szMessage);
}

// After these calls the earlier record is gone although none of them failed, so an application
// that wants to read an error has to do it before calling them. The four return 1 and send nothing
// to the driver.
TEST_F(ApiTest, SpecialIOStubsSucceedAndEmptyTheRing)
{
    g_pErrorManager->Report(ERR_DRIVER_ERROR, 0, "earlier", nullptr);
    EXPECT_EQ(1, Aud5SetSpecialIOMode(1, 2));
    EXPECT_EQ(1, Aud5GetSpecialIOMode(1, 2));
    EXPECT_EQ(1, Aud5WriteSpecialIOData(1, 2));
    EXPECT_EQ(1, Aud5ReadSpecialIOData(1, 2));
    EXPECT_TRUE(m_pDriver->Requests().empty());
    EXPECT_TRUE(PopAllErrors().empty());
}

TEST_F(ApiTest, CaptureMethodThroughAud5FollowsTheStateRule)
{
    ASSERT_NE(0, Aud3Setup());
    // 16 is the callback type that this function accepts, and the method goes on to the Aud3
    // function.
    EXPECT_EQ(1, Aud5SetCaptureMethod(16, CAPTURE_METHOD_EVENT));
    EXPECT_EQ(CAPTURE_METHOD_EVENT, g_DvrAud.GetCaptureMethod());
    ASSERT_NE(0, Aud3Run());
    EXPECT_EQ(0, Aud5SetCaptureMethod(16, CAPTURE_METHOD_CALLBACK));
    const auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    // The message names the Aud3 function, because that is where the state is checked. An
    // application that only uses the Aud5 calls will still see this name.
    EXPECT_STREQ("At Aud3SetCaptureMethod , Cur[RUN] Alw[SETUP]", records[0].szMessage);
}

// These three are never called in the test below; only their addresses are compared.
int32_t AUDCAP_STDCALL AnyStart(void*) { return 1; }
int32_t AUDCAP_STDCALL AnyCapture(AUD5_EVENT_DATA*, void*) { return 1; }
int32_t AUDCAP_STDCALL AnyStop(void*) { return 1; }

// The callbacks are stored before the type is checked, and a refusal doesn't put the old ones
// back. After a failed call the adapters therefore use the new functions, even if working ones
// were set before.
TEST_F(ApiTest, RefusedSetCallbackHasAlreadyReplacedTheStoredCallbacks)
{
    EXPECT_EQ(0, Aud5SetCallback(0, AnyStart, AnyCapture, AnyStop, nullptr));
    EXPECT_EQ(&AnyStart, g_pfnAud5OnStart.load());
    EXPECT_EQ(&AnyCapture, g_pfnAud5OnCapture.load());
    EXPECT_EQ(&AnyStop, g_pfnAud5OnStop.load());
}

// ---- Property calls and the multi calls --------------------------------------------------

TEST_F(ApiTest, PropertyAndAdjustCallsReachTheirAud3Functions)
{
    // The numbers match the calls below: three set requests, one capture enable and three get
    // requests.
    ExpectAccepted(AUD_CMD_SET_PROPERTY, 3);
    ExpectAccepted(AUD_CMD_SET_CAPTURE_ENABLE);
    ExpectAccepted(AUD_CMD_GET_PROPERTY, 3);
    // The last three arguments are 9 so that they would stand out in the block. The expected words
    // hold zeros in the unused places, which shows that these arguments are dropped.
    EXPECT_NE(0, Aud5SetAudioProperty(1, 2, AUD5_PROPERTY_SAMPLE_FREQ, 22050, 9, 9, 9));
    EXPECT_NE(0, Aud5SetAudioProperty(1, 2, AUD5_PROPERTY_BITS_PER_SAMPLE, 16, 9, 9, 9));
    EXPECT_NE(0, Aud5SetAudioAdjust(1, 2, AUD5_ADJUST_GAIN, 99, 9, 9, 9));
    EXPECT_NE(0, Aud5ChannelEnable(1, 2, 1));
    const auto sets = RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY));
    ASSERT_EQ(3u, sets.size());
    // Each call sets the selector and the value word of its Aud3 function: 8 with word 5 for the
    // frequency, 4 with word 4 for bits per sample, 2 with word 3 for the gain.
    EXPECT_EQ(Words({8, 1, 2, 0, 0, 22050, 0, 0, 0}), sets[0].In);
    EXPECT_EQ(Words({4, 1, 2, 0, 16, 0, 0, 0, 0}), sets[1].In);
    EXPECT_EQ(Words({2, 1, 2, 99, 0, 0, 0, 0, 0}), sets[2].In);
    const auto enables = RequestsFor(IOCTL(AUD_CMD_SET_CAPTURE_ENABLE));
    ASSERT_EQ(1u, enables.size());
    EXPECT_EQ(Words({1, 2, 1}), enables[0].In);

    std::uint32_t dwValue = 0;
    // Board 3 and channel 4 differ from the 1 and 2 of the set calls, so the two groups can't be
    // confused. A get request leaves the value words at zero.
    EXPECT_NE(0, Aud5GetAudioProperty(3, 4, AUD5_PROPERTY_SAMPLE_FREQ, &dwValue, 0, 0, 0));
    EXPECT_NE(0, Aud5GetAudioProperty(3, 4, AUD5_PROPERTY_BITS_PER_SAMPLE, &dwValue, 0, 0, 0));
    EXPECT_NE(0, Aud5GetAudioAdjust(3, 4, AUD5_ADJUST_GAIN, &dwValue, 0, 0, 0));
    const auto gets = RequestsFor(IOCTL(AUD_CMD_GET_PROPERTY));
    ASSERT_EQ(3u, gets.size());
    EXPECT_EQ(Words({8, 3, 4, 0, 0, 0, 0, 0, 0}), gets[0].In);
    EXPECT_EQ(Words({4, 3, 4, 0, 0, 0, 0, 0, 0}), gets[1].In);
    EXPECT_EQ(Words({2, 3, 4, 0, 0, 0, 0, 0, 0}), gets[2].In);
}

// The result of 1 says only that the list was worked through. Whether an item succeeded is in its
// dwResult, so callers have to look at each one.
TEST_F(ApiTest, MultiGetFillsEachItemAndReturnsOneWhateverTheItemsGive)
{
    // The frequency, 48000, is in word 5, where the getter for the first item looks for it.
    m_pDriver->SetDefault(IOCTL(AUD_CMD_GET_PROPERTY),
                          ANSWER{true, Words({8, 0, 0, 0, 0, 48000, 0, 0, 0}), std::nullopt});
    AUD5_AUDIO_COMMAND items[2];
    std::memset(items, 0, sizeof(items));
    items[0].dwCommand = AUD5_PROPERTY_SAMPLE_FREQ;
    // An unknown command. Its result has to change from 0x7777 to 0, while its value 0x5555 stays,
    // because no getter runs for it.
    items[1].dwCommand = 0x1234;
    items[1].dwValue = 0x5555;
    items[1].dwResult = 0x7777;
    EXPECT_EQ(1, Aud5GetMultiAudioProperties(2, items));
    EXPECT_EQ(48000u, items[0].dwValue);
    EXPECT_EQ(1u, items[0].dwResult);
    EXPECT_EQ(0u, items[1].dwResult);
    EXPECT_EQ(0x5555u, items[1].dwValue);
}

TEST_F(ApiTest, MultiSetSendsEveryItemInOrder)
{
    AUD5_AUDIO_COMMAND items[3];
    std::memset(items, 0, sizeof(items));
    // The first four words are command, board, channel and value. Different boards, channels and
    // values let the requests below prove the order.
    items[0] = {AUD5_ADJUST_GAIN, 0, 1, 10, 0, 0, 0, 0};
    items[1] = {AUD5_ADJUST_GAIN, 1, 2, 20, 0, 0, 0, 0};
    items[2] = {AUD5_PROPERTY_BITS_PER_SAMPLE, 1, 2, 20, 0, 0, 0, 0};
    // The answers are used up in the order in which they are scripted: the first item is accepted,
    // the second refused. The third needs none, as it never gets to the driver.
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{true, {}, std::nullopt});
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    EXPECT_EQ(1, Aud5SetMultiAudioAdjusts(3, items));
    EXPECT_EQ(1u, items[0].dwResult);
    EXPECT_EQ(0u, items[1].dwResult) << "the driver refused the second";
    EXPECT_EQ(0u, items[2].dwResult) << "not an adjust command";
    const auto sets = RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY));
    // Two requests for three items: the last one is turned down before anything is sent.
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ(Words({2, 0, 1, 10, 0, 0, 0, 0, 0}), sets[0].In);
    EXPECT_EQ(Words({2, 1, 2, 20, 0, 0, 0, 0, 0}), sets[1].In);
}

// An unknown command leaves a record, but the frame of the next Aud3 function empties the ring.
// The order of the items decides whether that record survives, so the ring can't replace a look at
// each dwResult.
TEST_F(ApiTest, AfterAMultiCallTheRingReflectsTheLastItemThatReachedAnAud3Function)
{
    AUD5_AUDIO_COMMAND items[2];
    std::memset(items, 0, sizeof(items));
    items[0].dwCommand = 0x99;
    items[1].dwCommand = AUD5_PROPERTY_SAMPLE_FREQ;
    ExpectAccepted(AUD_CMD_SET_PROPERTY, 2);  // one item of each call reaches the driver
    EXPECT_EQ(1, Aud5SetMultiAudioProperties(2, items));
    EXPECT_TRUE(PopAllErrors().empty()) << "the second item's frame emptied the ring";

    // The same two commands in reverse order: the bad item now comes last, nothing empties the
    // ring after it, and its record remains.
    items[0].dwCommand = AUD5_PROPERTY_SAMPLE_FREQ;
    items[1].dwCommand = 0x99;
    EXPECT_EQ(1, Aud5SetMultiAudioProperties(2, items));
    const auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ("Invalid aduio property command", records[0].szMessage);
}

TEST_F(ApiTest, NotificationPeriodSetIgnoresItsFirstWordAndGetReadsTheBoardsInterval)
{
    ExpectAccepted(AUD_CMD_SET_PROPERTY);
    // The 7 appears nowhere in the block. The interval is sent with board and channel 0, and 120
    // goes into word 8.
    EXPECT_NE(0, Aud5SetNotificationPeriod(7, 120));
    const auto sets = RequestsFor(IOCTL(AUD_CMD_SET_PROPERTY));
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(Words({1, 0, 0, 0, 0, 0, 0, 0, 120}), sets[0].In);

    // The interval is in word 8 of the reply, the same word the set call uses. Here the first
    // argument counts: board 2 goes into word 1 of the request.
    m_pDriver->Script(IOCTL(AUD_CMD_GET_PROPERTY),
                      ANSWER{true, Words({1, 2, 0, 0, 0, 0, 0, 0, 333}), std::nullopt});
    std::uint32_t dwInterval = 0;
    EXPECT_NE(0, Aud5GetNotificationPeriod(2, &dwInterval));
    EXPECT_EQ(333u, dwInterval);
    const auto gets = RequestsFor(IOCTL(AUD_CMD_GET_PROPERTY));
    ASSERT_EQ(1u, gets.size());
    EXPECT_EQ(Words({1, 2, 0, 0, 0, 0, 0, 0, 0}), gets[0].In);
    EXPECT_EQ(36u, gets[0].dwOutSize);

    m_pDriver->Script(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{false, {}, std::nullopt});
    // dwInterval still holds 333 from the call before, so the 0 below must have been stored by the
    // refused call.
    EXPECT_EQ(0, Aud5GetNotificationPeriod(0, &dwInterval));
    EXPECT_EQ(0u, dwInterval) << "stored whether the call succeeded or not";
}

// ---- Error records ---------------------------------------------------------------------

TEST_F(ApiTest, LastErrorCodeCopiesTheRecordIntoItsLayout)
{
    // Both texts fill their fields completely, 128 and 64 characters, which leaves no room for a
    // terminator.
    ERROR_RECORD record = audcap_test::MakeRecord(0x44000901u, std::string(128, 'm'), std::string(64, 'f'));
    // Eight different bytes show a cut or wrongly ordered time. The reserved word gets a value of
    // its own so that a copy of it into the result would be noticed.
    record.ftTime = 0x0102030405060708ull;
    record.dwReserved = 0x99999999u;
    m_pDriver->QueueError(record);
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    // The queued driver record becomes readable by way of this refused call, so it has to come
    // before the first read below.
    EXPECT_EQ(0, Aud3SetGain(0, 0, 0));

    // The layout is 212 bytes: the code at 0, the time at 8, the message at 20 and the function
    // name at 148, since 20 + 128 = 148 and 148 + 64 = 212.
    std::array<std::uint8_t, 212> info;
    info.fill(0xEE);
    EXPECT_EQ(1, Aud5GetLastErrorCode(reinterpret_cast<AUD5_ERROR_INFO*>(info.data())));
    std::uint32_t dwCode = 0;
    std::uint64_t ftTime = 0;
    // Copied out with memcpy, because a byte array promises no alignment for wider types.
    std::memcpy(&dwCode, &info[0], 4);
    std::memcpy(&ftTime, &info[8], 8);
    EXPECT_EQ(0x44000901u, dwCode);
    EXPECT_EQ(0x0102030405060708ull, ftTime);
    // Bytes 4 to 7 and 16 to 19 lie between the copied fields. They keep the caller's content, so
    // they mean nothing to a reader.
    for (std::size_t i : {4, 5, 6, 7, 16, 17, 18, 19}) {
        EXPECT_EQ(0xEE, info[i]) << "byte " << i << " is not written";
    }
    // The length is given explicitly: a full message isn't terminated, and reading it as a C
    // string would run on into the function name.
    EXPECT_EQ(std::string(128, 'm'), std::string(reinterpret_cast<const char*>(&info[20]), 128))
        << "128 bytes, no terminator for a full message";
    EXPECT_EQ(std::string(64, 'f'), std::string(reinterpret_cast<const char*>(&info[148]), 64));

    // The first read removed the record. An empty ring still gives 1, now with ERR_NO_MORE_ERRORS
    // and an empty message, so a loop that collects records has to stop on the code and not on the
    // return value.
    EXPECT_EQ(1, Aud5GetLastErrorCode(reinterpret_cast<AUD5_ERROR_INFO*>(info.data())));
    std::memcpy(&dwCode, &info[0], 4);
    EXPECT_EQ(ERR_NO_MORE_ERRORS, dwCode);
    EXPECT_EQ(0, info[20]);
}

// Without a device the result is 0 and the structure is not touched, in contrast to the empty
// ring, which gives 1 and a code.
TEST_F(ApiNoDeviceTest, LastErrorCodeFailsWithoutADeviceAndLeavesTheStructure)
{
    std::array<std::uint8_t, 212> info;
    info.fill(0xEE);
    EXPECT_EQ(0, Aud5GetLastErrorCode(reinterpret_cast<AUD5_ERROR_INFO*>(info.data())));
    EXPECT_EQ(0xEE, info[0]);
}

// ---- Event-style collection --------------------------------------------------------------

TEST_F(ApiTest, EventDataInSetupIsRefusedWithTheStateMessageAndLeavesTheRecord)
{
    ASSERT_NE(0, Aud3Setup());
    AUD5_EVENT_DATA data;
    std::memset(&data, 0xEE, sizeof(data));
    EXPECT_EQ(0, Aud5GetEventData(AUD5_EVENT_TYPE_AUDIO, &data));
    // The fill is still there: the state is checked before the record is cleared or written.
    EXPECT_EQ(0xEEEEEEEEu, data.dwType);
    const auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_INVALID_STATE), CodeOf(records[0]));
    EXPECT_STREQ("At Aud5GetEventData , Cur[SETUP] Alw[RUN]", records[0].szMessage);
}

TEST_F(ApiTest, EventDataOfAnotherTypeFailsSilently)
{
    ASSERT_NE(0, Aud3Setup());
    // In RUN the state check passes, so the type 1 alone makes the call fail. Unlike
    // Aud5GetEventHandle, which reports a wrong type, this function leaves neither a record nor a
    // changed structure.
    ASSERT_NE(0, Aud3Run());
    AUD5_EVENT_DATA data;
    std::memset(&data, 0xEE, sizeof(data));
    EXPECT_EQ(0, Aud5GetEventData(1, &data));
    EXPECT_EQ(0xEEEEEEEEu, data.dwType);
    EXPECT_TRUE(PopAllErrors().empty());
}

TEST_F(ApiTest, EventDataInRunWithNothingWaitingIsTheNoDataRecord)
{
    // The driver accepts the request but delivers no audio, which is a different thing from
    // refusing it.
    m_pDriver->SetDefault(IOCTL(AUD_CMD_GET_DATA), ANSWER{true, Words({0, 0, 3}), std::nullopt});
    ASSERT_NE(0, Aud3Setup());
    ASSERT_EQ(1, Aud5SetCaptureMethod(16, CAPTURE_METHOD_EVENT));
    ASSERT_NE(0, Aud3Run());
    AUD5_EVENT_DATA data;
    std::memset(&data, 0xEE, sizeof(data));
    // Returns 0 like the refusals above, but this time the structure is filled in. The result 1 in
    // dwResult marks the case with no data, while after a refusal the caller finds its old
    // content.
    EXPECT_EQ(0, Aud5GetEventData(AUD5_EVENT_TYPE_AUDIO, &data));
    AUD5_EVENT_DATA expected;
    // Cleared with memset so that the padding is zero too, as the comparison covers the whole
    // structure.
    std::memset(&expected, 0, sizeof(expected));
    expected.dwType = AUD5_EVENT_TYPE_AUDIO;
    expected.dwSize = sizeof(AUD5_EVENT_DATA);
    expected.dwResult = 1;
    expected.dwDataStatus = 0;
    EXPECT_EQ(0, std::memcmp(&expected, &data, sizeof(data)));
}

TEST_F(ApiTest, EventDataInRunCarriesTheWaitingRecord)
{
    // Static storage lets the lambda below use the buffer without a capture and keeps its address
    // valid for as long as the driver's handler may run.
    static std::uint8_t abAudio[64];
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_DATA), [](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
        // Audio with a notice (state 2), and more to come.
        return ReplyAudio(request, MakeAudio(1, 3, 2, sizeof(abAudio), abAudio, 0x1122334455667788ll, 1), pOut,
                          pdwReturned);
    });
    ASSERT_NE(0, Aud3Setup());
    ASSERT_EQ(1, Aud5SetCaptureMethod(16, CAPTURE_METHOD_EVENT));
    std::uint32_t hEvent = 0;
    // The handle is asked for in SETUP, which is allowed just as RUN is; in NONE the call is
    // refused.
    EXPECT_EQ(1, Aud5GetEventHandle(AUD5_EVENT_TYPE_AUDIO, &hEvent));
    EXPECT_NE(0u, hEvent);
    ASSERT_NE(0, Aud3Run());
    AUD5_EVENT_DATA data;
    std::memset(&data, 0xEE, sizeof(data));
    // The test never signals the event: the call fetches the waiting record from the driver all
    // the same.
    EXPECT_EQ(1, Aud5GetEventData(AUD5_EVENT_TYPE_AUDIO, &data));
    EXPECT_EQ(AUD5_EVENT_TYPE_AUDIO, data.dwType);
    EXPECT_EQ(sizeof(AUD5_EVENT_DATA), data.dwSize);
    // State 2 is mapped as in the callback adapter, to result 2 and data status 2.
    EXPECT_EQ(2u, data.dwResult);
    EXPECT_EQ(1u, data.dwBoard);
    EXPECT_EQ(3u, data.dwChannel);
    // Comes from the last argument of MakeAudio. On the callback path dwMore is expected to be 0;
    // here it tells the caller that more data is waiting.
    EXPECT_EQ(1u, data.dwMore);
    // The address itself is compared: the caller gets a pointer to the driver's audio buffer, not
    // a copy of the samples.
    EXPECT_EQ(static_cast<void*>(abAudio), data.pBuffer);
    EXPECT_EQ(sizeof(abAudio), data.dwBytes);
    EXPECT_EQ(0x1122334455667788ll, data.llTimeStamp);
    EXPECT_EQ(2u, data.dwDataStatus);
    EXPECT_EQ(0u, data.dwReserved);
}

}  // namespace
