// The common frame of the exported functions: each framed call starts with an empty error
// ring, Aud3GetErrorCode reads what the previous call left (a bounded number of driver records,
// every text within its field), the EEPROM calls warn of a cut board or address, exactly the
// I2C functions take the system-wide I2C mutex, a wait for a lock gives up after its bound, and
// the capture method may only be chosen in the SETUP state.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "api/api_frame.h"
#include "module/globals.h"
#include "platform/events.h"
#include "platform/named_mutex.h"
#include "support/unique_name.h"
#include "support/wait_helpers.h"

using namespace audcap_api_test;
using audcap_test::CWatchedCall;
using audcap_test::GENEROUS;

namespace {

// One row of a call table. The name becomes the suffix of a generated test, so it must be unique
// within its table and hold just letters, digits and underscores.
struct CALL_CASE {
    const char* pszName;
    std::function<int32_t()> call;
};
// Found by googletest through argument-dependent lookup. Without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const CALL_CASE& c, std::ostream* os) { *os << c.pszName; }

// Targets for the calls in the tables below. The table lambdas capture nothing, so what they point
// at has to live at namespace scope. The tests check return values, requests and records, not what
// lands here.
std::uint32_t g_dwWord = 0;
std::array<std::uint8_t, 16> g_abEeprom{};
AUD5_SYSTEM_INFO g_Aud5Info{};
AUD5_BOARD_INFO g_Aud5Board{};
const AUD5_BOARD_INFO_DESC BOARD_DESC = {0, 1, {0, 0}};
AUD_SYSTEM_INFO g_LegacyInfo{};

// ---- The ring is emptied by every framed call --------------------------------------------

// Every exported function that runs the frame, directly or through the Aud3 function it calls.
const CALL_CASE FRAMED_CALLS[] = {
    {"Aud3Setup", [] { return Aud3Setup(); }},
    {"Aud3Endup", [] { return Aud3Endup(); }},
    {"Aud3SetOnCallBacks", [] { return Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, nullptr, nullptr, nullptr); }},
    {"Aud3SetCaptureEnable", [] { return Aud3SetCaptureEnable(0, 1, 1); }},
    {"Aud3SetGain", [] { return Aud3SetGain(0, 1, 2); }},
    {"Aud3SetBitsPerSample", [] { return Aud3SetBitsPerSample(0, 1, 16); }},
    {"Aud3SetSampleFreq", [] { return Aud3SetSampleFreq(0, 1, 8000); }},
    {"Aud3SetCallbackInterval", [] { return Aud3SetCallbackInterval(10); }},
    {"Aud3GetSystemState", [] { return Aud3GetSystemState(&g_dwWord); }},
    {"Aud3GetGain", [] { return Aud3GetGain(0, 1, &g_dwWord); }},
    {"Aud3GetBitsPerSample", [] { return Aud3GetBitsPerSample(0, 1, &g_dwWord); }},
    {"Aud3GetSampleFreq", [] { return Aud3GetSampleFreq(0, 1, &g_dwWord); }},
    {"Aud3ReadUserEEPROM", [] { return Aud3ReadUserEEPROM(0, 0, g_abEeprom.data()); }},
    {"Aud3WriteUserEEPROM", [] { return Aud3WriteUserEEPROM(0, 0, g_abEeprom.data()); }},
    {"Aud3ReleaseAudio", [] { return Aud3ReleaseAudio(0); }},
    {"Aud5GetSystemInfo", [] { return Aud5GetSystemInfo(&g_Aud5Info); }},
    {"Aud5GetBoardInfo", [] { return Aud5GetBoardInfo(0, &BOARD_DESC, &g_Aud5Board); }},
    {"Aud5GetNotificationPeriod", [] { return Aud5GetNotificationPeriod(0, &g_dwWord); }},
    {"Aud5SetSpecialIOMode", [] { return Aud5SetSpecialIOMode(0, 0); }},
    {"Aud5GetSpecialIOMode", [] { return Aud5GetSpecialIOMode(0, 0); }},
    {"Aud5WriteSpecialIOData", [] { return Aud5WriteSpecialIOData(0, 0); }},
    {"Aud5ReadSpecialIOData", [] { return Aud5ReadSpecialIOData(0, 0); }},
    {"Aud5ReleaseData", [] { return Aud5ReleaseData(0); }},
    {"Aud5SetNotificationPeriod", [] { return Aud5SetNotificationPeriod(7, 10); }},
    {"AudSetGain", [] { return AudSetGain(1, 5); }},
    {"AudGetSystemInfo", [] { return AudGetSystemInfo(&g_LegacyInfo); }},
};

// Joins the scripted-driver fixture with a table row, so SetUp and TearDown reset the process-wide
// objects around every row.
class FramedCallTest : public ApiTest, public ::testing::WithParamInterface<CALL_CASE> {};

TEST_P(FramedCallTest, StartsWithAnEmptyRing)
{
    // Installed as a default answer rather than a one-time script, so a call that asks for system
    // information gets a filled reply with one board however often it asks.
    ScriptSystemInfo(1, {{0x10, {1, 0, 0, 0}, 1}});
    // Whatever request the call makes is accepted: the test looks at the ring only.
    m_pDriver->SetMode(audcap_test::SCRIPT_PERMISSIVE);
    // Reported straight to the manager, past the exported functions, so no frame runs between this
    // record and the call under test.
    g_pErrorManager->Report(ERR_INVALID_PARAMETER, 0, "left by an earlier call", nullptr);
    // The call has to succeed: a failing one could leave a record of its own, and the emptiness
    // check would then fail for a reason that has nothing to do with the old record.
    EXPECT_NE(0, GetParam().call());
    // The ring is read through Aud3GetErrorCode, which must not empty it on entry as the framed
    // calls do. Otherwise this check would pass whatever the call did.
    EXPECT_TRUE(PopAllErrors().empty()) << "the earlier record must be gone";
}

// The last argument builds each test's suffix from the row's name, so a failure names the function
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Api, FramedCallTest, ::testing::ValuesIn(FRAMED_CALLS),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ApiTest, RecordsMadeBeforeTheDispatcherCarryTheFunctionName)
{
    // The frame names the call: a pointer refused before any command carries that name.
    EXPECT_EQ(0, Aud5GetSystemInfo(nullptr));
    const auto records = PopAllErrors();
    // Exactly one record: the refusal is reported once, and nothing from a driver request is added
    // to it.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_INVALID_POINTER), CodeOf(records[0]));
    EXPECT_STREQ("Aud5GetSystemInfo", records[0].szFunction);
}

TEST_F(ApiNoDeviceTest, WithoutADeviceTheOnlyRecordIsTheOpenFailureNamedAfterTheCall)
{
    // Starts at a non-zero value, so the zero found afterwards shows that the failing call cleared
    // its output instead of leaving it alone.
    std::uint32_t dwGain = 7;
    EXPECT_EQ(0, Aud3GetGain(0, 0, &dwGain));
    EXPECT_EQ(0u, dwGain);
    ERROR_RECORD record;
    // Read from the manager itself, because Aud3GetErrorCode needs the device and fails here, as
    // the end of this test shows. PopRecord gives 1 for a record and 0 once the ring is empty.
    ASSERT_EQ(1, g_pErrorManager->PopRecord(&record));
    EXPECT_EQ(Stored(ERR_DEVICE_OPEN), CodeOf(record));
    EXPECT_STREQ("", record.szMessage);
    EXPECT_STREQ("Aud3GetGain", record.szFunction);
    EXPECT_EQ(0, g_pErrorManager->PopRecord(&record));

    // Aud3GetErrorCode cannot open the device either: it fails and writes nothing.
    std::memset(&record, 0xCC, sizeof(record));
    EXPECT_EQ(0, Aud3GetErrorCode(&record));
    // The code still holds the fill pattern, four bytes of 0xCC, so the failed call did not store
    // even an empty answer.
    EXPECT_EQ(0xCCCCCCCCu, CodeOf(record));
}

// ---- Aud3GetErrorCode ------------------------------------------------------------------

TEST_F(ApiTest, GetErrorCodeAfterASuccessIsTheEmptyAnswer)
{
    ExpectAccepted(AUD_CMD_SET_PROPERTY);
    EXPECT_NE(0, Aud3SetGain(0, 0, 1));
    ERROR_RECORD record;
    // Filled with a pattern first, so that the comparison of the whole record below also catches
    // bytes the call leaves unwritten.
    std::memset(&record, 0xCC, sizeof(record));
    EXPECT_EQ(1, Aud3GetErrorCode(&record));
    ERROR_RECORD expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.dwCode = ERR_NO_MORE_ERRORS;
    // The empty answer is zero in every byte but the code. Comparing raw memory works because the
    // record is packed and has no padding of undefined content.
    EXPECT_EQ(0, std::memcmp(&expected, &record, sizeof(record)));
}

TEST_F(ApiTest, GetErrorCodeHandsOutTheCallsRecordsOneByOneThenTheEmptyAnswer)
{
    // The refused request is what makes the two queued driver records belong to this call. They
    // must come out in the order the driver queued them.
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    m_pDriver->QueueError(0x44000701u, "first driver reason");
    m_pDriver->QueueError(0x44000702u, "second driver reason");
    EXPECT_EQ(0, Aud3SetSampleFreq(0, 0, 1));

    // The end mark is expected twice: reading past the end keeps succeeding with the same answer,
    // so a client may poll again without harm to its loop.
    const std::uint32_t expected[] = {0x44000701u, 0x44000702u, ERR_NO_MORE_ERRORS, ERR_NO_MORE_ERRORS};
    for (std::uint32_t dwCode : expected) {
        ERROR_RECORD record;
        EXPECT_EQ(1, Aud3GetErrorCode(&record));
        EXPECT_EQ(dwCode, CodeOf(record));
    }
}

TEST_F(ApiTest, AnotherCallEmptiesWhatGetErrorCodeHasNotFetched)
{
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    m_pDriver->QueueError(0x44000701u, "first");
    m_pDriver->QueueError(0x44000702u, "second");
    EXPECT_EQ(0, Aud3SetGain(0, 0, 1));
    ERROR_RECORD record;
    EXPECT_EQ(1, Aud3GetErrorCode(&record));
    // One of the two records is fetched here. 0x44000702 is left behind on purpose, as the record
    // that the next call has to drop.
    EXPECT_EQ(0x44000701u, CodeOf(record));
    ExpectAccepted(AUD_CMD_GET_PROPERTY);
    // A successful call in between. If it did not empty the ring, the next read would give
    // 0x44000702 instead of the end mark.
    EXPECT_NE(0, Aud3GetSampleFreq(0, 0, &g_dwWord));
    EXPECT_EQ(1, Aud3GetErrorCode(&record));
    EXPECT_EQ(ERR_NO_MORE_ERRORS, CodeOf(record));
}

TEST_F(ApiTest, GetErrorCodeWithoutARecordFails)
{
    EXPECT_EQ(0, Aud3GetErrorCode(nullptr));
}

// The documented loop ends whatever the driver does: a queue that cannot be read, or one
// without end mark, gives at most the bound of records.
TEST_F(ApiTest, TheLoopUntilNoMoreErrorsEndsWithAFailingOrEndlessDriverQueue)
{
    // First round: each fetch from the driver's queue fails. Second round: fetches work, but the
    // queue's end mark is replaced by an ordinary code, so the reader cannot recognise an end.
    for (const bool bFailFetch : {true, false}) {
        m_pDriver->FailErrorFetch(bFailFetch);
        m_pDriver->SetEndMark(bFailFetch ? ERR_NO_MORE_ERRORS : 0x44000701u);  // a plain record
        m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
        EXPECT_EQ(0, Aud3SetGain(0, 0, 1));
        std::size_t nRecords = 0;
        ERROR_RECORD record{};
        // The loop has a limit of its own, about twice the expected bound. If the library lost its
        // bound, the count would come out too high and the check would fail, instead of the test
        // running forever.
        while (nRecords <= 2 * AUD_DRIVER_ERRORS_PER_CALL && Aud3GetErrorCode(&record) &&
               record.dwCode != ERR_NO_MORE_ERRORS) {
            ++nRecords;
        }
        // An exact count, so giving up early is caught as well as reading too much. Both rounds
        // must end at the same number of records.
        EXPECT_EQ(AUD_DRIVER_ERRORS_PER_CALL, nRecords) << "fetch fails: " << bFailFetch;
    }
}

// Texts that fill their fields, from the driver (no NUL at all) or from the library (the whole
// 128 / 64 characters): every generation's record keeps each text within its own field.
struct TEXT_READER_CASE {
    // Describes one record layout by offsets and widths, so that a single test body can check
    // three different structures. A width of 129 or 65 leaves room for a NUL behind a full text;
    // 128 or 64 does not.
    const char* pszName;
    // Takes an untyped pointer so that readers of different structures fit one table. Each row
    // casts it back to its own type.
    std::function<int32_t(void*)> read;
    std::size_t nSize;                        // of the structure written
    std::size_t nMessageAt, nMessageField;    // offset and width of the message
    std::size_t nFunctionAt, nFunctionField;  // and of the function name
};
void PrintTo(const TEXT_READER_CASE& c, std::ostream* os) { *os << c.pszName; }

// Supplies the shared check that the test runs twice per row, once for a text from the driver and
// once for a text from the library.
class FullTextFieldTest : public ApiTest, public ::testing::WithParamInterface<TEXT_READER_CASE> {
protected:
    // What the reader wrote: the structure and a guard behind it, checked untouched.
    void ExpectTexts(const char* pszSource)
    {
        const TEXT_READER_CASE& c = GetParam();
        // The buffer must stay larger than every nSize in the table, or the guard loop below has
        // no bytes to look at.
        std::array<std::uint8_t, 300> buffer;
        // The fill value differs from 'M', 'F' and NUL, so a stray text byte or terminator behind
        // the structure is noticed.
        buffer.fill(0xEE);
        // A failing ASSERT leaves just this helper, not the test that called it, so the caller
        // goes on to its next step.
        ASSERT_EQ(1, c.read(buffer.data())) << pszSource;
        const auto* pMessage = reinterpret_cast<const char*>(&buffer[c.nMessageAt]);
        const auto* pFunction = reinterpret_cast<const char*>(&buffer[c.nFunctionAt]);
        // 128 and 64 characters; terminated wherever the field has room for the NUL.
        EXPECT_EQ(std::string(128, 'M'), std::string(pMessage, strnlen(pMessage, 128))) << pszSource;
        // The search for the NUL is bounded by the character count. A full field of 128 or 64
        // bytes has no NUL, and an unbounded read would run on into the bytes behind it.
        EXPECT_EQ(std::string(64, 'F'), std::string(pFunction, strnlen(pFunction, 64))) << pszSource;
        // With a width of 129, index 128 is the last byte of the field and must be the NUL. With a
        // width of 128 that index already lies outside the field, so it is not looked at.
        if (c.nMessageField > 128) {
            EXPECT_EQ('\0', pMessage[128]) << pszSource;
        }
        if (c.nFunctionField > 64) {
            EXPECT_EQ('\0', pFunction[64]) << pszSource;
        }
        // Starts at the first byte behind the structure. A text copied with a terminator its field
        // cannot hold, or with too great a length, could end up here.
        for (std::size_t i = c.nSize; i < buffer.size(); ++i) {
            ASSERT_EQ(0xEE, buffer[i]) << pszSource << ": byte " << i << " behind the structure";
        }
    }
};

TEST_P(FullTextFieldTest, EachTextStaysWithinItsField)
{
    ERROR_RECORD driver{};
    driver.dwCode = 0x44000701u;
    // Fills the whole field, including the place where a terminator would go. The reader must
    // therefore cut the text itself and cannot rely on the driver for a NUL.
    std::memset(driver.szMessage, 'M', sizeof(driver.szMessage));
    std::memset(driver.szFunction, 'F', sizeof(driver.szFunction));
    m_pDriver->QueueError(driver);
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    // The failing request ties the queued driver record to this call, so that the reader under
    // test can hand it out.
    EXPECT_EQ(0, Aud3SetGain(0, 0, 1));
    ExpectTexts("driver record");

    // Longer than the fields: 200 and 80 characters must arrive as 128 and 64. No framed call may
    // stand between this report and the read, since it would empty the ring.
    ASSERT_EQ(1, g_pErrorManager->Report(ERR_INVALID_PARAMETER, 0, std::string(200, 'M').c_str(),
                                         std::string(80, 'F').c_str()));
    ExpectTexts("library record");
}

// The AUD5 row is the one without room for terminators. The other two must end their full texts
// with a NUL at index 128 and index 64.
INSTANTIATE_TEST_SUITE_P(
    Readers, FullTextFieldTest,
    ::testing::Values(
        TEXT_READER_CASE{"Aud3GetErrorCode", [](void* p) { return Aud3GetErrorCode(static_cast<ERROR_RECORD*>(p)); },
                         sizeof(ERROR_RECORD), offsetof(ERROR_RECORD, szMessage), 129,
                         offsetof(ERROR_RECORD, szFunction), 65},
        TEXT_READER_CASE{"AudGetErrorCode", [](void* p) { return AudGetErrorCode(static_cast<AUD_ERROR_INFO*>(p)); },
                         sizeof(AUD_ERROR_INFO), offsetof(AUD_ERROR_INFO, szMessage), 129,
                         offsetof(AUD_ERROR_INFO, szFunction), 65},
        TEXT_READER_CASE{"Aud5GetLastErrorCode",
                         [](void* p) { return Aud5GetLastErrorCode(static_cast<AUD5_ERROR_INFO*>(p)); },
                         sizeof(AUD5_ERROR_INFO), offsetof(AUD5_ERROR_INFO, szMessage), 128,
                         offsetof(AUD5_ERROR_INFO, szFunction), 64}),
    [](const ::testing::TestParamInfo<TEXT_READER_CASE>& info) { return std::string(info.param.pszName); });

// ---- EEPROM board and address cut to their byte ---------------------------------------------

struct EEPROM_CUT_CASE {
    // Doubles as the test's suffix and as the function name expected in the warning record, so it
    // must be the exported function's exact name.
    const char* pszName;
    // Takes the board first and then the address, the same order as the two bytes at the start of
    // the request.
    std::function<int32_t(std::uint32_t, std::uint32_t)> call;
    std::uint32_t dwCommand;
};
void PrintTo(const EEPROM_CUT_CASE& c, std::ostream* os) { *os << c.pszName; }

// Runs the same sequence of cut and uncut values for the write and the read call, which must warn
// alike.
class EepromCutTest : public ApiTest, public ::testing::WithParamInterface<EEPROM_CUT_CASE> {};

// The low byte is still what the driver receives, but the dropped bits leave a warning record
// behind the call's own records; values that fit leave none.
TEST_P(EepromCutTest, ACutBoardOrAddressLeavesAWarning)
{
    const EEPROM_CUT_CASE& c = GetParam();
    // A standing success answer. It serves the first and the last call below, while the scripted
    // refusal in between is used up by the second.
    m_pDriver->SetDefault(IOCTL(c.dwCommand), ANSWER{true, {}, std::nullopt});
    // 0x110 does not fit a byte, and its low byte is 0x10. The call still succeeds, because a cut
    // is a warning and does not change the result.
    EXPECT_EQ(1, c.call(0, 0x110));
    auto records = PopAllErrors();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_PARAMETER_CUT), CodeOf(records[0]));
    EXPECT_STREQ("dwAddress 0x110 cut to 0x10", records[0].szMessage);
    EXPECT_STREQ(c.pszName, records[0].szFunction);

    // Drops the first call's request, so that the search further down finds the second call's
    // request alone.
    m_pDriver->ClearRequests();
    m_pDriver->Script(IOCTL(c.dwCommand), ANSWER{false, {}, std::nullopt});
    m_pDriver->QueueError(0x44000701u, "refused");
    // Both values are cut here, 0x100 to 0x00 and 0x1FF to 0xFF, in a call that the driver also
    // refuses.
    EXPECT_EQ(0, c.call(0x100, 0x1FF));
    records = PopAllErrors();
    // The order matters to a client that reads just the first record: the driver's reason comes
    // first, then the warning for the board, then the one for the address.
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(0x44000701u, CodeOf(records[0]));
    EXPECT_STREQ("dwBoard 0x100 cut to 0x0", records[1].szMessage);
    EXPECT_STREQ("dwAddress 0x1FF cut to 0xFF", records[2].szMessage);
    const std::vector<REQUEST> sent = RequestsFor(IOCTL(c.dwCommand));
    ASSERT_EQ(1u, sent.size());
    // The bytes sent must agree with the texts of the warnings: byte 0 is the board and byte 1 the
    // address.
    EXPECT_EQ(0x00, sent[0].In[0]);
    EXPECT_EQ(0xFF, sent[0].In[1]);

    // 0xFF is the largest value that fits, so this pins the limit: no warning up to and including
    // 0xFF.
    EXPECT_EQ(1, c.call(0xFF, 0xFF));
    EXPECT_TRUE(PopAllErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EepromCutTest,
    ::testing::Values(
        EEPROM_CUT_CASE{"Aud3WriteUserEEPROM",
                        [](std::uint32_t b, std::uint32_t a) { return Aud3WriteUserEEPROM(b, a, g_abEeprom.data()); },
                        AUD_CMD_WRITE_USER_EEPROM},
        EEPROM_CUT_CASE{"Aud3ReadUserEEPROM",
                        [](std::uint32_t b, std::uint32_t a) { return Aud3ReadUserEEPROM(b, a, g_abEeprom.data()); },
                        AUD_CMD_READ_USER_EEPROM}),
    [](const ::testing::TestParamInfo<EEPROM_CUT_CASE>& info) { return std::string(info.param.pszName); });

// ---- The I2C mutex -----------------------------------------------------------------------

// Holds the I2C mutex on a thread of its own, through the platform's named mutex, until
// told to let go.
class CI2cHolder {
public:
    // Returns once the mutex is really held, so a test can start the call under test straight away
    // without racing the thread.
    CI2cHolder()
    {
        // Taking and releasing happen on this one thread because a mutex of this kind belongs to
        // the thread that took it. Other threads can just ask for the release, through the
        // promise.
        m_Thread = std::thread([this] {
            const PLAT_HANDLE hMutex = PlatCreateMutex(0, I2C_MUTEX_NAME);
            PlatWaitForSingleObject(hMutex, PLAT_INFINITE);
            // Set before the constructor is told, so Held() is true as soon as the object exists.
            m_bHeld = true;
            m_Taken.set_value();
            m_Release.get_future().wait();
            // Cleared before the mutex is released. In the other order a waiting call could take
            // the mutex and reach the driver while Held() still said true, and the test would fail
            // at random.
            m_bHeld = false;
            PlatReleaseMutex(hMutex);
            PlatCloseHandle(hMutex);
        });
        m_Taken.get_future().wait();
    }
    // Release must come before the join, since the thread waits for that signal and the join would
    // otherwise not return.
    ~CI2cHolder()
    {
        Release();
        m_Thread.join();
    }
    // The thread works on this object's address, so a copy would leave it signalling the wrong
    // object.
    CI2cHolder(const CI2cHolder&) = delete;
    CI2cHolder& operator=(const CI2cHolder&) = delete;

    void Release()
    {
        // Tests release early and the destructor releases again. A second set_value on the same
        // promise would throw, hence the flag.
        if (!m_bReleased) {
            m_bReleased = true;
            m_Release.set_value();
        }
    }
    bool Held() const { return m_bHeld; }

private:
    // Atomic because the holder's thread writes it while the driver handler reads it on the thread
    // of the call under test.
    std::atomic<bool> m_bHeld{false};
    bool m_bReleased = false;
    std::promise<void> m_Taken;
    std::promise<void> m_Release;
    std::thread m_Thread;
};

struct I2C_CASE {
    const char* pszName;
    std::function<int32_t()> call;
    std::uint32_t dwCommand;  // the request that shows the call went through
    // The expected behaviour: true if the call must wait while another thread holds the mutex,
    // false if it must pass.
    bool bTakesI2c;
};
void PrintTo(const I2C_CASE& c, std::ostream* os) { *os << c.pszName; }

// The exported function decides, not the command: AUD_CMD_SET_PROPERTY appears both with the
// mutex, for the gain, and without it, for frequency, bits and interval. The Aud5 and Aud rows
// show that the other generations of the interface keep to the same rule.
const I2C_CASE I2C_CASES[] = {
    {"Aud3Setup", [] { return Aud3Setup(); }, AUD_CMD_SETUP, true},
    {"Aud3SetGain", [] { return Aud3SetGain(0, 1, 100); }, AUD_CMD_SET_PROPERTY, true},
    {"Aud3ReadUserEEPROM", [] { return Aud3ReadUserEEPROM(0, 0, g_abEeprom.data()); }, AUD_CMD_READ_USER_EEPROM, true},
    {"Aud3WriteUserEEPROM", [] { return Aud3WriteUserEEPROM(0, 0, g_abEeprom.data()); }, AUD_CMD_WRITE_USER_EEPROM, true},
    {"Aud5Setup", [] { return Aud5Setup(); }, AUD_CMD_SETUP, true},
    {"Aud5SetAudioAdjust", [] { return Aud5SetAudioAdjust(0, 1, AUD5_ADJUST_GAIN, 9, 0, 0, 0); }, AUD_CMD_SET_PROPERTY, true},
    {"AudSetGain", [] { return AudSetGain(1, 9); }, AUD_CMD_SET_PROPERTY, true},
    {"AudSetup", [] { return AudSetup(); }, AUD_CMD_SETUP, true},
    {"Aud3GetGain", [] { return Aud3GetGain(0, 1, &g_dwWord); }, AUD_CMD_GET_PROPERTY, false},
    {"Aud3SetSampleFreq", [] { return Aud3SetSampleFreq(0, 1, 8000); }, AUD_CMD_SET_PROPERTY, false},
    {"Aud3SetBitsPerSample", [] { return Aud3SetBitsPerSample(0, 1, 8); }, AUD_CMD_SET_PROPERTY, false},
    {"Aud3SetCallbackInterval", [] { return Aud3SetCallbackInterval(10); }, AUD_CMD_SET_PROPERTY, false},
    {"Aud3SetCaptureEnable", [] { return Aud3SetCaptureEnable(0, 1, 1); }, AUD_CMD_SET_CAPTURE_ENABLE, false},
    {"Aud3GetSystemState", [] { return Aud3GetSystemState(&g_dwWord); }, AUD_CMD_GET_SYSTEM_STATE, false},
    {"Aud5GetSystemInfo", [] { return Aud5GetSystemInfo(&g_Aud5Info); }, AUD_CMD_GET_SYSTEM_INFO, false},
};

class I2cMutexTest : public ApiTest, public ::testing::WithParamInterface<I2C_CASE> {};

TEST_P(I2cMutexTest, OnlySetupGainAndEepromWaitForTheMutex)
{
    const I2C_CASE& c = GetParam();
    // Created before the call starts, so the mutex is taken from the first moment the call could
    // want it.
    CI2cHolder holder;
    std::atomic<bool> bHeldAtRequest{false};
    std::promise<void> requested;
    // Notes whether the mutex was still held elsewhere when the request arrived. It can serve one
    // request per test, as a second set_value would throw.
    m_pDriver->SetHandler(IOCTL(c.dwCommand), [&](const REQUEST&, void*, std::uint32_t* pdwReturned) {
        // Stored before the promise is set, so the test thread reads the final value once its wait
        // is over.
        bHeldAtRequest = holder.Held();
        requested.set_value();
        *pdwReturned = 0;
        return true;
    });
    ScriptSystemInfo(1, {{0x10, {1, 0, 0, 0}, 1}});
    CWatchedCall<int32_t> call(c.call);
    auto reached = requested.get_future();
    if (c.bTakesI2c) {
        // Held elsewhere, the mutex keeps the call from reaching the driver: the call falls
        // asleep waiting for it, and has asked the driver nothing.
        EXPECT_TRUE(call.WaitAsleep()) << "the call does not wait for the I2C mutex";
        // A wait of zero just polls. The call is already asleep by now, so no request can be on
        // its way.
        EXPECT_EQ(std::future_status::timeout, reached.wait_for(std::chrono::seconds(0)));
        holder.Release();
        ASSERT_EQ(std::future_status::ready, reached.wait_for(GENEROUS));
        EXPECT_FALSE(bHeldAtRequest) << "the request came only after the mutex was let go";
    } else {
        ASSERT_EQ(std::future_status::ready, reached.wait_for(GENEROUS)) << "the call waits for the I2C mutex";
        // The holder has not been told to let go yet, so a request arriving now proves that the
        // call went past the mutex without waiting.
        EXPECT_TRUE(bHeldAtRequest);
        holder.Release();
    }
    ASSERT_TRUE(call.Returned());
    // Being delayed by the mutex must not turn into a failure: the call succeeds in both branches.
    EXPECT_NE(0, call.Get());
}

INSTANTIATE_TEST_SUITE_P(Api, I2cMutexTest, ::testing::ValuesIn(I2C_CASES),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---- Bounded waits ------------------------------------------------------------------------

// The I2C mutex's bound, shown on a mutex of this test's own name, so that no other process's
// I2C mutex is held or waited for.
enum class EHolder { None, Holding, Abandoned };

// bTaken is the expected outcome. An abandoned mutex counts as taken, so a holder that died does
// not lock out everyone after it.
struct I2C_WAIT_CASE {
    const char* pszName;
    EHolder eHolder;
    bool bTaken;
};
void PrintTo(const I2C_WAIT_CASE& c, std::ostream* os) { *os << c.pszName; }

class I2cWaitTest : public ApiTest, public ::testing::WithParamInterface<I2C_WAIT_CASE> {};

TEST_P(I2cWaitTest, TakenWithinTheBoundOrRefusedWithTheReason)
{
    const I2C_WAIT_CASE& c = GetParam();
    const std::string name = audcap_test::UniqueName("i2c");
    CModuleMutex mutex(name.c_str());
    std::promise<void> taken;
    std::promise<void> letGo;
    std::thread holder;
    if (c.eHolder != EHolder::None) {
        holder = std::thread([&] {
            const PLAT_HANDLE hMutex = PlatCreateMutex(0, name.c_str());
            PlatWaitForSingleObject(hMutex, PLAT_INFINITE);
            taken.set_value();
            // A holder of the Abandoned kind skips this branch and ends while it still owns the
            // mutex.
            if (c.eHolder == EHolder::Holding) {
                letGo.get_future().wait();
                PlatReleaseMutex(hMutex);
            }
            PlatCloseHandle(hMutex);  // an abandoned holder ends without releasing it
        });
        taken.get_future().wait();
        // The join comes before the lock is tried, because a mutex becomes abandoned when its
        // owner's thread has ended, not before.
        if (c.eHolder == EHolder::Abandoned) {
            holder.join();
        }
    }
    bool bTaken = false;
    {
        // The frame gives the record its function name. The inner scope ends the lock and the
        // frame before the ring is read through an exported function.
        CApiFrame frame("Aud3SetGain");
        ASSERT_TRUE(frame.IsOpen());
        // A short bound keeps the refused case quick. The same 50 must show up in the message
        // checked below.
        CI2cLock lock(mutex, 50);
        bTaken = lock.Held();
    }
    const auto records = PopAllErrors();
    // Done before the checks: the early return or a failing ASSERT below would otherwise destroy a
    // thread that is still joinable, which ends the program.
    if (c.eHolder == EHolder::Holding) {
        letGo.set_value();
        holder.join();
    }
    EXPECT_EQ(c.bTaken, bTaken);
    if (c.bTaken) {
        // This covers the abandoned mutex too: taking it over leaves no warning behind.
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_TIMEOUT), CodeOf(records[0]));
    EXPECT_EQ("Gave up after 50 ms waiting for " + name + ": another thread or process holds it",
              std::string(records[0].szMessage));
    EXPECT_STREQ("Aud3SetGain", records[0].szFunction);
}

INSTANTIATE_TEST_SUITE_P(Api, I2cWaitTest,
                         ::testing::Values(I2C_WAIT_CASE{"Free", EHolder::None, true},
                                           I2C_WAIT_CASE{"HeldElsewhere", EHolder::Holding, false},
                                           I2C_WAIT_CASE{"Abandoned", EHolder::Abandoned, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Every line the error manager stores, whichever call's ring it lands in: each waiter below
// empties the ring that the others report into. Output runs under the manager's lock.
class CLineSink : public CErrorSink {
public:
    int Output(const char* pszLine) override
    {
        // Copies the text, so it does not matter how long the manager keeps the line.
        m_Lines.push_back(pszLine);
        return 1;
    }
    // Takes no lock, so it may be called just after the sink has been detached and no thread can
    // add lines any more.
    bool Has(const std::string& text) const
    {
        for (const std::string& line : m_Lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::string> m_Lines;
};

struct WAITER_CASE {
    const char* pszFunction;  // the function named in the record
    // Goes into the expected message word for word, so it has to match the library's own name for
    // the lock.
    const char* pszLock;
    std::function<int32_t()> call;
};

// Calls of the other generations are recorded under the Aud3 function they reach: AudSetGain as
// Aud3SetGain and Aud5Endup as Aud3Endup. The Aud3Control row shows that a stop sent as a raw
// command waits for the lifecycle lock as well.
const WAITER_CASE WAITER_CASES[] = {
    {"Aud3GetGain", "API lock", [] { std::uint32_t dwGain = 0; return Aud3GetGain(0, 1, &dwGain); }},
    {"Aud3SetGain", "API lock", [] { return AudSetGain(1, 3); }},
    {"Aud3Stop", "lifecycle lock", [] { return Aud3Stop(); }},
    {"Aud3Endup", "lifecycle lock", [] { return Aud5Endup(); }},
    {"Aud3QueryWaitAudio", "lifecycle lock", [] { AUDIO_CAPTURE_INFO info; return Aud3QueryWaitAudio(&info); }},
    {"Aud3Control", "lifecycle lock", [] { return Aud3Control(AUD_CMD_STOP, nullptr, 0, nullptr, 0, nullptr); }},
};

// A driver request that does not return holds the lock its call holds: here a system-state
// request the API lock, and a run request the lifecycle lock. The calls queued behind them
// give up after the bound instead of waiting with them.
TEST_F(ApiTest, CallsQueuedBehindRequestsThatDoNotReturnGiveUp)
{
    std::promise<void> release;
    // Shared, because both blocked handlers wait for the same signal and a plain future allows one
    // waiter.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> apiHeld;
    std::promise<void> lifecycleHeld;
    // Builds a handler that reports its arrival and then blocks inside the driver request. It
    // refers to locals of this test, so both blocked calls must have finished before those go out
    // of scope.
    auto Hold = [&](std::promise<void>& held) {
        return [&](const REQUEST&, void*, std::uint32_t* pdwReturned) {
            held.set_value();
            released.wait();
            *pdwReturned = 0;
            return true;
        };
    };
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_SYSTEM_STATE), Hold(apiHeld));
    m_pDriver->SetHandler(IOCTL(AUD_CMD_RUN), Hold(lifecycleHeld));
    ASSERT_NE(0, Aud3Setup());
    std::uint32_t dwState = 0;
    auto apiHolder = std::async(std::launch::async, [&] { return Aud3GetSystemState(&dwState); });
    auto lifecycleHolder = std::async(std::launch::async, [] { return Aud3Run(); });
    // Waiting for both requests makes sure that both locks are taken before any waiter starts.
    // Otherwise a waiter could slip in first and succeed.
    apiHeld.get_future().wait();
    lifecycleHeld.get_future().wait();

    CLineSink sink;
    g_ErrorManager.AttachSink(&sink);
    std::vector<std::future<int32_t>> waiters;
    for (const WAITER_CASE& c : WAITER_CASES) {
        // One thread per waiter lets the bounds run side by side: six waits of 10 seconds take
        // about 10 seconds instead of 60.
        waiters.push_back(std::async(std::launch::async, c.call));
    }
    std::vector<int32_t> results;
    for (std::future<int32_t>& waiter : waiters) {
        // Calling get on a waiter that is stuck would block the test, so the loop stops here. The
        // short result list then fails the size check below.
        if (waiter.wait_for(GENEROUS) != std::future_status::ready) {
            ADD_FAILURE() << "a waiter did not give up";
            break;
        }
        results.push_back(waiter.get());
    }
    // Detached before the lines are searched and before the sink goes out of scope, so the manager
    // keeps no pointer to it.
    g_ErrorManager.AttachSink(nullptr);
    // Must come before the ASSERT below. Futures from std::async wait in their destructors, so
    // leaving the test with the handlers still blocked would hang it.
    release.set_value();
    ASSERT_EQ(std::size(WAITER_CASES), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const WAITER_CASE& c = WAITER_CASES[i];
        SCOPED_TRACE(c.pszFunction);
        EXPECT_EQ(0, results[i]);
        EXPECT_TRUE(sink.Has(std::string(c.pszFunction) + " Gave up after 10000 ms waiting for the " + c.pszLock +
                             ": a call holding it does not return"));
    }
    // The two blocked calls succeed once their requests return; the waiters that gave up did not
    // disturb them.
    EXPECT_NE(0, apiHolder.get());
    EXPECT_NE(0, lifecycleHolder.get());
    // The stop and endup calls gave up without any effect, so the run that was under way decides
    // the final state.
    EXPECT_EQ(CAP_STATE_RUN, g_DvrAud.GetState());
}

// ---- The capture method ----------------------------------------------------------------

struct METHOD_CASE {
    // Used as the test's suffix and as the state expected between the brackets of Cur[...], so it
    // must match the library's spelling.
    const char* pszState;
    // Leads from NONE, where the fixture's reset leaves the device, to the state under test.
    std::function<void()> enter;
    bool bAllowed;
};
void PrintTo(const METHOD_CASE& c, std::ostream* os) { *os << c.pszState; }

class CaptureMethodStateTest : public ApiTest, public ::testing::WithParamInterface<METHOD_CASE> {};

TEST_P(CaptureMethodStateTest, AllowedOnlyInSetupWithTheStateMessageOtherwise)
{
    const METHOD_CASE& c = GetParam();
    c.enter();
    // Remembered so that a refusal can be shown to leave the method as it was, whatever the
    // default is.
    const std::uint32_t dwBefore = g_DvrAud.GetCaptureMethod();
    const int32_t nResult = Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT);
    const auto records = PopAllErrors();
    if (c.bAllowed) {
        EXPECT_EQ(1, nResult);
        EXPECT_EQ(CAPTURE_METHOD_EVENT, g_DvrAud.GetCaptureMethod());
        EXPECT_TRUE(records.empty());
        return;
    }
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(dwBefore, g_DvrAud.GetCaptureMethod());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(Stored(ERR_INVALID_STATE), CodeOf(records[0]));
    // The text is compared exactly, including the blank before the comma. In the NONE row it
    // reads: At Aud3SetCaptureMethod , Cur[NONE] Alw[SETUP].
    EXPECT_EQ("At Aud3SetCaptureMethod , Cur[" + std::string(c.pszState) + "] Alw[SETUP]",
              std::string(records[0].szMessage));
    EXPECT_STREQ("Aud3SetCaptureMethod", records[0].szFunction);
}

// An ASSERT inside one of these lambdas ends the lambda alone. The test would go on, but it is
// already marked as failed.
const METHOD_CASE METHOD_CASES[] = {
    {"NONE", [] {}, false},
    {"SETUP", [] { ASSERT_NE(0, Aud3Setup()); }, true},
    {"RUN", [] { ASSERT_NE(0, Aud3Setup()); ASSERT_NE(0, Aud3Run()); }, false},
};

INSTANTIATE_TEST_SUITE_P(Api, CaptureMethodStateTest, ::testing::ValuesIn(METHOD_CASES),
                         [](const auto& info) { return std::string(info.param.pszState); });

TEST_F(ApiTest, AnUnknownCaptureMethodSucceedsAndChangesNothing)
{
    ASSERT_NE(0, Aud3Setup());
    // The event method is chosen first because it differs from the default. If the unknown value
    // reset the method to the default, the last check would notice.
    ASSERT_EQ(1, Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT));
    // The result is 1 although nothing changes, so a client cannot tell from it whether its value
    // was known.
    EXPECT_EQ(1, Aud3SetCaptureMethod(1));
    EXPECT_EQ(CAPTURE_METHOD_EVENT, g_DvrAud.GetCaptureMethod());
}

TEST_F(ApiTest, TheChosenMethodHoldsThroughRunAndStopUntilEndup)
{
    ASSERT_NE(0, Aud3Setup());
    ASSERT_EQ(1, Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT));
    ASSERT_NE(0, Aud3Run());
    ASSERT_NE(0, Aud3Stop());
    EXPECT_EQ(CAPTURE_METHOD_EVENT, g_DvrAud.GetCaptureMethod());
    ASSERT_NE(0, Aud3Endup());
    // Endup puts the callback method back, so a client that wants events has to choose them again
    // after its next setup.
    EXPECT_EQ(CAPTURE_METHOD_CALLBACK, g_DvrAud.GetCaptureMethod());
}

}  // namespace
