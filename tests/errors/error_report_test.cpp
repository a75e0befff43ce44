// The report helpers on the published manager pointer, and their refusal while none is published.
#include "errors/error_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Publishes a fresh manager (or none) for the length of a test.
class ErrorReportTest : public ::testing::Test {
protected:
    // The tests run on the fixture's own manager. The earlier pointer is kept and put back in
    // TearDown, which gtest calls even after a failed assertion, so g_pErrorManager does not go on
    // pointing at a destroyed m_Manager.
    void SetUp() override
    {
        m_pSaved = g_pErrorManager;
        g_pErrorManager = &m_Manager;
    }
    void TearDown() override { g_pErrorManager = m_pSaved; }

    ERROR_RECORD PopOne()
    {
        ERROR_RECORD record{};
        // EXPECT_EQ and not ASSERT_EQ, since the latter cannot be used in a function that returns
        // a value.
        EXPECT_EQ(1, m_Manager.PopRecord(&record));
        return record;
    }

    CErrorManager m_Manager{ERR_SOURCE_DLL};
    CErrorManagerBase* m_pSaved = nullptr;
};

TEST_F(ErrorReportTest, WithoutAPublishedManagerNothingIsRecorded)
{
    g_pErrorManager = nullptr;
    EXPECT_EQ(0, ErrReport(ERR_INVALID_BUFFER, 0, "In_Buffer NULL", nullptr));
    EXPECT_EQ(0, ErrReportF(ERR_INVALID_BUFFER, "CMD 0x%x was not implemented.", 0x806u));
    ERROR_RECORD record;
    // m_Manager still exists, so this shows that the helpers reach it only through the pointer.
    EXPECT_EQ(0, m_Manager.PopRecord(&record));
}

TEST_F(ErrorReportTest, ErrReportPassesItsArgumentsToReport)
{
    m_Manager.SetCurrentFunction("Aud3Setup");
    EXPECT_EQ(1, ErrReport(ERR_INVALID_BUFFER, 0x1FF, "Out_Buffer NULL", nullptr));
    EXPECT_EQ(1, ErrReport(ERR_INVALID_BUFFER, 0, "Check_OutSize invalied", "Aud5GetBoardInfo"));
    ERROR_RECORD record = PopOne();
    EXPECT_EQ(0x480002FFu, record.dwCode);
    EXPECT_STREQ("Out_Buffer NULL", record.szMessage);
    EXPECT_STREQ("Aud3Setup", record.szFunction);
    record = PopOne();
    EXPECT_STREQ("Check_OutSize invalied", record.szMessage);
    EXPECT_STREQ("Aud5GetBoardInfo", record.szFunction);
}

TEST_F(ErrorReportTest, ErrReportFFormatsWithSubCodeZeroAndTheCurrentName)
{
    m_Manager.SetCurrentFunction("Aud3Control");
    // The low byte of the code, 0x12, survives because a sub-code of 0 adds no bits.
    EXPECT_EQ(1, ErrReportF(ERR_INVALID_BUFFER | 0x12u, "CMD 0x%x was not implemented.", 0x806u));
    const ERROR_RECORD record = PopOne();
    EXPECT_EQ(0x48000212u, record.dwCode);
    EXPECT_STREQ("CMD 0x806 was not implemented.", record.szMessage);
    EXPECT_STREQ("Aud3Control", record.szFunction);
}

TEST_F(ErrorReportTest, ErrReportFCutsItsMessageAt127Characters)
{
    const std::string longText(200, 'w');
    struct CASE {
        const char* pszArgument;
        std::string stored;
    };
    // The argument skips the first characters of 200: from offset 74 there are 126, which with the
    // '!' make 127. From offset 73 there are 127, so the '!' is the 128th and is dropped.
    const CASE CASES[] = {
        {"", "!"},
        {longText.c_str() + 74, std::string(126, 'w') + "!"},  // 127 characters fit
        {longText.c_str() + 73, std::string(127, 'w')},        // 128 lose the '!'
        {longText.c_str() + 1, std::string(127, 'w')},         // 200 keep their first 127
    };
    for (const CASE& c : CASES) {
        EXPECT_EQ(1, ErrReportF(ERR_INVALID_PARAMETER, "%s!", c.pszArgument));
        const ERROR_RECORD record = PopOne();
        EXPECT_EQ(c.stored, std::string(record.szMessage));
        // BuildRecord can store 128 characters; the formatting helper stops one earlier, so a NUL
        // lies at index 127.
        EXPECT_EQ('\0', record.szMessage[127]);
    }
}

TEST_F(ErrorReportTest, HelpersReturnZeroWhenTheRingIsFull)
{
    for (std::uint32_t i = 0; i < ERR_RING_SIZE; ++i) {
        ASSERT_EQ(1, ErrReport(ERR_INVALID_STATE, 0, "fill", nullptr));
    }
    // Both helpers pass the manager's refusal on to their caller.
    EXPECT_EQ(0, ErrReport(ERR_INVALID_STATE, 0, "lost", nullptr));
    EXPECT_EQ(0, ErrReportF(ERR_INVALID_STATE, "lost %d", 2));
}

}  // namespace
