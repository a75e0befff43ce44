// What follows each finished segment of `audcap log`: the hook (run without a shell, the
// file's facts in its environment; one that fails and one that hangs past its time limit are
// journaled and recording goes on), the .sha256 beside each file (checked by sha256sum),
// retention by age (only the logger's own finished files go, with their checksums), and the
// silence alarm of a channel the application disables.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "audcap/audcap.h"
#include "log_journal_reader.h"
#include "tool_run.h"

namespace {

// The journal's events of one name, in order.
std::vector<CJsonValue> Events(const std::filesystem::path& journal, const char* pszEvent)
{
    std::vector<CJsonValue> vecOut;
    for (const CJsonValue& event : ReadJournal(journal)) {
        if (Text(event, "event") == pszEvent) {
            vecOut.push_back(event);
        }
    }
    return vecOut;
}

// Runs the logger with 1 s segments on channels 0 and 1 until fnDone holds for the journal's
// text, then stops it by SIGINT.
TOOL_RUN RunLogger(const std::filesystem::path& folder, std::vector<std::string> vecExtra,
                   const std::function<bool(const std::string&)>& fnDone)
{
    const std::filesystem::path journal = folder / "journal.jsonl";
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        if (!bRaised && (fnDone(FileText(journal)) || stats.dblElapsed > 60)) {
            bRaised = true;
            std::raise(SIGINT);
        }
    };
    std::vector<std::string> vecArgs{"log", folder.string(), "--virtual", "--interval", "100", "--channels", "0,1",
                                     "--segment", "1", "--layout", "flat"};
    vecArgs.insert(vecArgs.end(), vecExtra.begin(), vecExtra.end());
    return RunTool(vecArgs, surroundings);
}

TEST(LogHook, FailingAndHangingHooksAreJournaledAndRecordingGoesOn)
{
    CScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "log";
    const std::filesystem::path hooks = scratch.Path() / "hooks";
    std::filesystem::create_directories(hooks);
    // The first call fails, the second hangs, the later ones keep their environment.
    const std::filesystem::path script = scratch.Path() / "hook.sh";
    std::ofstream(script) << "n=$(cat \"$1/count\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$1/count\"\n"
                          << "case $n in 0) exit 3;; 1) exec sleep 60;; *) env | grep ^AUDCAP_ > \"$1/env.$n\";; esac\n";
    const TOOL_RUN run = RunLogger(folder, {"--hook", "bash " + script.string() + " " + hooks.string(), "--hook-timeout", "1"},
                                   [](const std::string& strJournal) { return Count(strJournal, "\"event\":\"hook\"") >= 4; });
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::filesystem::path journal = folder / "journal.jsonl";
    const std::vector<CJsonValue> vecHooks = Events(journal, "hook");
    ASSERT_GE(vecHooks.size(), 4u) << FileText(journal);
    EXPECT_EQ(Number(vecHooks[0], "exit"), 3);
    EXPECT_FALSE(vecHooks[0].Find("ok")->m_bValue);
    EXPECT_TRUE(vecHooks[1].Find("timed_out")->m_bValue);
    EXPECT_EQ(Number(vecHooks[1], "signal"), SIGKILL);
    EXPECT_TRUE(vecHooks[2].Find("ok")->m_bValue) << FileText(journal);
    // Recording went on through both: every frame is in the files once.
    ExpectCoverage(journal, {0, 1}, 8000, 8);

    // The third call's environment names a finished file and its facts.
    std::map<std::string, std::string> mapEnv;
    std::ifstream env(hooks / "env.2");
    for (std::string strLine; std::getline(env, strLine);) {
        mapEnv[strLine.substr(0, strLine.find('='))] = strLine.substr(strLine.find('=') + 1);
    }
    EXPECT_EQ(mapEnv["AUDCAP_EVENT"], "segment");
    ASSERT_TRUE(std::filesystem::exists(mapEnv["AUDCAP_FILE"])) << mapEnv["AUDCAP_FILE"];
    const WAV_CONTENT wav = ReadWav(mapEnv["AUDCAP_FILE"]);
    EXPECT_EQ(std::to_string(wav.llFrames), mapEnv["AUDCAP_FRAMES"]);
    EXPECT_EQ(FileText(mapEnv["AUDCAP_FILE"] + ".sha256").substr(0, 64), mapEnv["AUDCAP_SHA256"]);
    EXPECT_FALSE(mapEnv["AUDCAP_CHANNEL"].empty());
    EXPECT_FALSE(mapEnv["AUDCAP_START"].empty());

    // Every finished file has its checksum beside it, as sha256sum checks it.
    const SHELL_RUN check = RunShell("cd '" + folder.string() + "' && sha256sum --quiet -c *.sha256", scratch.Path());
    EXPECT_EQ(check.nExit, 0) << check.strOut << check.strErr;
    EXPECT_EQ(Count(FileText(journal), "\"event\":\"checksum\""), Count(FileText(journal), "\"event\":\"segment\""));
}

TEST(LogRetention, SegmentsOlderThanTheAgeGoWithTheirChecksums)
{
    CScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "log";
    std::filesystem::create_directories(folder);
    // Not the logger's: left alone though it looks like a segment.
    const std::filesystem::path foreign = folder / "2000-01-01-00-00-00_b0c00.wav";
    std::ofstream(foreign) << "not a segment";
    const TOOL_RUN run = RunLogger(folder, {"--max-age", "2"},
                                   [](const std::string& strJournal) { return Count(strJournal, "\"event\":\"deleted\"") >= 4; });
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::filesystem::path journal = folder / "journal.jsonl";
    const std::vector<CJsonValue> vecDeleted = Events(journal, "deleted");
    ASSERT_GE(vecDeleted.size(), 4u) << FileText(journal);
    for (const CJsonValue& event : vecDeleted) {
        SCOPED_TRACE(Text(event, "path"));
        EXPECT_EQ(Text(event, "reason"), "age");
        EXPECT_FALSE(std::filesystem::exists(Text(event, "path")));
        EXPECT_FALSE(std::filesystem::exists(Text(event, "path") + ".sha256"));
    }
    EXPECT_TRUE(std::filesystem::exists(foreign));
    // The newest segments are still there.
    const std::vector<CJsonValue> vecSegments = Events(journal, "segment");
    EXPECT_TRUE(std::filesystem::exists(Text(vecSegments.back(), "path")));
}

TEST(LogSilence, ChannelDisabledByTheApplicationRaisesTheAlarmUntilItComesBack)
{
    CScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "log";
    bool bDisabled = false;
    bool bEnabled = false;
    const TOOL_RUN run = RunLogger(folder, {"--silence-after", "0.5"}, [&](const std::string& strJournal) {
        if (!bDisabled && strJournal.find("\"event\":\"segment\"") != std::string::npos) {
            // The stream puts silence where the card delivers no block of the channel.
            bDisabled = true;
            Aud3SetCaptureEnable(0, 1, 0);
        }
        if (!bEnabled && strJournal.find("\"event\":\"silence\"") != std::string::npos) {
            bEnabled = true;
            Aud3SetCaptureEnable(0, 1, 1);
        }
        return strJournal.find("\"event\":\"silence_end\"") != std::string::npos;
    });
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::filesystem::path journal = folder / "journal.jsonl";
    const std::vector<CJsonValue> vecAlarms = Events(journal, "silence");
    ASSERT_EQ(vecAlarms.size(), 1u) << FileText(journal);
    EXPECT_EQ(Number(vecAlarms[0], "channel"), 1);
    EXPECT_GT(Number(vecAlarms[0], "first_frame"), 0);
    const std::vector<CJsonValue> vecEnds = Events(journal, "silence_end");
    ASSERT_EQ(vecEnds.size(), 1u) << FileText(journal);
    EXPECT_EQ(Number(vecEnds[0], "channel"), 1);
    EXPECT_EQ(Number(vecEnds[0], "first_frame"), Number(vecAlarms[0], "first_frame"));
    EXPECT_GE(Number(vecEnds[0], "frames"), 4000);
}

}  // namespace
