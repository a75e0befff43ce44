// The unload seen from a process that ends while the library is busy: exit from a callback, a
// worker that a driver request never lets go, threads waiting for data, and calls made after
// the library's objects are destroyed. Each process must end by itself, soon and cleanly (no
// abort, no sanitizer report), having printed what it reached.
#include <gtest/gtest.h>

#include <string>

#include "module/posix/helper_process.h"
#include "support/generous_bound.h"

namespace {

struct UNLOAD_CASE {
    const char* pszScenario;
    const char* pszOutput;
};
void PrintTo(const UNLOAD_CASE& c, std::ostream* os) { *os << c.pszScenario; }

const UNLOAD_CASE UNLOAD_CASES[] = {
    {"exit-in-capture-callback", "exiting\n"},
    {"exit-in-start-callback", "exiting\n"},
    {"exit-with-hung-driver", "worker held in the driver\n"},
    {"exit-while-waiting", "waiter inside\n"},
    {"exit-while-direct-waiting", "waiter inside\n"},
    // Every late call returned 0: none is listed.
    {"calls-after-unload", "running\nlate calls done\n"},
};

class UnloadTest : public ::testing::TestWithParam<UNLOAD_CASE> {};

TEST_P(UnloadTest, TheProcessEndsCleanlyAndSoon)
{
    const UNLOAD_CASE& c = GetParam();
    CHelperProcess helper(AUDCAP_unload_helper_PATH, "", c.pszScenario);
    // The longest wait of an unload is the bound on a worker that does not answer; a hang
    // fails here, and the helper is killed.
    ASSERT_TRUE(helper.EndsWithin(audcap_test::GENEROUS)) << "still running; printed: " << helper.Output();
    EXPECT_EQ(0, helper.Wait());
    EXPECT_EQ(c.pszOutput, helper.Output());
}

INSTANTIATE_TEST_SUITE_P(Module, UnloadTest, ::testing::ValuesIn(UNLOAD_CASES), [](const auto& info) {
    std::string name = info.param.pszScenario;
    for (char& ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name;
});

}  // namespace
