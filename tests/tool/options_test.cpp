// The options every command takes: --version names both versions, -q leaves only errors on
// standard error, --virtual-boards and AUDCAP_VIRTUAL_BOARDS choose the virtual card with that
// many boards (the option first), and the file name pattern expands its fields.
#include <gtest/gtest.h>

#include <algorithm>

#include "name_pattern.h"
#include "tool_run.h"

namespace {

// Standard output is compared whole, so an extra line or a missing newline at the end fails the
// test. AUDCAP_TOOL_VERSION has to be a string literal macro, because the expected text is joined
// from adjacent literals.
TEST(Options, VersionNamesTheToolAndTheLibrary)
{
    const TOOL_RUN run = RunTool({"--version"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    // The tests link the library into the program, so its version is the build's.
    EXPECT_EQ(run.strOut, "audcap " AUDCAP_TOOL_VERSION "\nlibaudcap " AUDCAP_TOOL_VERSION " (linked into the program)\n");
    EXPECT_EQ(run.strErr, "");
}

struct QUIET_CASE {
    // Becomes the last part of the test's name, as in
    // Tool/Quiet.LeavesNothingButResultsAndErrors/Capture, so it must be unique in the suite and
    // hold no spaces or punctuation.
    const char* pszName;
    std::vector<std::string> vecArgs;
    bool bResults;  // the command's results still go to standard output
};

class Quiet : public ::testing::TestWithParam<QUIET_CASE> {};

TEST_P(Quiet, LeavesNothingButResultsAndErrors)
{
    const QUIET_CASE& c = GetParam();
    CScratchFolder folder;
    std::vector<std::string> vecArgs = c.vecArgs;
    // front() has to be the command here, so this comes before -q is put ahead of it. A capture
    // that names no output gets the scratch folder, which keeps its files out of the working
    // directory.
    if (vecArgs.front() == "capture" && std::find(vecArgs.begin(), vecArgs.end(), "-o") == vecArgs.end()) {
        vecArgs.insert(vecArgs.end(), {"--out", folder.Str()});
    }
    vecArgs.insert(vecArgs.begin(), "-q");
    const TOOL_RUN run = RunTool(vecArgs);
    EXPECT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_EQ(run.strErr, "") << Describe(run);
    // Both sides are bool: EepromWrite must leave standard output empty (false == false), while
    // info and capture must print something.
    EXPECT_EQ(!run.strOut.empty(), c.bResults) << Describe(run);

    // Quiet does not hide an error.
    const TOOL_RUN failed = RunTool({"-q", "capture", "--boards", "3", "--out", folder.Str()});
    EXPECT_EQ(failed.nExit, TOOL_EXIT_FAILED);
    EXPECT_NE(failed.strErr.find("board 3 does not exist"), std::string::npos) << Describe(failed);
}

// The 32 letters 'a' are hex digits, two to a byte, and make the 16 bytes of aa that an EEPROM
// write needs.
INSTANTIATE_TEST_SUITE_P(
    Tool, Quiet,
    ::testing::Values(QUIET_CASE{"InfoOnTheFallbackCard", {"info"}, true},
                      QUIET_CASE{"Capture", {"capture", "--duration", "0.1", "--interval", "100"}, true},
                      QUIET_CASE{"EepromWrite", {"eeprom", "write", "--address", "0", "--data", std::string(32, 'a')}, false}),
    [](const ::testing::TestParamInfo<QUIET_CASE>& info) { return std::string(info.param.pszName); });

struct BOARDS_CASE {
    const char* pszName;
    std::vector<std::string> vecArgs;
    const char* pszVariable;
    int nExit;
    const char* pszText;  // on standard error
};

class VirtualBoards : public ::testing::TestWithParam<BOARDS_CASE> {};

TEST_P(VirtualBoards, ComeFromTheOptionOrTheEnvironment)
{
    const BOARDS_CASE& c = GetParam();
    TOOL_SURROUNDINGS surroundings;
    surroundings.pszVirtualBoards = c.pszVariable;
    const TOOL_RUN run = RunTool(c.vecArgs, surroundings);
    EXPECT_EQ(run.nExit, c.nExit) << Describe(run);
    EXPECT_NE(run.strErr.find(c.pszText), std::string::npos) << Describe(run);
}

// OptionBeforeVariable gives 3 by the option and 2 by the variable, so the 3 in the message shows
// which one won. A bad count ends with TOOL_EXIT_USAGE from either source: the word 'many' from
// the variable, and 0, one below the range, from the option.
INSTANTIATE_TEST_SUITE_P(
    Tool, VirtualBoards,
    ::testing::Values(
        BOARDS_CASE{"Option", {"--virtual-boards", "4", "info"}, nullptr, 0, "using the built-in virtual card with 4 boards"},
        BOARDS_CASE{"Variable", {"info"}, "2", 0, "using the built-in virtual card with 2 boards"},
        BOARDS_CASE{"OptionBeforeVariable", {"--virtual-boards", "3", "info"}, "2", 0, "virtual card with 3 boards"},
        BOARDS_CASE{"OptionAfterTheCommand", {"info", "--virtual-boards", "2"}, nullptr, 0, "virtual card with 2 boards"},
        BOARDS_CASE{"BadVariable", {"info"}, "many", TOOL_EXIT_USAGE, "AUDCAP_VIRTUAL_BOARDS: 'many' is not a board count from 1 to 4"},
        BOARDS_CASE{"ZeroBoards", {"--virtual-boards", "0", "info"}, nullptr, TOOL_EXIT_USAGE, "is not a board count from 1 to 4"}),
    [](const ::testing::TestParamInfo<BOARDS_CASE>& info) { return std::string(info.param.pszName); });

TEST(NamePattern, ExpandsItsFields)
{
    // 2024-05-01T22:30:15.5Z
    constexpr std::int64_t START_NS = 1714602615500000000LL;
    struct CASE {
        const char* pszPattern;
        const char* pszExpected;
    };
    // Expand gets board 2, channel 7 and segment 42: the board stays 2, the channel is padded to
    // two digits (07) and the segment to four (0042). The start drops its half second. A slash and
    // plain text pass through, and a field may be used twice.
    const CASE aCases[] = {
        {"board{board}_ch{channel}", "board2_ch07"},
        {"{start}", "20240501T223015Z"},
        {"rec/{board}/{channel}-{segment}", "rec/2/07-0042"},
        {"no fields", "no fields"},
        {"{channel}{channel}", "0707"},
    };
    for (const CASE& c : aCases) {
        CNamePattern pattern;
        std::string strError;
        // A failed Parse ends the test here, since there is then no pattern to expand.
        ASSERT_TRUE(pattern.Parse(c.pszPattern, strError)) << c.pszPattern << ": " << strError;
        EXPECT_EQ(pattern.Expand(2, 7, START_NS, 42), c.pszExpected) << c.pszPattern;
    }
}

}  // namespace
