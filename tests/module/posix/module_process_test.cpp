// The load and unload handlers seen from a second process: the named mutexes are shared,
// and loading waits while another holder has the init mutex.
#include "module/globals.h"

#include <gtest/gtest.h>

#include "module/posix/helper_process.h"
#include "platform/events.h"

namespace {

TEST(ModuleTest, ASecondProcessOpensTheSameMutexesAndAttaches)
{
    CHelperProcess helper(AUDCAP_module_helper_PATH);
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ("attached 1 1\n", helper.ReadAll());
}

TEST(ModuleTest, LoadingWaitsWhileAnotherHolderHasTheInitMutex)
{
    // This process holds the init mutex, as another process loading the library would.
    ASSERT_EQ(PLAT_WAIT_OBJECT_0, g_InitMutex.Wait(PLAT_INFINITE));
    CHelperProcess helper(AUDCAP_module_helper_PATH);
    EXPECT_FALSE(helper.OutputWithin(300)) << "the helper attached while the init mutex was held";
    ASSERT_EQ(1, g_InitMutex.Release());
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ("attached 1 1\n", helper.ReadAll());
}

}  // namespace
