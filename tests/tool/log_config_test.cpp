// The configuration file of `audcap log --config` (the service's /etc/audcap/NAME.conf): its
// values stand in for options not given on the command line, and every fault is named with
// the file's line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_words.h"
#include "options.h"
#include "tool_run.h"

namespace {

struct PARSED {
    // ParseOptions returns -1 when the options are good and the command may go on; a fault in them
    // gives TOOL_EXIT_USAGE instead.
    int nExit;
    TOOL_OPTIONS Options;
    std::string strErr;
};

PARSED Parse(const std::vector<std::string>& vecArgs)
{
    // The first entry takes the program's place, as argv[0] does. The pointers added below borrow
    // the text of vecArgs, which outlives the call to ParseOptions.
    std::vector<const char*> vecArgv{"audcap"};
    for (const std::string& strArg : vecArgs) {
        vecArgv.push_back(strArg.c_str());
    }
    PARSED parsed{};
    std::ostringstream out;
    std::ostringstream err;
    parsed.nExit = ParseOptions(static_cast<int>(vecArgv.size()), vecArgv.data(), nullptr, parsed.Options, out, err);
    parsed.strErr = err.str();
    return parsed;
}

TEST(LogConfig, ValuesStandInForOptionsNotGiven)
{
    CScratchFolder scratch;
    const std::string strFile = (scratch.Path() / "studio.conf").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Parse opens the file.
    std::ofstream(strFile) << "# studio A\n"
                           << "folder = /var/lib/audcap/studio\n"
                           << "  channels = 0-3   \n"
                           << "\n"
                           << "; the station's hours\n"
                           << "segment = 1800\n"
                           << "clock = local\n"
                           << "format = flac\n"
                           << "hook = \"/usr/local/bin/upload --fast\"\n"
                           << "interleave = yes\n"
                           << "layout = hierarchy\n";
    // The segment length is given twice, 1800 in the file and 600 here, to show which of the two
    // is kept.
    const PARSED parsed = Parse({"log", "--config", strFile, "--segment", "600"});
    ASSERT_EQ(parsed.nExit, -1) << parsed.strErr;
    EXPECT_EQ(parsed.Options.eCommand, EToolCommand::Log);
    EXPECT_EQ(parsed.Options.Capture.strOutDir, "/var/lib/audcap/studio");
    // The blanks around the value are dropped and the range takes in both its ends, so "  channels
    // = 0-3   " gives four indices.
    EXPECT_EQ(parsed.Options.Capture.Channels.vecIndices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(parsed.Options.Capture.eFormat, EFileFormat::Flac);
    EXPECT_TRUE(parsed.Options.Capture.bInterleave);
    EXPECT_EQ(parsed.Options.Log.dblSegmentSeconds, 600);  // the command line wins
    EXPECT_EQ(parsed.Options.Log.eClock, ELogClock::Local);
    // The double quotes enclose the whole value, so they are taken off first and the rest is split
    // at the blank into two words.
    EXPECT_EQ(parsed.Options.Log.vecHook, (std::vector<std::string>{"/usr/local/bin/upload", "--fast"}));
    // The file sets no name; this pattern comes from its layout setting.
    EXPECT_EQ(parsed.Options.Log.strName, "%Y/%m/%d/%H/%M-%S");
}

TEST(LogConfig, FaultsAreNamedWithTheirLine)
{
    CScratchFolder scratch;
    const std::pair<const char*, const char*> cases[] = {
        {"folder = /x\nsegmnt = 2\n", ":2: 'segmnt' is no setting: the settings are folder, interleave, boards"},
        {"folder = /x\n\nrate = fast\n", ":3: rate: 'fast' is not a number"},
        {"folder = /x\nrate = 8000\nrate = 8000\n", ":3: rate is set already on line 2"},
        {"folder = /x\nchannels = 0-20\n", ":2: channels: channel 20 does not exist"},
        {"folder = /x\njust words\n", ":2: 'just words' is no setting: write 'name = value'"},
        {"folder = /x\ninterleave = maybe\n", ":2: interleave: 'maybe' is neither yes nor no"},
        {"folder = /x\nname = /etc/%H_{channel}\n", ":2: name: '/etc/%H_{channel}' must name a file inside the folder"},
        {"segment = 60\n", "name the folder (DIR, or folder in --config)"},
        {"folder = /x\nhook = /bin/up 'my bucket\n", ":2: hook: the quote ' at character 9 is not closed"},
    };
    for (const auto& [pszText, pszError] : cases) {
        SCOPED_TRACE(pszText);
        const std::string strFile = (scratch.Path() / "bad.conf").string();
        // Opening the file for output empties it, so nothing of the case before remains under the
        // same name.
        std::ofstream(strFile) << pszText;
        const PARSED parsed = Parse({"log", "--config", strFile});
        EXPECT_EQ(parsed.nExit, TOOL_EXIT_USAGE);
        EXPECT_NE(parsed.strErr.find(pszError), std::string::npos) << parsed.strErr;
    }
    const PARSED missing = Parse({"log", "--config", (scratch.Path() / "none.conf").string()});
    EXPECT_EQ(missing.nExit, TOOL_EXIT_USAGE);
    EXPECT_NE(missing.strErr.find("none.conf: No such file or directory"), std::string::npos) << missing.strErr;
}

// The hook's words are split as a shell splits them, with nothing expanded; in the file a value
// wholly in double quotes is the value without them, and one with more quotes keeps them all.
TEST(LogConfig, HookWordsAreSplitAsAShellSplitsThemWithNothingExpanded)
{
    // An empty pair of quotes still makes a word, and quoted parts that touch join into one.
    // Inside double quotes a backslash escapes a quote or another backslash, but before the letter
    // b it stays as it is.
    const struct {
        const char* pszCommand;
        std::vector<std::string> vecWords;
    } cases[] = {
        {"", {}},
        {"  /bin/up   --fast  ", {"/bin/up", "--fast"}},
        {"/bin/up --to 'my bucket' \"a \\\"b\\\" \\\\ c\"", {"/bin/up", "--to", "my bucket", "a \"b\" \\ c"}},
        {"'/opt/my tools/up' $HOME '*' \\$x a\\ b", {"/opt/my tools/up", "$HOME", "*", "$x", "a b"}},
        {"x'y'\"z\" '' \"\"", {"xyz", "", ""}},
        {"'a\\b' \"a\\b\"", {"a\\b", "a\\b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCommand);
        // The old entry must be gone afterwards: the empty command expects no words at all, so a
        // split that only appended would fail there.
        std::vector<std::string> vecWords{"left over"};
        std::string strError;
        ASSERT_TRUE(SplitCommand(c.pszCommand, vecWords, strError)) << strError;
        EXPECT_EQ(vecWords, c.vecWords);
    }
    // A double quote left open, a single quote that the double one after it does not close, and a
    // backslash with nothing left to escape.
    for (const char* pszBad : {"/bin/up \"a", "/bin/up 'a\"", "/bin/up \\"}) {
        std::vector<std::string> vecWords;
        std::string strError;
        EXPECT_FALSE(SplitCommand(pszBad, vecWords, strError)) << pszBad;
        EXPECT_FALSE(strError.empty());
    }
    CScratchFolder scratch;
    const std::string strFile = (scratch.Path() / "hook.conf").string();
    // This value also begins and ends with a double quote, but they are not a pair. Taking them
    // off would leave /opt/up" --to "my bucket, which splits into "/opt/up --to my" and "bucket"
    // rather than the three words expected.
    std::ofstream(strFile) << "folder = /x\nhook = \"/opt/up\" --to \"my bucket\"\n";
    const PARSED parsed = Parse({"log", "--config", strFile});
    ASSERT_EQ(parsed.nExit, -1) << parsed.strErr;
    EXPECT_EQ(parsed.Options.Log.vecHook, (std::vector<std::string>{"/opt/up", "--to", "my bucket"}));
}

}  // namespace
