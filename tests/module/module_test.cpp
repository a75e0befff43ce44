// The process-wide objects and the load and unload handlers.
#include "module/globals.h"

#include <gtest/gtest.h>

#include "audcap/audcap.h"
#include "errors/error_report.h"

namespace {

TEST(ModuleTest, LoadPublishesTheErrorManagerWithTheLibrarysSource)
{
    ASSERT_EQ(&g_ErrorManager, g_pErrorManager);
    g_ErrorManager.Clear();
    EXPECT_EQ(1, ErrReport(0x40000200u, 0, "probe", nullptr));
    ERROR_RECORD record;
    ASSERT_EQ(1, g_ErrorManager.PopRecord(&record));
    EXPECT_EQ(0x48000200u, +record.dwCode);
    EXPECT_STREQ("CDvrAud", g_DvrAud.GetName());
    EXPECT_EQ(PLAT_INVALID_HANDLE, g_DvrAud.GetDriverHandle()) << "construction opens no device";
}

TEST(ModuleTest, TheHandlersReportSuccessAndChangeNothingElse)
{
    EXPECT_EQ(1, OnProcessAttach());
    EXPECT_EQ(1, OnProcessDetach());
    EXPECT_EQ(&g_ErrorManager, g_pErrorManager) << "detach leaves the pointer as it is";
    // From the unload on, every call is refused, until a load admits calls again.
    EXPECT_EQ(0, Aud3ReleaseAudio(0));
    EXPECT_EQ(1, OnProcessDetach());
    EXPECT_EQ(1, OnProcessAttach());
    EXPECT_EQ(1, Aud3ReleaseAudio(0));
}

}  // namespace
