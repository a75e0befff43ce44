// The built tool as a process, with the real clients people use on its files: a failed write
// to standard output is an error; SIGINT, SIGTERM and SIGHUP end a capture with every file
// finished; a recorder killed with SIGKILL leaves files that Python's wave module (WAV), sox
// and libsndfile read up to the last second; the stream on standard output pipes into sox, and a reader that goes
// away ends the capture; on a terminal the progress line fits and follows a resize; the
// completion offers every option; the man page covers every command.
#include <pty.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "tool_process.h"
#include "tool_run.h"

namespace {

using namespace std::chrono_literals;

struct FULL_CASE {
    const char* pszName;
    const char* pszCommand;
};

class FullOutput : public ::testing::TestWithParam<FULL_CASE> {};

TEST_P(FullOutput, IsAnError)
{
    CScratchFolder folder;
    const SHELL_RUN run = RunShell(std::string("audcap ") + GetParam().pszCommand + " > /dev/full", folder.Path());
    EXPECT_EQ(run.nExit, TOOL_EXIT_FAILED) << run.strErr;
    EXPECT_NE(run.strErr.find("audcap: standard output: write failed: No space left on device"), std::string::npos)
        << run.strErr;
}

INSTANTIATE_TEST_SUITE_P(Tool, FullOutput,
                         ::testing::Values(FULL_CASE{"InfoJson", "info --json"}, FULL_CASE{"InfoText", "info"},
                                           FULL_CASE{"EepromRead", "eeprom read --address 0"},
                                           FULL_CASE{"Version", "--version"}),
                         [](const ::testing::TestParamInfo<FULL_CASE>& info) { return std::string(info.param.pszName); });

// What a reader finds in a WAV file: Python's wave module, and sox.
struct READERS {
    long lPythonFrames;  // -1 when Python could not read it
    long lSoxFrames;
};

READERS ReadWithClients(const std::filesystem::path& file, bool bPython)
{
    CScratchFolder scratch;
    READERS readers{-1, -1};
    if (bPython) {
        // Every frame the header counts must be in the file.
        const SHELL_RUN python = RunShell(
            "/usr/bin/python3 -c 'import sys, wave\nw = wave.open(sys.argv[1])\nn = w.getnframes()\n"
            "assert len(w.readframes(n)) == n * w.getsampwidth() * w.getnchannels()\nprint(n)' '" +
                file.string() + "'",
            scratch.Path());
        if (python.nExit == 0) {
            readers.lPythonFrames = std::stol(python.strOut);
        }
    }
    const SHELL_RUN sox = RunShell("soxi -s '" + file.string() + "'", scratch.Path());
    if (sox.nExit == 0) {
        readers.lSoxFrames = std::stol(sox.strOut);
    }
    return readers;
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheCaptureWithEveryFileFinished)
{
    CScratchFolder folder;
    CToolProcess tool({"capture", "--channels", "0,1", "--interval", "100", "--segment", "1", "--out", folder.Str()},
                      folder.Path() / "stderr");
    // The gate: the first segment's files, printed as they are completed, and the second
    // segment's begun, so that the stop cuts one off.
    std::vector<std::string> vecPaths{tool.ReadLine(), tool.ReadLine()};
    ASSERT_FALSE(vecPaths[1].empty()) << tool.Stderr();
    const auto WavFiles = [&] {
        const std::filesystem::directory_iterator files(folder.Path());
        return std::count_if(begin(files), end(files), [](const auto& entry) { return entry.path().extension() == ".wav"; });
    };
    ASSERT_TRUE(WaitForFolder(folder.Path(), [&] { return WavFiles() == 4; })) << tool.Stderr();
    tool.Signal(GetParam());
    for (std::string strLine; !(strLine = tool.ReadLine()).empty();) {
        vecPaths.push_back(strLine);
    }
    ASSERT_EQ(tool.Wait(), 0) << tool.Stderr();
    EXPECT_NE(tool.Stderr().find("stopped after"), std::string::npos) << tool.Stderr();
    ASSERT_GE(vecPaths.size(), 4u) << "the segment cut off by the stop is finished and listed too";
    for (const std::string& strPath : vecPaths) {
        const READERS readers = ReadWithClients(strPath, true);
        EXPECT_GT(readers.lPythonFrames, 0) << strPath;
        EXPECT_EQ(readers.lSoxFrames, readers.lPythonFrames) << strPath;
        EXPECT_LE(readers.lSoxFrames, 8000) << strPath;
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

struct KILL_CASE {
    const char* pszName;
    std::vector<std::string> vecMore;
    const char* pszFile;
    bool bPython;  // WAV, which Python's wave module reads too
};

class Killed : public ::testing::TestWithParam<KILL_CASE> {};

TEST_P(Killed, RecorderLeavesFilesReadUpToTheLastSecond)
{
    const KILL_CASE& c = GetParam();
    CScratchFolder folder;
    std::vector<std::string> vecArgs{"capture", "--channels", "0", "--interval", "100", "--out", folder.Str()};
    vecArgs.insert(vecArgs.end(), c.vecMore.begin(), c.vecMore.end());
    CToolProcess tool(vecArgs, folder.Path() / "stderr");
    const std::filesystem::path file = folder.Path() / c.pszFile;
    // The gate: the header on disk counts two seconds at 8000 Hz, so it has been refreshed twice
    // (a FLAC header without its count says "unknown", which libsndfile gives as very many).
    ASSERT_TRUE(WaitForFolder(folder.Path(), [&] {
        const std::int64_t llFrames = ReadWav(file).llFrames;
        return llFrames >= 16000 && llFrames < 600 * 8000;
    })) << tool.Stderr();
    tool.Signal(SIGKILL);
    EXPECT_EQ(tool.Wait(), 128 + SIGKILL);
    const READERS readers = ReadWithClients(file, c.bPython);
    EXPECT_GE(readers.lSoxFrames, 16000);
    if (c.bPython) {
        EXPECT_EQ(readers.lPythonFrames, readers.lSoxFrames);
    }
    // libsndfile reads every frame its header counts.
    const WAV_CONTENT content = ReadWav(file);
    EXPECT_EQ(content.llFrames, readers.lSoxFrames);
    SF_INFO info{};
    SNDFILE* pFile = sf_open(file.string().c_str(), SFM_READ, &info);
    ASSERT_NE(pFile, nullptr);
    std::vector<short> vecSamples(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_readf_short(pFile, vecSamples.data(), info.frames), info.frames);
    sf_close(pFile);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Killed,
    ::testing::Values(KILL_CASE{"WithADuration", {"--duration", "600"}, "board0_ch00.wav", true},
                      KILL_CASE{"UntilStopped", {}, "board0_ch00.wav", true},
                      KILL_CASE{"UntilStopped16Bit", {"--bits", "16"}, "board0_ch00.wav", true},
                      KILL_CASE{"Flac", {"--format", "flac"}, "board0_ch00.flac", false}),
                         [](const ::testing::TestParamInfo<KILL_CASE>& info) { return std::string(info.param.pszName); });

// A write that fails (files that reach the size limit, as on a full disk; standard output on
// /dev/full) is told once, and the summary counts what the outputs hold: every file left, and
// no more audio than they have.
TEST(ToolProcess, AFailedWriteIsToldOnceAndCountedAsItIs)
{
    CScratchFolder folder;
    // Each file may hold 40 KiB: two and a half seconds of 16-bit audio at 8000 Hz.
    const SHELL_RUN files = RunShell(
        "trap '' XFSZ; ulimit -f 40; audcap capture --channels 0-3 --bits 16 --interval 100 --duration 10 --out . || "
        "echo exit $?",
        folder.Path());
    EXPECT_EQ(files.strOut.substr(files.strOut.size() - 7), "exit 1\n") << files.strOut << files.strErr;
    EXPECT_EQ(Count(files.strErr, "File too large"), 1u) << files.strErr;
    EXPECT_NE(files.strErr.find("4 files in ."), std::string::npos) << files.strErr;
    const std::regex summary("audcap: [0-9.]+ s of audio \\(([0-9]+) frames");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(files.strErr, match, summary)) << files.strErr;
    for (int c = 0; c < 4; ++c) {
        const std::filesystem::path file = folder.Path() / ("board0_ch0" + std::to_string(c) + ".wav");
        const READERS readers = ReadWithClients(file, true);
        EXPECT_GE(readers.lPythonFrames, std::stol(match[1])) << file;
        EXPECT_EQ(readers.lSoxFrames, readers.lPythonFrames) << file;
    }

    const SHELL_RUN full = RunShell("audcap capture --channels 0 --duration 1 -o - > /dev/full || echo exit $?",
                                    folder.Path());
    EXPECT_EQ(full.strOut, "exit 1\n") << full.strErr;
    EXPECT_EQ(Count(full.strErr, "No space left on device"), 1u) << full.strErr;
    EXPECT_NE(full.strErr.find("audcap: 0.00 s of audio (0 frames, 0 bytes)"), std::string::npos) << full.strErr;
}

TEST(ToolProcess, StreamPipesIntoSox)
{
    CScratchFolder folder;
    const SHELL_RUN run = RunShell(
        "audcap -q capture --channels 0-3 --rate 16000 --bits 16 --interval 100 --duration 1.5 -o - | sox -t wav - out.flac\n"
        "audcap -q capture --channels 0-3 --rate 16000 --bits 16 --interval 100 --duration 1.5 --format raw -o - |\n"
        "  sox -t raw -r 16000 -e signed -b 16 -c 4 - raw.wav\n"
        "soxi -c out.flac; soxi -s out.flac; soxi -s raw.wav",
        folder.Path());
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "4\n24000\n24000\n");
    EXPECT_EQ(run.strErr, "") << "sox takes the stream's header without a warning";
}

TEST(ToolProcess, ReaderThatGoesAwayEndsTheCapture)
{
    CScratchFolder folder;
    const SHELL_RUN run = RunShell(
        "set +e\naudcap capture --channels 0 --interval 100 -o - | head -c 1000 > /dev/null\necho \"${PIPESTATUS[0]}\"",
        folder.Path());
    EXPECT_EQ(run.strOut, "1\n") << run.strErr;
    EXPECT_NE(run.strErr.find("standard output: write failed: Broken pipe"), std::string::npos) << run.strErr;
}

TEST(ToolProcess, VersionNamesTheLibraryItRunsWith)
{
    CScratchFolder folder;
    const SHELL_RUN run = RunShell("audcap --version", folder.Path());
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "audcap " AUDCAP_TOOL_VERSION "\nlibaudcap " AUDCAP_TOOL_VERSION "\n");
}

// The tool on a terminal of 80 columns that shrinks to 40: every redraw fits the width in
// force, on one line that is redrawn in place.
TEST(ToolProcess, ProgressLineFitsTheTerminalAndFollowsItsResize)
{
    CScratchFolder folder;
    const std::string strFolder = folder.Str();
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int nTerminal = -1;
    const pid_t pid = forkpty(&nTerminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(TOOL_PATH.c_str(), TOOL_PATH.c_str(), "--virtual", "capture", "--channels", "all", "--interval", "100",
              "--out", strFolder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string strOutput;
    std::size_t nResizedAt = std::string::npos;
    const auto Redraws = [&](std::size_t nFrom) {
        std::vector<std::string> vecLines;
        std::string strLine;
        for (std::size_t i = nFrom; i < strOutput.size(); ++i) {
            if (strOutput[i] == '\r' || strOutput[i] == '\n') {
                vecLines.push_back(std::regex_replace(strLine, std::regex("\x1b\\[K"), ""));
                strLine.clear();
            } else {
                strLine += strOutput[i];
            }
        }
        return vecLines;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool bNarrowSeen = false;
    while (!bNarrowSeen && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{nTerminal, POLLIN, 0};
        if (poll(&descriptor, 1, 1000) <= 0) {
            continue;
        }
        char achBuffer[4096];
        const ssize_t nRead = read(nTerminal, achBuffer, sizeof(achBuffer));
        if (nRead <= 0) {
            break;
        }
        strOutput.append(achBuffer, static_cast<std::size_t>(nRead));
        // Resize after a few redraws at 80 columns; the kernel sends the tool SIGWINCH.
        if (nResizedAt == std::string::npos && std::count(strOutput.begin(), strOutput.end(), '\r') >= 5) {
            nResizedAt = strOutput.size();
            size.ws_col = 40;
            ASSERT_EQ(ioctl(nTerminal, TIOCSWINSZ, &size), 0);
        }
        if (nResizedAt != std::string::npos) {
            for (const std::string& strLine : Redraws(nResizedAt)) {
                bNarrowSeen = bNarrowSeen || (!strLine.empty() && strLine.size() <= 39 && strLine.find("00:") == 0);
            }
        }
    }
    kill(pid, SIGINT);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    close(nTerminal);
    EXPECT_TRUE(bNarrowSeen) << "no redraw fitted 40 columns after the resize:\n" << strOutput;
    EXPECT_EQ(ExitCode(nStatus), 0) << strOutput;
    // Before the resize: the legend of the one-mark meter (16 channels do not fit as bars),
    // then only redraws at most 79 wide, none on a new line.
    const std::string strBefore = strOutput.substr(0, nResizedAt);
    const std::size_t nLegend = strBefore.find("levels: one mark per channel, b0c0 to b0c15");
    ASSERT_NE(nLegend, std::string::npos) << strBefore;
    const std::size_t nFirstRedraw = strBefore.find('\n', nLegend) + 1;
    EXPECT_EQ(strBefore.find('\n', nFirstRedraw), std::string::npos) << "the line is redrawn in place";
    for (const std::string& strLine : Redraws(nFirstRedraw)) {
        EXPECT_LE(strLine.size(), 79u) << strLine;
    }
}

// The long options a command's help lists.
std::set<std::string> HelpOptions(const std::string& strHelp)
{
    std::set<std::string> setOptions;
    const std::regex option("(^|[ ,])(--[a-z][a-z-]*)");
    for (std::sregex_iterator it(strHelp.begin(), strHelp.end(), option), end; it != end; ++it) {
        setOptions.insert((*it)[2]);
    }
    return setOptions;
}

TEST(ToolProcess, HelpAllListsEveryOptionOfEveryCommand)
{
    CScratchFolder folder;
    const SHELL_RUN all = RunShell("audcap --help-all", folder.Path());
    ASSERT_EQ(all.nExit, 0) << all.strErr;
    const std::set<std::string> setAll = HelpOptions(all.strOut);
    for (const char* pszCommand : {"info", "capture", "log", "eeprom read", "eeprom write"}) {
        const SHELL_RUN help = RunShell(std::string("audcap ") + pszCommand + " --help", folder.Path());
        ASSERT_EQ(help.nExit, 0) << help.strErr;
        for (const std::string& strOption : HelpOptions(help.strOut)) {
            EXPECT_TRUE(setAll.count(strOption) != 0) << pszCommand << " " << strOption << "\n" << all.strOut;
        }
    }
}

TEST(ToolProcess, CompletionOffersEveryOption)
{
    CScratchFolder folder;
    const std::string strCompletion = std::string(AUDCAP_SOURCE_DIR) + "/tools/audcap/audcap.bash-completion";
    const std::string strComplete =
        "source /usr/share/bash-completion/bash_completion\nsource '" + strCompletion +
        "'\n"
        "complete_line() { COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(\"$@\"); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _audcap; printf '%s\\n' \"${COMPREPLY[@]}\"; }\n";
    struct CASE {
        std::vector<std::string> vecWords;  // the line so far, the last word being completed
        const char* pszHelp;                // the command whose help lists the options offered
        std::vector<std::string> vecOffered;  // besides those options
    };
    const CASE aCases[] = {
        {{"audcap", ""}, "--help", {"info", "capture", "eeprom"}},
        {{"audcap", "info", "--"}, "info --help", {}},
        {{"audcap", "--virtual", "capture", "--"}, "capture --help", {}},
        {{"audcap", "eeprom", ""}, nullptr, {"read", "write"}},
        {{"audcap", "eeprom", "write", "--"}, "eeprom write --help", {}},
        {{"audcap", "capture", "--format", ""}, nullptr, {"wav", "rf64", "w64", "flac", "caf", "raw"}},
        {{"audcap", "capture", "--method", "e"}, nullptr, {"event"}},
    };
    for (const CASE& c : aCases) {
        std::string strLine;
        for (const std::string& strWord : c.vecWords) {
            strLine += " '" + strWord + "'";
        }
        SCOPED_TRACE(strLine);
        const SHELL_RUN run = RunShell(strComplete + "complete_line" + strLine, folder.Path());
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        std::set<std::string> setOffered;
        std::istringstream lines(run.strOut);
        for (std::string strWord; std::getline(lines, strWord);) {
            setOffered.insert(strWord);
        }
        std::set<std::string> setExpected(c.vecOffered.begin(), c.vecOffered.end());
        if (c.pszHelp != nullptr) {
            const SHELL_RUN help = RunShell(std::string("audcap ") + c.pszHelp, folder.Path());
            ASSERT_EQ(help.nExit, 0) << help.strErr;
            const std::set<std::string> setHelp = HelpOptions(help.strOut);
            ASSERT_FALSE(setHelp.empty());
            setExpected.insert(setHelp.begin(), setHelp.end());
        }
        for (const std::string& strExpected : setExpected) {
            EXPECT_TRUE(setOffered.count(strExpected) != 0) << strExpected << " is not offered";
        }
    }
}

// The page is written by hand: it must name every option each command's help lists, and say
// what the help cannot (names, exit codes, the lock directory and its group, the ALSA device).
TEST(ToolProcess, ManPageCoversEveryCommand)
{
    CScratchFolder folder;
    const SHELL_RUN run = RunShell(std::string("MANWIDTH=100 man -l '") + AUDCAP_MAN_PAGE + "' | col -b", folder.Path());
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_TRUE(run.strErr.empty()) << "the page renders without warnings\n" << run.strErr;
    for (const char* pszText :
         {"audcap - record and inspect", "SYNOPSIS", "--format FORMAT", "FILE NAMES", "{channel}", "--overwrite",
          "EXIT STATUS", "AUDCAP_VIRTUAL_BOARDS", "AUDCAP_LOCK_DIR", "/dev/shm/audcap", "group audio",
          "ALSA DEVICE", "arecord -D audcap", "SIGHUP", "audcap " AUDCAP_TOOL_VERSION}) {
        EXPECT_NE(run.strOut.find(pszText), std::string::npos) << pszText << "\n" << run.strOut;
    }
    EXPECT_EQ(Count(run.strOut, "drives the audio capture card"), 1u) << "the description once";
    for (const char* pszCommand : {"", "info", "capture", "log", "eeprom read", "eeprom write"}) {
        const SHELL_RUN help = RunShell(std::string("audcap ") + pszCommand + " --help", folder.Path());
        ASSERT_EQ(help.nExit, 0) << help.strErr;
        for (const std::string& strOption : HelpOptions(help.strOut)) {
            EXPECT_NE(run.strOut.find(strOption), std::string::npos) << pszCommand << " " << strOption;
        }
    }
}

}  // namespace
