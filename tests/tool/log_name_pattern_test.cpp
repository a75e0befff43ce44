// The logger's name patterns: the layouts' names of one start, and the patterns refused, each
// with the reason that names the fault.
#include <gtest/gtest.h>

#include "log_name_pattern.h"

namespace {

// Both tests are tables run through CLogNamePattern: one expands the preset layouts for the fixed
// time built here, the other feeds Parse bad patterns and looks for the reason in its error text.
// A pattern is parsed before it is expanded.
std::tm Start()
{
    std::tm fields{};
    fields.tm_year = 2024 - 1900;
    // Months count from 0, so 4 is the "05" of the expected names.
    fields.tm_mon = 4;
    fields.tm_mday = 1;
    fields.tm_hour = 14;
    fields.tm_min = 5;
    fields.tm_sec = 9;
    return fields;
}

struct NAME_CASE {
    const char* pszLayout;
    bool bInterleaved;
    const char* pszName;
};

TEST(LogNamePattern, LayoutsNameTheStartAndTheChannel)
{
    const NAME_CASE cases[] = {
        {"flat", false, "2024-05-01-14-05-09_b1c07"},
        {"hierarchy", false, "2024/05/01/14/05-09_b1c07"},
        {"dailydir", false, "2024-05-01/2024-05-01-14-05-09_b1c07"},
        {"accurate", false, "2024-05-01/2024-05-01-14-05-09-37_b1c07"},
        {"dailydir", true, "2024-05-01/2024-05-01-14-05-09"},
    };
    for (const NAME_CASE& c : cases) {
        SCOPED_TRACE(c.pszLayout);
        CLogNamePattern pattern;
        std::string strError;
        ASSERT_TRUE(pattern.Parse(CLogNamePattern::Preset(c.pszLayout, c.bInterleaved), strError)) << strError;
        // The 37 shows only in "accurate", as "-37"; 1 and 7 become "b1c07", which the interleaved
        // layout leaves out.
        EXPECT_EQ(pattern.Expand(Start(), 37, 1, 7), c.pszName);
        EXPECT_EQ(pattern.UsesChannel(), !c.bInterleaved);
    }
    // An unknown layout gives an empty pattern, which Parse refuses as "empty" in the next test.
    EXPECT_EQ(CLogNamePattern::Preset("combo", false), "");
}

TEST(LogNamePattern, RefusesNamesOutsideTheFolderAndUnknownFields)
{
    // Each reason is only a fragment of the message, enough to show which rule refused the
    // pattern.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty"},
        {"/var/log/%H", "inside the folder"},
        {"%Y/../../etc/%H", "'..'"},
        {"%Y//%H", "folder ''"},
        {"%Y/", "inside the folder"},
        {"%c_{channel}", "'%c' is not a time field"},
        {"%H_{chan}", "'{chan}'"},
        {"%H_{channel", "'{'"},
        {"%H}", "closes no field"},
        {"x%", "'%' is not a time field"},
    };
    for (const auto& [pszPattern, pszReason] : cases) {
        SCOPED_TRACE(pszPattern);
        CLogNamePattern pattern;
        std::string strError;
        EXPECT_FALSE(pattern.Parse(pszPattern, strError));
        EXPECT_NE(strError.find(pszReason), std::string::npos) << strError;
    }
}

}  // namespace
