// The names of a capture's files: no file is replaced unless asked for (a name of the first
// segment that is taken ends the capture before any file is made, in either order of names
// and runs), two files of one segment under one name are refused before anything is made,
// and nothing planted in the output tree (a link to a folder or a file, a hard link) leads a
// file outside it or onto a file that is not the capture's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "file_set.h"
#include "tool_run.h"

namespace {

constexpr std::int64_t START_NS = 1714602615LL * 1000000000;  // 2024-05-01T22:30:15Z
constexpr const char* TEXT = "not the capture's";

FILE_SET_LAYOUT Layout(const std::filesystem::path& folder, std::size_t nChannels, std::string strPattern)
{
    FILE_SET_LAYOUT layout{{}, {8000, 8}, EFileFormat::Wav, false, folder.string(), std::move(strPattern), {}, {}};
    for (std::uint32_t c = 0; c < nChannels; ++c) {
        layout.vecChannels.push_back({0, c + 3});
    }
    return layout;
}

// Prepares the set and writes a second of silence into it.
bool Capture(CFileSet& files)
{
    const std::vector<std::uint8_t> vecFrames(8000 * 2, 128);
    return files.Prepare() && files.Write(vecFrames.data(), 8000, START_NS) && files.Finish();
}

std::string Text(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Entries(const std::filesystem::path& folder)
{
    std::vector<std::string> vecNames;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        vecNames.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

struct TAKEN_CASE {
    const char* pszName;
    const char* pszPattern;
    const char* pszTaken;  // the second file's name, made before the capture
};

class TakenName : public ::testing::TestWithParam<TAKEN_CASE> {};

// Refused whether the names are known before the capture or only at its first frame; nothing
// is made, the file is left as it was; with bOverwrite it is replaced.
TEST_P(TakenName, IsRefusedUnlessReplacingIsAsked)
{
    const TAKEN_CASE& c = GetParam();
    CScratchFolder folder;
    std::ofstream(folder.Path() / c.pszTaken) << TEXT;
    FILE_SET_LAYOUT layout = Layout(folder.Path(), 2, c.pszPattern);
    {
        CFileSet files(layout, nullptr);
        EXPECT_FALSE(Capture(files));
        EXPECT_EQ(files.Failure(), EFileSetFailure::NameTaken) << files.Error();
        EXPECT_NE(files.Error().find(std::string(c.pszTaken) + ": a file of that name exists: nothing was overwritten"),
                  std::string::npos)
            << files.Error();
        EXPECT_EQ(files.FilesKept(), 0u);
    }
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{c.pszTaken});
    EXPECT_EQ(Text(folder.Path() / c.pszTaken), TEXT);

    layout.bOverwrite = true;
    CFileSet files(layout, nullptr);
    EXPECT_TRUE(Capture(files)) << files.Error();
    EXPECT_EQ(ReadWav(folder.Path() / c.pszTaken).llFrames, 8000);
}

INSTANTIATE_TEST_SUITE_P(FileSet, TakenName,
                         ::testing::Values(TAKEN_CASE{"KnownBeforeTheCapture", "ch{channel}", "ch04.wav"},
                                           TAKEN_CASE{"KnownAtTheFirstFrame", "{start}_ch{channel}",
                                                      "20240501T223015Z_ch04.wav"}),
                         [](const ::testing::TestParamInfo<TAKEN_CASE>& info) { return std::string(info.param.pszName); });

struct CLASH_CASE {
    const char* pszName;
    std::vector<CAPTURE_CHANNEL> vecChannels;
    const char* pszPattern;
    const char* pszReason;  // null: no clash
};

class SegmentNames : public ::testing::TestWithParam<CLASH_CASE> {};

TEST_P(SegmentNames, ClashesAreRefusedBeforeAnythingIsMade)
{
    const CLASH_CASE& c = GetParam();
    CScratchFolder folder;
    FILE_SET_LAYOUT layout = Layout(folder.Path() / "out", 0, c.pszPattern);
    layout.vecChannels = c.vecChannels;
    CFileSet files(layout, nullptr);
    if (c.pszReason == nullptr) {
        EXPECT_TRUE(files.Prepare()) << files.Error();
        return;
    }
    EXPECT_FALSE(files.Prepare());
    EXPECT_EQ(files.Failure(), EFileSetFailure::NamesClash);
    EXPECT_EQ(files.Error(), c.pszReason);
    EXPECT_TRUE(Entries(folder.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    FileSet, SegmentNames,
    ::testing::Values(
        CLASH_CASE{"OneNameForOneChannel", {{0, 0}}, "fixed", nullptr},
        CLASH_CASE{"OneNameForTwoChannels", {{0, 0}, {0, 5}}, "fixed",
                   "--name: 'fixed' gives board 0 channel 0 and board 0 channel 5 the same file: put {channel} in it"},
        CLASH_CASE{"ChannelsOfTwoBoards", {{0, 1}, {1, 1}}, "x/ch{channel}",
                   "--name: 'x/ch{channel}' gives board 0 channel 1 and board 1 channel 1 the same file: put {board} in it"},
        CLASH_CASE{"OtherChannelsOfTwoBoards", {{0, 1}, {1, 2}}, "{segment}",
                   "--name: '{segment}' gives board 0 channel 1 and board 1 channel 2 the same file: put {board} and "
                   "{channel} in it"}),
    [](const ::testing::TestParamInfo<CLASH_CASE>& info) { return std::string(info.param.pszName); });

struct PLANTED_CASE {
    const char* pszName;
    const char* pszPattern;
    const char* pszPlanted;  // a name in the output folder...
    bool bFolder;            // ... linked to a folder outside, else to a file outside
    bool bHardLink;          // a hard link to the outside file instead of a symbolic one
    bool bOverwrite;
    const char* pszReason;   // null: the capture goes on, in a file of its own
};

class Planted : public ::testing::TestWithParam<PLANTED_CASE> {};

TEST_P(Planted, NothingLeadsAFileOutsideTheFolder)
{
    const PLANTED_CASE& c = GetParam();
    CScratchFolder scratch;
    const std::filesystem::path out = scratch.Path() / "out";
    const std::filesystem::path outside = scratch.Path() / "outside";
    std::filesystem::create_directories(out / "real");
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "victim.wav") << TEXT;
    if (c.bHardLink) {
        std::filesystem::create_hard_link(outside / "victim.wav", out / c.pszPlanted);
    } else {
        std::filesystem::create_symlink(c.bFolder ? outside : outside / "victim.wav", out / c.pszPlanted);
    }
    FILE_SET_LAYOUT layout = Layout(out, 1, c.pszPattern);
    layout.bOverwrite = c.bOverwrite;
    CFileSet files(layout, nullptr);
    const bool bCaptured = Capture(files);
    if (c.pszReason == nullptr) {
        EXPECT_TRUE(bCaptured) << files.Error();
    } else {
        EXPECT_FALSE(bCaptured);
        EXPECT_NE(files.Error().find(c.pszReason), std::string::npos) << files.Error();
    }
    EXPECT_EQ(Entries(outside), std::vector<std::string>{"victim.wav"});
    EXPECT_EQ(Text(outside / "victim.wav"), TEXT);
}

INSTANTIATE_TEST_SUITE_P(
    OutputFolder, Planted,
    ::testing::Values(
        PLANTED_CASE{"LinkToAFolder", "sub/ch{channel}", "sub", true, false, false,
                     "out/sub: is a symbolic link or not a folder"},
        PLANTED_CASE{"LinkToAFolderFurtherDown", "real/sub/ch{channel}", "real/sub", true, false, true,
                     "out/real/sub: is a symbolic link or not a folder"},
        PLANTED_CASE{"LinkAtTheName", "ch{channel}", "ch03.wav", false, false, false, "a file of that name exists"},
        PLANTED_CASE{"LinkAtTheNameToReplace", "ch{channel}", "ch03.wav", false, false, true,
                     "ch03.wav: is not a plain file: --overwrite replaces only files"},
        PLANTED_CASE{"HardLinkAtTheNameToReplace", "ch{channel}", "ch03.wav", false, true, true, nullptr}),
    [](const ::testing::TestParamInfo<PLANTED_CASE>& info) { return std::string(info.param.pszName); });

// The tool: a second run into the same folder leaves the first run's files as they are and
// says so with its own exit code; --overwrite replaces them; one name for one channel is taken.
TEST(Names, ASecondRunNeverReplacesTheFirstOnesFiles)
{
    CScratchFolder folder;
    const std::vector<std::string> vecArgs{"--virtual", "capture", "--channels", "0,1", "--duration", "0.5",
                                           "--out",     folder.Str()};
    const TOOL_RUN first = RunTool(vecArgs);
    ASSERT_EQ(first.nExit, TOOL_EXIT_OK) << Describe(first);
    const WAV_CONTENT firstFile = ReadWav(folder.Path() / "board0_ch01.wav");
    ASSERT_EQ(firstFile.llFrames, 4000);

    std::vector<std::string> vecLonger = vecArgs;
    vecLonger[5] = "0.25";
    const TOOL_RUN second = RunTool(vecLonger);
    EXPECT_EQ(second.nExit, TOOL_EXIT_NAME_TAKEN) << Describe(second);
    EXPECT_NE(second.strErr.find("board0_ch00.wav: a file of that name exists: nothing was overwritten (--overwrite "
                                 "replaces it)"),
              std::string::npos)
        << Describe(second);
    EXPECT_EQ(ReadWav(folder.Path() / "board0_ch01.wav").vecData, firstFile.vecData);

    vecLonger.push_back("--overwrite");
    const TOOL_RUN third = RunTool(vecLonger);
    EXPECT_EQ(third.nExit, TOOL_EXIT_OK) << Describe(third);
    EXPECT_EQ(ReadWav(folder.Path() / "board0_ch01.wav").llFrames, 2000);

    const TOOL_RUN fixed = RunTool({"--virtual", "capture", "--name", "fixed", "--channels", "0", "--duration", "0.25",
                                    "--out", folder.Str()});
    EXPECT_EQ(fixed.nExit, TOOL_EXIT_OK) << Describe(fixed);
    EXPECT_EQ(fixed.strOut, (folder.Path() / "fixed.wav").string() + "\n");
}

}  // namespace
