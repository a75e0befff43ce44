// What the tool says when it cannot do what it was asked: a bad command line is refused
// with a message and exit 2 before any device is touched; a value the card refuses, or a
// board that does not exist, ends with the error ring's records (code in hex, message) and
// exit 1; a name pattern that gives two files one name exits 4. No refused capture makes a
// file. Either way the next run finds the library as the first one did.
#include <gtest/gtest.h>

#include <algorithm>

#include "tool_run.h"

namespace {

// One refused command line and what the tool must answer to it. The cases below fill it by
// position with braces, so a field added or moved here shifts the meaning of each of them.
struct REFUSAL_CASE {
    // Becomes the last part of the test's name through the generator lambda, so it must be unique
    // within its suite and hold only characters GoogleTest accepts in a name: letters and digits,
    // with no spaces or dashes.
    const char* pszName;
    // The arguments in the order of a command line. It may not be empty: the test looks at the
    // first one without checking that there is one.
    std::vector<std::string> vecArgs;
    // Also selects the checks: a case with the usage code must in addition show no sign of the
    // virtual card on standard error.
    int nExit;
    std::vector<std::string> vecTexts;  // each must appear on standard error
};

// Carries no state of its own. The two instantiations below feed the same test body, one with
// command lines that are refused as such, the other with requests that fail later, at the card,
// the boards or the file names.
class Refusal : public ::testing::TestWithParam<REFUSAL_CASE> {};

// Runs the refused command, checks its exit code, both output streams and the folder, then runs a
// harmless EEPROM read to see that nothing was left behind. The checks are EXPECTs, so one failing
// case reports everything that differs, and the second run happens in any case.
TEST_P(Refusal, SaysWhyAndExitsNonZero)
{
    const REFUSAL_CASE& c = GetParam();
    CScratchFolder folder;
    std::vector<std::string> vecArgs = c.vecArgs;
    // Directs a capture into the scratch folder, so that a file made in spite of the refusal lands
    // where the check below sees it. Cases with -o have chosen standard output and are left alone.
    // The command is looked for in the first place only, so a capture case must begin with capture
    // to be given the folder.
    if (vecArgs.front() == "capture" && std::find(vecArgs.begin(), vecArgs.end(), "-o") == vecArgs.end()) {
        vecArgs.insert(vecArgs.end(), {"--out", folder.Str()});
    }
    const TOOL_RUN run = RunTool(vecArgs);
    EXPECT_EQ(run.nExit, c.nExit) << Describe(run);
    // Messages belong on standard error. This matters most where standard output was asked to
    // carry the audio: not even the start of a WAV header may come out before the refusal.
    EXPECT_EQ(run.strOut, "") << Describe(run);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "a refused capture makes no file\n" << Describe(run);
    for (const std::string& strText : c.vecTexts) {
        // A plain substring search: the texts may be fragments, and neither their order nor what
        // stands between them is checked. RateNotANumber, for example, needs both the option's
        // name and the reason, wherever they stand.
        EXPECT_NE(run.strErr.find(strText), std::string::npos) << "missing \"" << strText << "\"\n" << Describe(run);
    }
    // Only usage errors are held to this. The cases of the Card suite get past the command line,
    // so for them a mention of the virtual card is no mistake.
    if (c.nExit == TOOL_EXIT_USAGE) {
        EXPECT_EQ(run.strErr.find("virtual card"), std::string::npos) << "no device for a bad command line\n"
                                                                       << run.strErr;
    }

    // The failed run ended the library up and removed its card: the next one starts afresh.
    const TOOL_RUN next = RunTool({"eeprom", "read", "--address", "0"});
    EXPECT_EQ(next.nExit, 0) << Describe(next);
    EXPECT_NE(next.strErr.find("no capture board found"), std::string::npos) << Describe(next);
    // Compared whole, so the notice about the missing board must stay on standard error and out of
    // the data. One read gives 16 bytes. EepromShortData and EepromBadHex aim their writes at this
    // same address 0, so bytes from a refused write would show here.
    EXPECT_EQ(next.strOut, "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n");
}

// Everything here can be judged from the arguments alone, so each case expects the usage exit.
// Many sit just past a limit: channels 0-16 ends one beyond channel 15, and address 0x100 is 256,
// one above 255. EepromBadHex has the full 32 digits, 16 bytes, so that only the closing zz can be
// the reason, while EepromShortData has good digits but 3 bytes. In a/../../x{channel} the first
// .. only undoes a, and the second leads out of the folder.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusal,
    ::testing::Values(
        REFUSAL_CASE{"NoCommand", {"--virtual"}, TOOL_EXIT_USAGE, {"name a command"}},
        REFUSAL_CASE{"UnknownCommand", {"record"}, TOOL_EXIT_USAGE, {"record"}},
        REFUSAL_CASE{"UnknownOption", {"capture", "--loud"}, TOOL_EXIT_USAGE, {"--loud"}},
        REFUSAL_CASE{"RateNotANumber", {"capture", "--rate", "fast"}, TOOL_EXIT_USAGE, {"--rate", "'fast' is not a number"}},
        REFUSAL_CASE{"BitsNotTheCards", {"capture", "--bits", "12"}, TOOL_EXIT_USAGE, {"--bits", "8 or 16 bits"}},
        REFUSAL_CASE{"BitsTheStreamCannotCarry", {"capture", "--bits", "24"}, TOOL_EXIT_USAGE, {"--bits", "8 or 16 bits"}},
        REFUSAL_CASE{"RateZero", {"capture", "--rate", "0"}, TOOL_EXIT_USAGE, {"--rate", "no sample rate"}},
        REFUSAL_CASE{"IntervalZero", {"capture", "--interval", "0"}, TOOL_EXIT_USAGE, {"--interval", "no interval"}},
        REFUSAL_CASE{"UnknownFormat", {"capture", "--format", "mp3"}, TOOL_EXIT_USAGE, {"'mp3' is none of wav"}},
        REFUSAL_CASE{"RawIntoFiles", {"capture", "--format", "raw"}, TOOL_EXIT_USAGE, {"raw is for standard output"}},
        REFUSAL_CASE{"StdoutTakesNoFlac", {"capture", "-o", "-", "--format", "flac"}, TOOL_EXIT_USAGE,
                     {"standard output takes wav or raw"}},
        REFUSAL_CASE{"StdoutHasNoSegments", {"capture", "-o", "-", "--segment", "10"}, TOOL_EXIT_USAGE,
                     {"--segment", "standard output is one stream"}},
        REFUSAL_CASE{"StdoutHasNoNames", {"capture", "-o", "-", "--name", "x{channel}"}, TOOL_EXIT_USAGE,
                     {"--name", "standard output is one stream"}},
        REFUSAL_CASE{"StdoutCarriesNoJson", {"capture", "-o", "-", "--json"}, TOOL_EXIT_USAGE,
                     {"--json", "standard output carries the audio"}},
        REFUSAL_CASE{"SegmentTooShort", {"capture", "--segment", "0.5"}, TOOL_EXIT_USAGE,
                     {"--segment", "below the shortest, 1 s"}},
        REFUSAL_CASE{"NameWithAnUnknownField", {"capture", "--name", "x_{chan}"}, TOOL_EXIT_USAGE,
                     {"'{chan}' is not a field"}},
        REFUSAL_CASE{"NameWithALoneBrace", {"capture", "--name", "x_{channel"}, TOOL_EXIT_USAGE, {"a brace"}},
        REFUSAL_CASE{"NameEmpty", {"capture", "--name", ""}, TOOL_EXIT_USAGE, {"the pattern is empty"}},
        REFUSAL_CASE{"NameAbsolute", {"capture", "--name", "/abs{channel}"}, TOOL_EXIT_USAGE,
                     {"--name", "'/abs{channel}' is an absolute path: a name is a path inside the output folder"}},
        REFUSAL_CASE{"NameLeadingOut", {"capture", "--name", "../../x{channel}"}, TOOL_EXIT_USAGE,
                     {"--name", "'../../x{channel}' leads out of the output folder"}},
        REFUSAL_CASE{"NameLeadingOutFurtherOn", {"capture", "--name", "a/../../x{channel}"}, TOOL_EXIT_USAGE,
                     {"leads out of the output folder"}},
        REFUSAL_CASE{"NameOfAFolder", {"capture", "--name", "x{channel}/"}, TOOL_EXIT_USAGE, {"it names no file"}},
        REFUSAL_CASE{"OverwriteOnStdout", {"capture", "-o", "-", "--overwrite"}, TOOL_EXIT_USAGE,
                     {"--overwrite", "standard output is one stream"}},
        REFUSAL_CASE{"NameOfAnInterleavedChannel", {"capture", "--interleave", "--name", "x{channel}"}, TOOL_EXIT_USAGE,
                     {"{board} and {channel} have no value"}},
        REFUSAL_CASE{"NameOneFileForEverySegment", {"capture", "--segment", "60", "--name", "b{board}c{channel}"},
                     TOOL_EXIT_USAGE, {"gives every segment the same file: put {start} or {segment} in it"}},
        REFUSAL_CASE{"VirtualBoardsTooMany", {"--virtual-boards", "5", "info"}, TOOL_EXIT_USAGE,
                     {"--virtual-boards", "is not a board count from 1 to 4"}},
        REFUSAL_CASE{"ChannelPastTheBoard", {"capture", "--channels", "0-16"}, TOOL_EXIT_USAGE, {"--channels", "channel 16 does not exist: channels are numbered 0-15"}},
        REFUSAL_CASE{"BackwardRange", {"capture", "--channels", "5-2"}, TOOL_EXIT_USAGE, {"runs backwards"}},
        REFUSAL_CASE{"RepeatedChannel", {"capture", "--channels", "0,0"}, TOOL_EXIT_USAGE,
                     {"--channels: channel 0 is listed twice"}},
        REFUSAL_CASE{"NegativeBoard", {"capture", "--boards", "-1"}, TOOL_EXIT_USAGE,
                     {"--boards: '-1' is not a board number or a range such as 0-3"}},
        REFUSAL_CASE{"ZeroDuration", {"capture", "--duration", "0"}, TOOL_EXIT_USAGE, {"--duration"}},
        REFUSAL_CASE{"UnknownMethod", {"capture", "--method", "poll"}, TOOL_EXIT_USAGE, {"'poll' is neither"}},
        REFUSAL_CASE{"EepromWithoutAddress", {"eeprom", "read"}, TOOL_EXIT_USAGE, {"--address"}},
        REFUSAL_CASE{"EepromAddressPastAByte", {"eeprom", "read", "--address", "0x100"}, TOOL_EXIT_USAGE, {"above 255"}},
        REFUSAL_CASE{"EepromShortData",
                     {"eeprom", "write", "--address", "0", "--data", "00:11:22"},
                     TOOL_EXIT_USAGE,
                     {"16 bytes are needed, 3 were given"}},
        REFUSAL_CASE{"EepromBadHex",
                     {"eeprom", "write", "--address", "0", "--data", "0011223344556677889900aabbccddzz"},
                     TOOL_EXIT_USAGE,
                     {"not a hex digit"}}),
    [](const ::testing::TestParamInfo<REFUSAL_CASE>& info) { return std::string(info.param.pszName); });

// These command lines are well formed, and what is wrong shows only against the card, the number
// of boards or the full list of channels. Address 250 fits in a byte, unlike 0x100 above, but 16
// bytes from there would run to 265, beyond 255. Boards 1-2 of two fail on 2, since the numbers
// start at 0. All channels of a board are 16, twice what one FLAC file holds. Two files with one
// name have an exit code of their own. The duration of 0.1 keeps a capture short should it start
// after all.
INSTANTIATE_TEST_SUITE_P(
    Card, Refusal,
    ::testing::Values(
        // The stream sets rate, bits and interval: its reasons are the card's records.
        REFUSAL_CASE{"SampleFreq",
                     {"capture", "--virtual", "--rate", "12345", "--duration", "0.1"},
                     TOOL_EXIT_FAILED,
                     {"the capture cannot start", "0x44010600", "Sample frequency 12345"}},
        REFUSAL_CASE{"GainOnALaterChannel",
                     {"capture", "--gain", "300", "--channels", "3-4", "--duration", "0.1"},
                     TOOL_EXIT_FAILED,
                     {"Aud3SetGain(board 0, channel 3, 300) failed", "0x44010600", "Gain 300"}},
        REFUSAL_CASE{"Interval",
                     {"capture", "--interval", "5", "--duration", "0.1"},
                     TOOL_EXIT_FAILED,
                     {"the capture cannot start", "Interval 5 ms"}},
        REFUSAL_CASE{"MissingBoard",
                     {"capture", "--boards", "0,2", "--duration", "0.1"},
                     TOOL_EXIT_FAILED,
                     {"board 2 does not exist: the system has 1 board"}},
        REFUSAL_CASE{"MissingBoardOfSeveral",
                     {"--virtual-boards", "2", "capture", "--boards", "1-2", "--duration", "0.1"},
                     TOOL_EXIT_FAILED,
                     {"board 2 does not exist: the system has 2 boards"}},
        REFUSAL_CASE{"TwoBoardsOneName",
                     {"--virtual-boards", "2", "capture", "--boards", "all", "--name", "ch{channel}", "--duration", "0.1"},
                     TOOL_EXIT_NAMES_CLASH,
                     {"gives board 0 channel 0 and board 1 channel 0 the same file: put {board} in it"}},
        REFUSAL_CASE{"TwoChannelsOneName",
                     {"capture", "--name", "take", "--channels", "0,1", "--duration", "0.1"},
                     TOOL_EXIT_NAMES_CLASH,
                     {"'take' gives board 0 channel 0 and board 0 channel 1 the same file: put {channel} in it"}},
        REFUSAL_CASE{"FlacPastItsChannels",
                     {"capture", "--channels", "all", "--interleave", "--format", "flac", "--duration", "0.1"},
                     TOOL_EXIT_FAILED,
                     {"FLAC holds at most 8 channels, and one interleaved file of these has 16"}},
        REFUSAL_CASE{"EepromPastTheEnd",
                     {"eeprom", "read", "--address", "250"},
                     TOOL_EXIT_FAILED,
                     {"Aud3ReadUserEEPROM(board 0, address 0xFA) failed", "0x44010700", "EEPROM address 250"}}),
    [](const ::testing::TestParamInfo<REFUSAL_CASE>& info) { return std::string(info.param.pszName); });

}  // namespace
