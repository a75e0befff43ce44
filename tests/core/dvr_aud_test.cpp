// The device object's command dispatcher, device search, lifecycle and error drain, driven
// through the scripted driver.
#include "core/dvr_aud.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "errors/error_manager.h"
#include "errors/error_report.h"
#include "platform/handles.h"
#include "support/scripted_driver.h"

using namespace audcap_test;

namespace {

// The code that refusal records hold once they have passed through the manager. Rejected buffers
// and unknown commands share it, so the tests need the message text to tell the two apart.
constexpr std::uint32_t STORED_INVALID_BUFFER = 0x48000200u;

// Swaps in a fresh error manager for the length of a test.
class CManagerScope {
public:
    // The pointer is saved in the initializer list, before the body publishes the new manager;
    // saving it any later would store the test's own manager and leave the global dangling after
    // the test.
    CManagerScope() : m_pSaved(g_pErrorManager) { g_pErrorManager = &m_Manager; }
    // The body runs before the members are destroyed, so the global stops pointing at m_Manager
    // while that object still exists.
    ~CManagerScope() { g_pErrorManager = m_pSaved; }
    CManagerScope(const CManagerScope&) = delete;
    CManagerScope& operator=(const CManagerScope&) = delete;
    CErrorManager& Manager() { return m_Manager; }

private:
    // Owned by value, so each scope starts with a manager of its own and no record carries over
    // from one test to the next.
    CErrorManager m_Manager{ERR_SOURCE_DLL};
    CErrorManagerBase* m_pSaved;
};

// Fixture for the tests that run against one registered scripted driver. Member order matters:
// m_Dvr is declared last and so destroyed first, while the device registration, the driver and the
// published manager still exist for whatever its destructor sends.
class DvrAudTest : public ::testing::Test {
protected:
    // Pops every record through the dispatcher until the empty answer.
    std::vector<ERROR_RECORD> PopAll()
    {
        std::vector<ERROR_RECORD> records;
        // The bound keeps a queue that never answers with the end mark from hanging the test. It
        // lies well above the largest count a test here expects, so a runaway queue shows up as a
        // wrong size. The end mark itself is not added to the result.
        for (int i = 0; i < 300; ++i) {
            ERROR_RECORD record;
            // Fetching an error counts as a success even when there is none left; the end of the
            // queue is told by the code in the record and not by the return value. Such a fetch
            // can also pull records out of the driver, so anything a test wants to know about the
            // driver's queue must be checked before this loop.
            EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr));
            if (record.dwCode == ERR_NO_MORE_ERRORS) {
                break;
            }
            records.push_back(record);
        }
        return records;
    }

    static std::vector<std::uint32_t> CodesOf(const std::vector<ERROR_RECORD>& records)
    {
        std::vector<std::uint32_t> codes;
        for (const ERROR_RECORD& record : records) {
            // The unary plus makes a temporary copy of the code, so push_back binds its reference
            // to that copy and not to a field inside the record, which may be misaligned. The same
            // plus appears in the comparisons further down for the same reason.
            codes.push_back(+record.dwCode);
        }
        return codes;
    }

    CManagerScope m_Scope;
    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
    CDvrAud m_Dvr;
};

constexpr std::uint32_t IOCTL(std::uint32_t c) { return AUD_IOCTL(c); }

// Names the instances of a parameterized suite after their table row. GoogleTest accepts only
// letters, digits and underscores here and wants each name once per suite, so new rows must keep
// to that.
template <typename T>
std::string CaseName(const ::testing::TestParamInfo<T>& param)
{
    return param.param.pszName;
}

// ---- Buffer checks -------------------------------------------------------------------

struct BUFFER_CASE {
    const char* pszName;
    // The plain command number; the test turns it into the driver's request code with IOCTL before
    // comparing it with what the driver saw.
    std::uint32_t dwCommand;
    // False passes a null pointer while dwInSize keeps its value. DirectNull, for example, passes
    // null with a size of 20, which shows that the null check answers and not the size check. bOut
    // works the same way with dwOutSize.
    bool bIn;
    std::uint32_t dwInSize;
    bool bOut;
    std::uint32_t dwOutSize;
    const char* pszRefusal;  // nullptr: forwarded to the driver
    std::uint32_t dwReturnedAfterRefusal;
};

class DvrAudBufferTest : public DvrAudTest, public ::testing::WithParamInterface<BUFFER_CASE> {};

// Each row either reaches the driver or is refused, and the two outcomes are told apart by what
// happens to the one error queued in the driver: a success leaves it there, a refusal drains it
// into the ring behind the refusal's own record.
TEST_P(DvrAudBufferTest, ChecksEachBufferAtItsMinimumAndOneByteBelow)
{
    const BUFFER_CASE& c = GetParam();
    // 512 bytes exceed the largest size in the table, 384, so the sizes passed on are claims about
    // real memory and the dispatcher is free to touch all of it.
    std::array<std::uint8_t, 512> in{};
    std::array<std::uint8_t, 512> out{};
    // A version 3 system-information request, so its reply is checked.
    const AUD3_SYSINFO_REQUEST sysinfo{384, AUDC_MAGIC, 3, 0};
    std::memcpy(in.data(), &sysinfo, sizeof(sysinfo));
    // Queued for accepted rows as well, so that the success branch can show that nothing was
    // drained.
    m_pDriver->QueueError(0x44000700u, "driver reason");
    if (c.pszRefusal == nullptr) {
        m_pDriver->Script(IOCTL(c.dwCommand), ANSWER{true, {}, std::nullopt});
    }

    // A start value that no row expects, so a call that never writes the count fails in both
    // branches.
    std::uint32_t dwReturned = 0xDEADBEEF;
    const int nResult = m_Dvr.Control(c.dwCommand, c.bIn ? in.data() : nullptr, c.dwInSize,
                                      c.bOut ? out.data() : nullptr, c.dwOutSize, &dwReturned);
    const auto codes = m_pDriver->Codes();
    if (c.pszRefusal == nullptr) {
        EXPECT_NE(0, nResult);
        EXPECT_EQ(0u, dwReturned) << "the driver's count replaces the reply size";
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(IOCTL(c.dwCommand), codes.back());
        EXPECT_EQ(1u, m_pDriver->QueuedErrors()) << "a success leaves the driver's queue alone";
        return;
    }
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(c.dwReturnedAfterRefusal, dwReturned);
    for (std::uint32_t code : codes) {
        EXPECT_EQ(IOCTL(AUD_CMD_GET_ERROR), code) << "nothing but the drain reaches the driver";
    }
    // The order is part of the contract: the refusal is recorded first and the driver's reasons
    // are drained after it, so an application that reads errors oldest first sees the direct cause
    // first.
    const auto records = PopAll();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(STORED_INVALID_BUFFER, +records[0].dwCode);
    EXPECT_STREQ(c.pszRefusal, records[0].szMessage);
    // The function field is empty because this test never sets a current function on the manager.
    EXPECT_STREQ("", records[0].szFunction);
    EXPECT_EQ(0x44000700u, +records[1].dwCode);
    EXPECT_STREQ("driver reason", records[1].szMessage);
}

constexpr const char* IN_NULL = "In_Buffer NULL";
constexpr const char* IN_SIZE = "Check_InSize invalied";
constexpr const char* OUT_NULL = "Out_Buffer NULL";
constexpr const char* OUT_SIZE = "Check_OutSize invalied";

// Most commands get a row at the exact minimum and one a byte below it, such as 20 and 19 for
// AUD_CMD_DIRECT. AUD_CMD_GET_ERROR has only refusals here: the success branch expects the command
// itself to be forwarded with a count of 0, while a good fetch answers from the ring with 210
// bytes, which GetErrorOnEmptyQueuesAnswersTheEndMarkAndZeros checks.
INSTANTIATE_TEST_SUITE_P(
    Commands, DvrAudBufferTest,
    ::testing::Values(
        BUFFER_CASE{"DirectAtMin", AUD_CMD_DIRECT, true, 20, false, 0, nullptr, 0},
        BUFFER_CASE{"DirectShort", AUD_CMD_DIRECT, true, 19, false, 0, IN_SIZE, 0},
        BUFFER_CASE{"DirectNull", AUD_CMD_DIRECT, false, 20, false, 0, IN_NULL, 0},
        BUFFER_CASE{"SetPropAtMin", AUD_CMD_SET_PROPERTY, true, 36, false, 0, nullptr, 0},
        BUFFER_CASE{"SetPropShort", AUD_CMD_SET_PROPERTY, true, 35, false, 0, IN_SIZE, 0},
        BUFFER_CASE{"SetPropNull", AUD_CMD_SET_PROPERTY, false, 36, false, 0, IN_NULL, 0},
        BUFFER_CASE{"GetPropAtMin", AUD_CMD_GET_PROPERTY, true, 36, true, 36, nullptr, 0},
        BUFFER_CASE{"GetPropInShort", AUD_CMD_GET_PROPERTY, true, 35, true, 36, IN_SIZE, 0},
        BUFFER_CASE{"GetPropOutNull", AUD_CMD_GET_PROPERTY, true, 36, false, 36, OUT_NULL, 0},
        BUFFER_CASE{"GetPropOutShort", AUD_CMD_GET_PROPERTY, true, 36, true, 35, OUT_SIZE, 0},
        BUFFER_CASE{"EnableAtMin", AUD_CMD_SET_CAPTURE_ENABLE, true, 12, false, 0, nullptr, 0},
        BUFFER_CASE{"EnableShort", AUD_CMD_SET_CAPTURE_ENABLE, true, 11, false, 0, IN_SIZE, 0},
        BUFFER_CASE{"SysInfoAtMin", AUD_CMD_GET_SYSTEM_INFO, true, 16, true, 384, nullptr, 0},
        BUFFER_CASE{"SysInfoInNull", AUD_CMD_GET_SYSTEM_INFO, false, 16, true, 384, IN_NULL, 0},
        BUFFER_CASE{"SysInfoInShort", AUD_CMD_GET_SYSTEM_INFO, true, 15, true, 384, IN_SIZE, 0},
        BUFFER_CASE{"SysInfoOutNull", AUD_CMD_GET_SYSTEM_INFO, true, 16, false, 384, OUT_NULL, 0},
        BUFFER_CASE{"SysInfoOutShort", AUD_CMD_GET_SYSTEM_INFO, true, 16, true, 383, OUT_SIZE, 0},
        BUFFER_CASE{"StateAtMin", AUD_CMD_GET_SYSTEM_STATE, false, 0, true, 4, nullptr, 0},
        BUFFER_CASE{"StateOutNull", AUD_CMD_GET_SYSTEM_STATE, false, 0, false, 4, OUT_NULL, 0},
        BUFFER_CASE{"StateOutShort", AUD_CMD_GET_SYSTEM_STATE, false, 0, true, 3, OUT_SIZE, 0},
        BUFFER_CASE{"ReadEepromAtMin", AUD_CMD_READ_USER_EEPROM, true, 18, true, 18, nullptr, 0},
        BUFFER_CASE{"ReadEepromInShort", AUD_CMD_READ_USER_EEPROM, true, 17, true, 18, IN_SIZE, 0},
        BUFFER_CASE{"ReadEepromOutShort", AUD_CMD_READ_USER_EEPROM, true, 18, true, 17, OUT_SIZE, 0},
        BUFFER_CASE{"WriteEepromAtMin", AUD_CMD_WRITE_USER_EEPROM, true, 18, false, 0, nullptr, 0},
        BUFFER_CASE{"WriteEepromShort", AUD_CMD_WRITE_USER_EEPROM, true, 17, false, 0, IN_SIZE, 0},
        BUFFER_CASE{"GetErrorOutNull", AUD_CMD_GET_ERROR, false, 0, false, 210, OUT_NULL, 0},
        BUFFER_CASE{"GetErrorOutShort", AUD_CMD_GET_ERROR, false, 0, true, 209, OUT_SIZE, 0}),
    CaseName<BUFFER_CASE>);

// The sizes 40 and 50 are above the minimum of 36 on purpose: the minimum is only a lower limit,
// and the driver must see the caller's sizes, not the trimmed ones.
TEST_F(DvrAudTest, ForwardsTheCallersBytesUnchangedWithTheirFullSize)
{
    std::array<std::uint8_t, 40> in{};
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Values 1 to 40 are all different and none is zero, so a shifted, shortened or
        // zero-filled copy would be noticed.
        in[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::array<std::uint8_t, 50> out{};
    m_pDriver->Script(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{true, {9, 8, 7}, std::nullopt});
    std::uint32_t dwReturned = 0;
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_GET_PROPERTY, in.data(), 40, out.data(), 50, &dwReturned));
    const auto requests = m_pDriver->Requests();
    ASSERT_EQ(1u, requests.size());
    // A literal instead of IOCTL(), so that a change to the macro itself is caught. In the Windows
    // control code layout 0x222048 is device type 0x22 and function 0x812, because 0x812 shifted
    // left by two is 0x2048, with access and method both 0.
    EXPECT_EQ(0x222048u, requests[0].dwCode);
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.end()), requests[0].In);
    EXPECT_EQ(50u, requests[0].dwOutSize);
    // The count comes from the three bytes the driver answered, not from the 50 the caller
    // offered.
    EXPECT_EQ(3u, dwReturned);
    EXPECT_EQ(9, out[0]);
}

TEST_F(DvrAudTest, SystemInfoOfAnotherVersionIsForwardedWithoutAReplyBuffer)
{
    // The version field of 2 is what lifts the reply check. The same command with version 3 is
    // refused for a null reply buffer, as the row SysInfoOutNull shows.
    const AUD3_SYSINFO_REQUEST request{0, AUDC_MAGIC, 2, 0};
    m_pDriver->Script(IOCTL(AUD_CMD_GET_SYSTEM_INFO), ANSWER{});
    std::uint32_t dwReturned = 5;
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_SYSTEM_INFO, &request, sizeof(request), nullptr, 0, &dwReturned));
    EXPECT_EQ(0u, dwReturned);
    EXPECT_EQ(std::vector<std::uint32_t>{0x22206Cu}, m_pDriver->Codes());
}

// When the driver itself refuses a forwarded command, the dispatcher adds no record of its own.
// That differs from a refused buffer, where its own record comes first.
TEST_F(DvrAudTest, AFailedForwardedCommandLeavesOnlyTheDriversReasonsOldestFirst)
{
    m_pDriver->Script(IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    m_pDriver->QueueError(0x44000100u, "first");
    m_pDriver->QueueError(0x44000101u, "second");
    const AUD3_PROPERTY property{AUD_PROP_GAIN, 1, 3, 200, 0, 0, {0, 0}, 0};
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SET_PROPERTY, &property, sizeof(property), nullptr, 0, nullptr));
    // Checked before PopAll, because the fetches in there drain the driver too and would hide a
    // failed command that had not done so.
    EXPECT_EQ(0u, m_pDriver->QueuedErrors()) << "the failure drained the driver";
    const auto records = PopAll();
    EXPECT_EQ((std::vector<std::uint32_t>{0x44000100u, 0x44000101u}), CodesOf(records));
    EXPECT_STREQ("second", records[1].szMessage);
}

// ---- Unknown codes -------------------------------------------------------------------

TEST_F(DvrAudTest, UnknownCodesAreRefusedWithTheirCodeInLowercaseHex)
{
    for (std::uint32_t code : {0x806u, 0x807u, 0x808u, 0x809u, 0x810u, 0x800u, 0x822u, 0xABCu, 0u,
                               0x80Eu, 0x813u, 0x822u}) {
        SCOPED_TRACE(code);
        std::uint32_t dwReturned = 1;
        EXPECT_EQ(0, m_Dvr.Control(code, nullptr, 0, nullptr, 0, &dwReturned));
        EXPECT_EQ(0u, dwReturned);
        char szExpected[64];
        std::snprintf(szExpected, sizeof(szExpected), "CMD 0x%x was not implemented.", code);
        const auto records = PopAll();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(STORED_INVALID_BUFFER, +records[0].dwCode);
        EXPECT_STREQ(szExpected, records[0].szMessage);
    }
    // The driver's request list grows over the whole loop, so one look at the end covers all the
    // codes. Drain requests are allowed because each refusal asks the driver for its reasons.
    EXPECT_TRUE([&] {
        for (std::uint32_t code : m_pDriver->Codes()) {
            if (code != IOCTL(AUD_CMD_GET_ERROR)) return false;
        }
        return true;
    }()) << "unknown codes never reach the driver";
}

// ---- Error ring service and drain ----------------------------------------------------

TEST_F(DvrAudTest, GetErrorOnEmptyQueuesAnswersTheEndMarkAndZeros)
{
    std::array<std::uint8_t, 210> out;
    out.fill(0xCC);
    std::uint32_t dwReturned = 0;
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_ERROR, nullptr, 0, out.data(), 210, &dwReturned));
    EXPECT_EQ(210u, dwReturned);
    std::array<std::uint8_t, 210> expected{};
    // The end mark 0x00000200 in little-endian order is 00 02 00 00, so of the record's bytes only
    // the one at index 1 is not zero.
    expected[1] = 0x02;
    EXPECT_EQ(expected, out);
}

// An application has to fetch its errors before it issues the next traced command, since that
// command discards them. The fetch itself must not clear the ring, or it would destroy the records
// it is asked to return.
TEST_F(DvrAudTest, TracedCommandsEmptyTheRingAndGetErrorDoesNot)
{
    m_Scope.Manager().Report(0x40000600u, 0, "old", nullptr);
    m_pDriver->Script(IOCTL(AUD_CMD_GET_SYSTEM_STATE), ANSWER{});
    std::uint32_t dwState = 0;
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, 4, nullptr));
    EXPECT_TRUE(PopAll().empty()) << "a traced command starts with an empty ring";

    m_Scope.Manager().Report(0x40000600u, 0, "kept", nullptr);
    const auto records = PopAll();
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ("kept", records[0].szMessage);
}

struct END_MARK_CASE {
    std::uint32_t dwCode;
    bool bEndsQueue;
};

class DvrAudEndMarkTest : public DvrAudTest, public ::testing::WithParamInterface<END_MARK_CASE> {};

// The candidate sits between two ordinary records. If it ends the queue it is taken from the
// driver and dropped, and "after" arrives only with a later drain; if not, it is delivered in its
// place like any other record.
TEST_P(DvrAudEndMarkTest, DrainStopsOnlyAtSuccessCodeNumberTwo)
{
    m_pDriver->QueueError(0x44000100u, "before");
    m_pDriver->QueueError(GetParam().dwCode, "candidate");
    m_pDriver->QueueError(0x44000101u, "after");
    const auto records = PopAll();
    if (GetParam().bEndsQueue) {
        // The drain stopped at the candidate without queueing it; the next drain goes on.
        EXPECT_EQ((std::vector<std::uint32_t>{0x44000100u, 0x44000101u}), CodesOf(records));
    } else {
        EXPECT_EQ((std::vector<std::uint32_t>{0x44000100u, GetParam().dwCode, 0x44000101u}),
                  CodesOf(records));
    }
}

// The rows pin down which bits count. Bits 29 to 31 must be clear, as 0x20000200, 0x48000200 and
// 0x80000200 do not end the queue, and the number from bit 8 up must be 2, as 0x00000300 does not
// either. The low byte and bits 20, 23 and 26 to 28 are ignored: 0x000002FF and 0x1C000200 still
// end it.
INSTANTIATE_TEST_SUITE_P(Codes, DvrAudEndMarkTest,
                         ::testing::Values(END_MARK_CASE{0x00000200u, true}, END_MARK_CASE{0x04000200u, true},
                                           END_MARK_CASE{0x00800200u, true}, END_MARK_CASE{0x00100200u, true},
                                           END_MARK_CASE{0x000002FFu, true}, END_MARK_CASE{0x1C000200u, true},
                                           END_MARK_CASE{0x20000200u, false}, END_MARK_CASE{0x48000200u, false},
                                           END_MARK_CASE{0x00000300u, false}, END_MARK_CASE{0x80000200u, false}));

TEST_F(DvrAudTest, DrainIntoAFullRingLeavesTheRestQueuedInTheDriver)
{
    for (std::uint32_t i = 0; i < 130; ++i) {
        // The index fits into the low byte, 129 being 0x81, so each record carries its own
        // position and a lost, doubled or reordered one shows in the last loop. With bit 30 set,
        // none of them can pass for an end mark.
        m_pDriver->QueueError(0x44000000u | i, "queued");
    }
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SET_PROPERTY, nullptr, 0, nullptr, 0, nullptr));
    // The refusal and 127 driver records fill the ring; the drain takes no record from the
    // driver that the ring cannot hold, so nothing is lost.
    EXPECT_EQ(3u, m_pDriver->QueuedErrors());
    ERROR_RECORD first;
    // Popped straight from the manager, because a fetch through the dispatcher could refill the
    // freed place from the driver at once. The ring goes from 128 records to 127.
    ASSERT_EQ(1, m_Scope.Manager().PopRecord(&first));
    EXPECT_EQ(STORED_INVALID_BUFFER, +first.dwCode);
    // One failed call brings at most the bound from the driver; the rest waits in the driver
    // for the next failed call.
    auto records = PopAll();
    // The 127 records left in the ring and one more drawn from the driver during the fetches make
    // 128, the bound. The driver then keeps 130 - 128 = 2, although the ring has room again.
    ASSERT_EQ(AUD_DRIVER_ERRORS_PER_CALL, records.size());
    EXPECT_EQ(2u, m_pDriver->QueuedErrors());
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SET_PROPERTY, nullptr, 0, nullptr, 0, nullptr));
    // Takes off the second call's own refusal, so that only driver records are joined to the first
    // batch: 128 and 2 give 130.
    ASSERT_EQ(1, m_Scope.Manager().PopRecord(&first));
    const auto rest = PopAll();
    records.insert(records.end(), rest.begin(), rest.end());
    ASSERT_EQ(130u, records.size());
    for (std::uint32_t i = 0; i < 130; ++i) {
        EXPECT_EQ(0x44000000u | i, +records[i].dwCode) << i;
    }
}

// Before the process publishes its manager (or in a host that never does), every report,
// drain and fetch of the device object finds nothing to reach and records nothing.
TEST_F(DvrAudTest, WithoutAPublishedManagerNothingIsRecordedAndNothingBreaks)
{
    // Kept in a local so the test can look into the fixture's manager afterwards, when its ring
    // must still be empty.
    CErrorManagerBase* const pManager = g_pErrorManager;
    g_pErrorManager = nullptr;
    m_pDriver->QueueError(0x44000701u, "queued");
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SET_PROPERTY, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(0, m_Dvr.ReportError(ERR_INVALID_STATE, 0, "refused"));
    ERROR_RECORD record;
    std::memset(&record, 0xCC, sizeof(record));
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr));
    EXPECT_EQ(ERR_NO_MORE_ERRORS, +record.dwCode);
    EXPECT_EQ(1u, m_pDriver->QueuedErrors()) << "a record with nowhere to go stays in the driver";
    // The record still holds the end mark from the fetch before, so a code of 0 after the failed
    // fetch shows that the call cleared it and did not just leave it alone.
    m_pDriver->FailErrorFetch(true);
    EXPECT_EQ(0, m_Dvr.FetchDriverError(&record));
    EXPECT_EQ(0u, +record.dwCode);
    // The open handle has to go first, or OpenDevice could answer from it. With the name
    // unregistered as well, the search finds nothing, and that failure too must cope with the null
    // manager.
    m_Dvr.CloseDevice();
    audcap::UnregisterDevice(AUD_DEVICE_NAME);
    EXPECT_EQ(0, m_Dvr.OpenDevice());
    g_pErrorManager = pManager;
    EXPECT_EQ(0, pManager->PopRecord(&record));
}

TEST_F(DvrAudTest, ADriverThatWritesNoErrorRecordHandsOverZerosNotStackBytes)
{
    // The driver reports success but supplies no bytes. A code of 0 is not an end mark, because
    // its number is not 2, so the zeroed record is handed to the caller as an ordinary one.
    m_pDriver->Script(IOCTL(AUD_CMD_GET_ERROR), ANSWER{true, {}, std::nullopt});
    ERROR_RECORD record;
    std::memset(&record, 0xCC, sizeof(record));
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr));
    const ERROR_RECORD zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &record, sizeof(record)));
}

// The failed fetch is itself an error: it is queued with the manager's current function name and
// returned by the same call. PopAll must not be used while the driver keeps failing, since each
// further fetch would queue another record and the end mark would never come.
TEST_F(DvrAudTest, AFailedFetchQueuesADriverErrorRecordAndEndsTheDrain)
{
    m_pDriver->FailErrorFetch(true);
    m_Scope.Manager().SetCurrentFunction("Aud3Caller");
    ERROR_RECORD record;
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr));
    EXPECT_EQ(0x48000300u, +record.dwCode);
    EXPECT_STREQ("", record.szMessage);
    EXPECT_STREQ("Aud3Caller", record.szFunction);
    EXPECT_EQ(0u, +record.dwReserved);
    EXPECT_EQ(1, m_Dvr.Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr));
    EXPECT_EQ(0x48000300u, +record.dwCode) << "each drain queues one such record";
    m_pDriver->FailErrorFetch(false);
    EXPECT_TRUE(PopAll().empty());
}

// A driver that never sends its end mark: one failed call brings at most one bound's worth of
// its records, and the application's loop until ERR_NO_MORE_ERRORS ends.
TEST_F(DvrAudTest, ADriverWithoutEndMarkGivesAtMostTheBoundPerFailedCall)
{
    // Answers each error request with the same record and never with an end mark, so only the
    // bound can stop the drain.
    m_pDriver->SetHandler(IOCTL(AUD_CMD_GET_ERROR), [](const REQUEST&, void* pOut, std::uint32_t* pdwReturned) {
        const ERROR_RECORD record = MakeRecord(0x44000700u, "again");
        std::memcpy(pOut, &record, sizeof(record));
        *pdwReturned = sizeof(record);
        return true;
    });
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SET_PROPERTY, nullptr, 0, nullptr, 0, nullptr));
    const auto records = PopAll();
    // One refusal plus the bound. Without a limit PopAll would run on to its own cap of 300 and
    // the count would not match.
    ASSERT_EQ(AUD_DRIVER_ERRORS_PER_CALL + 1, records.size());
    EXPECT_EQ(STORED_INVALID_BUFFER, +records.front().dwCode);
    EXPECT_EQ(0x44000700u, +records.back().dwCode);
}

// ---- Lifecycle -----------------------------------------------------------------------

struct LIFECYCLE_CASE {
    const char* pszName;
    // Must not be empty, since the test takes the last entry with back().
    std::vector<std::uint32_t> Commands;   // all but the last only set the scene
    std::uint32_t dwFailingRequest;        // driver request refused, or 0
    int nLastResult;
    std::uint32_t dwFinalState;
    std::vector<std::uint32_t> LastRequests;  // driver requests of the last command, drain excluded
};

class DvrAudLifecycleTest : public DvrAudTest, public ::testing::WithParamInterface<LIFECYCLE_CASE> {};

// The scene is set with a willing driver, and the failure is scripted only then, so it can hit
// nothing but the command under test. A row such as RunFailing needs its set-up to succeed first.
TEST_P(DvrAudLifecycleTest, DrivesTheDriverAndTheState)
{
    const LIFECYCLE_CASE& c = GetParam();
    m_pDriver->AllowLifecycle();
    for (std::size_t i = 0; i + 1 < c.Commands.size(); ++i) {
        ASSERT_NE(0, m_Dvr.Control(c.Commands[i], nullptr, 0, nullptr, 0, nullptr));
    }
    if (c.dwFailingRequest != 0) {
        m_pDriver->Script(IOCTL(c.dwFailingRequest), ANSWER{false, {}, std::nullopt});
    }
    // Forgets the requests of the preparing commands, so the comparison below covers the last
    // command alone.
    m_pDriver->ClearRequests();
    EXPECT_EQ(c.nLastResult, m_Dvr.Control(c.Commands.back(), nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(c.dwFinalState, m_Dvr.GetState());
    std::vector<std::uint32_t> codes;
    for (std::uint32_t code : m_pDriver->Codes()) {
        // Failing commands also ask the driver for errors. These requests are left out so that the
        // rows list only the lifecycle steps.
        if (code != IOCTL(AUD_CMD_GET_ERROR)) codes.push_back(code);
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t command : c.LastRequests) expected.push_back(IOCTL(command));
    EXPECT_EQ(expected, codes);
}

// The rows fix three rules. Repeating a reached state succeeds without a driver request, as in
// SetupTwice, StopInSetup and EndupInNone. A failed step is undone and the state stays where it
// was: a refused AUD_CMD_RUN is followed by AUD_CMD_STOP, and a refused AUD_CMD_SETUP by
// AUD_CMD_ENDUP without unregistering an event that was never registered. Going down is not held
// up by the driver: a refused stop still returns 1 and leaves the running state.
INSTANTIATE_TEST_SUITE_P(
    Commands, DvrAudLifecycleTest,
    ::testing::Values(
        LIFECYCLE_CASE{"Setup", {AUD_CMD_SETUP}, 0, 1, CAP_STATE_SETUP, {AUD_CMD_SETUP, AUD_CMD_REGISTER_EVENT}},
        LIFECYCLE_CASE{"SetupTwice", {AUD_CMD_SETUP, AUD_CMD_SETUP}, 0, 1, CAP_STATE_SETUP, {}},
        LIFECYCLE_CASE{"SetupFailing", {AUD_CMD_SETUP}, AUD_CMD_SETUP, 0, CAP_STATE_NONE,
                       {AUD_CMD_SETUP, AUD_CMD_ENDUP}},
        LIFECYCLE_CASE{"SetupWhileRunning", {AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_SETUP}, 0, 0, CAP_STATE_RUN, {}},
        LIFECYCLE_CASE{"Run", {AUD_CMD_SETUP, AUD_CMD_RUN}, 0, 1, CAP_STATE_RUN, {AUD_CMD_RUN}},
        LIFECYCLE_CASE{"RunFailing", {AUD_CMD_SETUP, AUD_CMD_RUN}, AUD_CMD_RUN, 0, CAP_STATE_SETUP,
                       {AUD_CMD_RUN, AUD_CMD_STOP}},
        LIFECYCLE_CASE{"RunInNone", {AUD_CMD_RUN}, 0, 0, CAP_STATE_NONE, {}},
        LIFECYCLE_CASE{"Stop", {AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_STOP}, 0, 1, CAP_STATE_SETUP, {AUD_CMD_STOP}},
        LIFECYCLE_CASE{"StopFailingStillStops", {AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_STOP}, AUD_CMD_STOP, 1,
                       CAP_STATE_SETUP, {AUD_CMD_STOP}},
        LIFECYCLE_CASE{"StopInSetup", {AUD_CMD_SETUP, AUD_CMD_STOP}, 0, 1, CAP_STATE_SETUP, {}},
        LIFECYCLE_CASE{"StopInNone", {AUD_CMD_STOP}, 0, 0, CAP_STATE_NONE, {}},
        LIFECYCLE_CASE{"EndupInNone", {AUD_CMD_ENDUP}, 0, 1, CAP_STATE_NONE, {}},
        LIFECYCLE_CASE{"EndupInSetup", {AUD_CMD_SETUP, AUD_CMD_ENDUP}, 0, 1, CAP_STATE_NONE,
                       {AUD_CMD_UNREGISTER_EVENT, AUD_CMD_ENDUP}},
        LIFECYCLE_CASE{"EndupWhileRunning", {AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_ENDUP}, 0, 1, CAP_STATE_NONE,
                       {AUD_CMD_STOP, AUD_CMD_UNREGISTER_EVENT, AUD_CMD_ENDUP}}),
    CaseName<LIFECYCLE_CASE>);

// Each set-up opens the device anew after it was closed. The first set-up and end-up give one open
// and one close, and the refused set-up adds another pair, so both counts end at 2 and no handle
// is left behind.
TEST_F(DvrAudTest, EndupAndFailedSetupCloseTheDeviceAndTheNextCommandReopensIt)
{
    m_pDriver->AllowLifecycle();
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_ENDUP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(PLAT_INVALID_HANDLE, m_Dvr.GetDriverHandle());
    EXPECT_EQ(1, m_pDriver->CloseCount());

    m_pDriver->Script(IOCTL(AUD_CMD_SETUP), ANSWER{false, {}, std::nullopt});
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(PLAT_INVALID_HANDLE, m_Dvr.GetDriverHandle());
    EXPECT_EQ(2, m_pDriver->OpenCount());
    EXPECT_EQ(2, m_pDriver->CloseCount());
}

// The driver's reasons have to be drained before the device is closed, because afterwards there is
// no handle to ask through.
TEST_F(DvrAudTest, AFailedSetupKeepsTheDriversReasonThoughItClosesTheDevice)
{
    m_pDriver->Script(IOCTL(AUD_CMD_SETUP), ANSWER{false, {}, std::nullopt});
    m_pDriver->Script(IOCTL(AUD_CMD_ENDUP), ANSWER{});  // the undo of the failed set-up
    m_pDriver->QueueError(0x44000900u, "board not powered");
    EXPECT_EQ(0, m_Dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(PLAT_INVALID_HANDLE, m_Dvr.GetDriverHandle());
    ERROR_RECORD record;
    // Read from the manager directly: a fetch through the dispatcher would open the device again
    // and could collect the reason only then, which would hide a drain that came too late.
    ASSERT_EQ(1, m_Scope.Manager().PopRecord(&record));
    EXPECT_EQ(0x44000900u, +record.dwCode);
    EXPECT_STREQ("board not powered", record.szMessage);
    EXPECT_EQ(0, m_Scope.Manager().PopRecord(&record)) << "no record for the closed device";
}

// The method has to be chosen after set-up, as both set-up and end-up put it back to
// CAPTURE_METHOD_CALLBACK. The value 1 is not taken over as it stands; the getter answers with the
// callback method.
TEST_F(DvrAudTest, CaptureMethodKeepsOnlyKnownValuesAndResetsAtEndup)
{
    m_pDriver->AllowLifecycle();
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    m_Dvr.SetCaptureMethod(1);
    EXPECT_EQ(CAPTURE_METHOD_CALLBACK, m_Dvr.GetCaptureMethod());
    m_Dvr.SetCaptureMethod(CAPTURE_METHOD_EVENT);
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_RUN, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(CAPTURE_METHOD_EVENT, m_Dvr.GetCaptureMethod()) << "held through run";
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_ENDUP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(CAPTURE_METHOD_CALLBACK, m_Dvr.GetCaptureMethod());
    m_Dvr.SetCaptureMethod(CAPTURE_METHOD_EVENT);
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(CAPTURE_METHOD_CALLBACK, m_Dvr.GetCaptureMethod()) << "a method chosen before set-up is lost";
}

TEST_F(DvrAudTest, StateCheckPassThroughs)
{
    m_pDriver->AllowLifecycle();
    EXPECT_EQ(0, m_Dvr.IsStateAllowed(CAP_MASK_SETUP_RUN));
    EXPECT_STREQ("NONE", m_Dvr.CurrentStateName());
    ASSERT_EQ(1, m_Dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(1, m_Dvr.IsStateAllowed(CAP_MASK_SETUP_RUN));
    EXPECT_STREQ("SETUP", m_Dvr.CurrentStateName());
    EXPECT_STREQ("SETUP & RUN", m_Dvr.MaskName(CAP_MASK_SETUP_RUN));
    EXPECT_STREQ("CDvrAud", m_Dvr.GetName());
}

// Uses an object of its own instead of m_Dvr, because the fixture's object is destroyed only after
// the test body, when nothing can be checked any more. The destructor must send the same three
// requests in the same order as an end-up while running.
TEST_F(DvrAudTest, DestructionWhileRunningEndsTheDriverUp)
{
    m_pDriver->AllowLifecycle();
    auto pDvr = std::make_unique<CDvrAud>();
    ASSERT_EQ(1, pDvr->Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
    ASSERT_EQ(1, pDvr->Control(AUD_CMD_RUN, nullptr, 0, nullptr, 0, nullptr));
    m_pDriver->ClearRequests();
    pDvr.reset();
    EXPECT_EQ((std::vector<std::uint32_t>{IOCTL(AUD_CMD_STOP), IOCTL(AUD_CMD_UNREGISTER_EVENT), IOCTL(AUD_CMD_ENDUP)}),
              m_pDriver->Codes());
    // Equal counts show that the handle was given back as well, not only that the driver was told
    // to end.
    EXPECT_EQ(m_pDriver->OpenCount(), m_pDriver->CloseCount());
}

// ---- Device search -------------------------------------------------------------------

// Serves every one of the 32 names with a driver that journals the open attempts.
class CSearchJournal {
public:
    // Notes the name before passing the call on, so refused attempts are journaled too. It holds a
    // plain pointer to the journal, which must therefore outlive the registration of its drivers.
    class CNamedDriver : public CScriptedDriver {
    public:
        CNamedDriver(CSearchJournal* pJournal, std::string name) : m_pJournal(pJournal), m_Name(std::move(name)) {}
        std::uint32_t Open() override
        {
            m_pJournal->m_Opened.push_back(m_Name);
            return CScriptedDriver::Open();
        }

    private:
        CSearchJournal* m_pJournal;
        std::string m_Name;
    };

    CSearchJournal(const std::string& accepted, std::uint32_t dwRefusal)
    {
        // Registers the 16 names of the first pattern and then the 16 of the second, so m_Names
        // lists them in the order the search is expected to try them.
        for (const char* pszPattern : {"\\\\.\\VELD_M_K_%d", "\\\\.\\VELD_M_%d"}) {
            for (int n = 0; n < 16; ++n) {
                char szName[64];
                std::snprintf(szName, sizeof(szName), pszPattern, n);
                auto pDriver = std::make_shared<CNamedDriver>(this, szName);
                // A name that equals none of the 32, such as "none", makes each driver refuse.
                if (accepted != szName) pDriver->RefuseOpen(dwRefusal);
                pDriver->Allow(AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE));
                m_Names.push_back(szName);
                audcap::RegisterDevice(szName, pDriver);
            }
        }
    }
    ~CSearchJournal()
    {
        // Takes the names out of the global namespace, so no later test finds a driver that points
        // to a destroyed journal. Names that are already gone do no harm here, as the result is
        // ignored.
        for (const std::string& name : m_Names) audcap::UnregisterDevice(name);
    }
    CSearchJournal(const CSearchJournal&) = delete;
    CSearchJournal& operator=(const CSearchJournal&) = delete;

    std::vector<std::string> m_Names;
    std::vector<std::string> m_Opened;
};

TEST(DvrAudSearchTest, SearchesTheFirstPassThenTheSecondAndKeepsTheFirstThatOpens)
{
    CManagerScope scope;
    CSearchJournal journal("\\\\.\\VELD_M_3", 5);
    // Declared after the journal, so it is destroyed first and can still close its handle on a
    // registered driver.
    CDvrAud dvr;
    std::uint32_t dwState = 0;
    EXPECT_EQ(1, dvr.Control(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, 4, nullptr));
    // The accepted name is number 3 of the second pass: 16 names of the first pass plus numbers 0
    // to 3 make 20 attempts, and the 12 names behind it are not touched.
    std::vector<std::string> expected(journal.m_Names.begin(), journal.m_Names.begin() + 20);
    EXPECT_EQ(expected, journal.m_Opened);
    journal.m_Opened.clear();
    EXPECT_EQ(1, dvr.Control(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, 4, nullptr));
    EXPECT_TRUE(journal.m_Opened.empty()) << "the handle is kept";
}

// Opening the device comes before any look at the command, so even the unknown code 0x999 and a
// fetch of errors fail with the open record. A failed search is not remembered: each command tries
// all 32 names again, which lets a device that appears later be found.
TEST(DvrAudSearchTest, WithoutADeviceEveryCommandFailsWithOneOpenRecordAndSearchesAgain)
{
    CManagerScope scope;
    CSearchJournal journal("none", 2);
    CDvrAud dvr;
    for (std::uint32_t command : {AUD_CMD_SETUP, AUD_CMD_GET_ERROR, AUD_CMD_GET_SYSTEM_STATE, 0x999u}) {
        SCOPED_TRACE(command);
        journal.m_Opened.clear();
        std::array<std::uint8_t, 210> out{};
        std::uint32_t dwReturned = 9;
        EXPECT_EQ(0, dvr.Control(command, nullptr, 0, out.data(), 210, &dwReturned));
        EXPECT_EQ(0u, dwReturned);
        EXPECT_EQ(32u, journal.m_Opened.size());
        ERROR_RECORD record;
        // Read from the manager, since a fetch through the dispatcher would fail as well and add
        // another open record.
        ASSERT_EQ(1, scope.Manager().PopRecord(&record));
        EXPECT_EQ(0x48000500u, +record.dwCode);
        EXPECT_STREQ("", record.szMessage);
        EXPECT_EQ(0, scope.Manager().PopRecord(&record)) << "one record, no drain";
    }
}

// All 32 names refuse with the same error, yet only the last one tried is deleted; VELD_M_14 is
// still registered afterwards.
TEST(DvrAudSearchTest, AnUnsupportedLastNameIsRemovedFromTheNamespaceOnly)
{
    CManagerScope scope;
    const char* pszName = "\\\\.\\VELD_M_15";
#if !defined(_WIN32)
    // On Linux that name is also a legal file name: a file of it in the working folder must
    // survive the deletion.
    { std::ofstream(pszName) << "keep"; }
#endif
    {
        CSearchJournal journal("none", 50);
        CDvrAud dvr;
        EXPECT_EQ(0, dvr.Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr));
        // A result of false means the name was no longer registered, while the next line expects
        // true for a name that was left alone.
        EXPECT_FALSE(audcap::UnregisterDevice(pszName)) << "the name was deleted from the namespace";
        EXPECT_TRUE(audcap::UnregisterDevice("\\\\.\\VELD_M_14"));
    }
#if !defined(_WIN32)
    std::ifstream file(pszName);
    std::string content;
    file >> content;
    EXPECT_EQ("keep", content);
    std::remove(pszName);
#endif
}

}  // namespace
