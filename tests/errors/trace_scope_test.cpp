// Trace scopes: naming the current function, emptying the ring, and doing nothing without a
// manager.
#include "errors/trace_scope.h"

#include <gtest/gtest.h>

#include <memory>

#include "errors/error_manager.h"

namespace {

// Checks what a CTraceScope does to a manager when it opens and when it closes. Opening sets the
// current function name and, if asked, empties the ring; closing leaves the name empty and keeps
// the records. The tests see this through GetCurrentFunction, through the name that a report
// without a function takes over, and through the records left in the ring.
class TraceScopeTest : public ::testing::Test {
protected:
    int Count()
    {
        int nCount = 0;
        ERROR_RECORD record;
        // Counting takes the records out, so the next table case starts with an empty ring.
        while (m_pManager->PopRecord(&record)) {
            ++nCount;
        }
        return nCount;
    }
    void ReportTwo()
    {
        m_pManager->Report(ERR_INVALID_STATE, 0, "one", nullptr);
        m_pManager->Report(ERR_INVALID_STATE, 0, "two", nullptr);
    }

    std::unique_ptr<CErrorManager> m_pManager = std::make_unique<CErrorManager>(ERR_SOURCE_DLL);
};

TEST_F(TraceScopeTest, ClearFlagDecidesWhetherQueuedRecordsSurvive)
{
    struct CASE {
        std::int32_t bClear;
        int nLeft;
    };
    // -1 clears just as 1 does, so the flag is not compared with 1.
    constexpr CASE CASES[] = {{0, 2}, {1, 0}, {-1, 0}};
    for (const CASE& c : CASES) {
        ReportTwo();
        {
            CTraceScope scope(m_pManager.get(), "Aud3GetErrorCode", c.bClear);
            EXPECT_STREQ("Aud3GetErrorCode", m_pManager->GetCurrentFunction());
        }
        EXPECT_EQ(c.nLeft, Count()) << "clear " << c.bClear;
    }
}

TEST_F(TraceScopeTest, ClearHappensBeforeTheNameIsSet)
{
    CTraceScope scope(m_pManager.get(), "Aud3SetGain", 1);
    // Reported after the scope has opened, so its clear does not touch this record.
    m_pManager->Report(ERR_INVALID_STATE, 0, "inside", nullptr);
    ERROR_RECORD record;
    ASSERT_EQ(1, m_pManager->PopRecord(&record));
    EXPECT_STREQ("Aud3SetGain", record.szFunction);
    EXPECT_EQ(0, m_pManager->PopRecord(&record));
}

TEST_F(TraceScopeTest, ClosingAnInnerScopeLeavesTheNameEmpty)
{
    {
        CTraceScope outer(m_pManager.get(), "Aud3Setup", 1);
        {
            // A null name is set as an empty one, so the outer name is lost from here on and
            // closing the inner scope does not bring it back.
            CTraceScope inner(m_pManager.get(), nullptr, 1);
            EXPECT_STREQ("", m_pManager->GetCurrentFunction());
            m_pManager->Report(ERR_INVALID_BUFFER, 0, "inner", nullptr);
        }
        EXPECT_STREQ("", m_pManager->GetCurrentFunction()) << "the outer name is not restored";
        m_pManager->Report(ERR_INVALID_BUFFER, 0, "after inner", nullptr);
    }
    EXPECT_STREQ("", m_pManager->GetCurrentFunction());
    ERROR_RECORD record;
    for (const char* pszMessage : {"inner", "after inner"}) {
        ASSERT_EQ(1, m_pManager->PopRecord(&record));
        EXPECT_STREQ(pszMessage, record.szMessage);
        EXPECT_STREQ("", record.szFunction);
    }
}

TEST_F(TraceScopeTest, NullManagerChangesNothing)
{
    m_pManager->SetCurrentFunction("Aud3Run");
    ReportTwo();
    {
        CTraceScope scope(nullptr, "Aud3Stop", 1);
        EXPECT_STREQ("Aud3Run", m_pManager->GetCurrentFunction());
    }
    EXPECT_STREQ("Aud3Run", m_pManager->GetCurrentFunction());
    // Both records survive although the clear flag was 1.
    EXPECT_EQ(2, Count());
}

}  // namespace
