// `audcap log` in trouble: the process held up until the stream overruns, a full disk (a small
// tmpfs, mounted by the test when it runs as root: nothing is lost) and the folder of the
// files removed. Recording goes on in a new segment once
// writing works again; every file left is valid and holds the card's signal at its frames,
// and the journal's gaps account exactly for every frame between them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <thread>

#include "audcap/audcap.h"
#include "log_journal_reader.h"
#include "tool_run.h"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t BITS = 16;
const std::vector<std::uint32_t> CHANNELS{0, 1};

// Runs the logger into folder, its journal beside it, calling fnStep at every turn with the
// journal's text until it returns true; then stops it by SIGINT.
TOOL_RUN RunLogger(const std::filesystem::path& folder, const std::filesystem::path& journal,
                   const std::function<bool(const std::string&)>& fnStep)
{
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        if (!bRaised && (fnStep(FileText(journal)) || stats.dblElapsed > 60)) {
            bRaised = true;
            std::raise(SIGINT);
        }
    };
    return RunTool({"log", folder.string(), "--virtual", "--interval", "100", "--channels", "0,1", "--rate",
                    std::to_string(RATE), "--bits", std::to_string(BITS), "--segment", "2", "--layout", "flat",
                    "--journal", journal.string()},
                   surroundings);
}

// Runs the logger, makes the trouble once the journal shows pszTrigger, and stops it once
// writing has resumed and a segment was finished after that; nothing is made when the trigger
// never came (the run then ends after its bound).
TOOL_RUN RunThroughTrouble(const std::filesystem::path& folder, const std::filesystem::path& journal,
                           const char* pszTrigger, const std::function<void()>& fnTrouble, bool& bMade)
{
    bMade = false;
    return RunLogger(folder, journal, [&](const std::string& strJournal) {
        if (!bMade && strJournal.find(pszTrigger) != std::string::npos) {
            fnTrouble();
            bMade = true;
        }
        const std::size_t nResumed = strJournal.find("\"write_resumed\"");
        return bMade && nResumed != std::string::npos && strJournal.find("\"segment\"", nResumed) != std::string::npos;
    });
}

// A tmpfs of its own, unmounted at the end.
class CSmallDisk {
public:
    CSmallDisk(const std::filesystem::path& path, std::size_t nBytes) : m_Path(path)
    {
        std::filesystem::create_directories(path);
        m_bMounted = geteuid() == 0 &&
                     mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + std::to_string(nBytes)).c_str()) == 0;
    }
    ~CSmallDisk()
    {
        if (m_bMounted) {
            umount2(m_Path.c_str(), MNT_DETACH);
        }
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;
    bool IsMounted() const { return m_bMounted; }

private:
    std::filesystem::path m_Path;
    bool m_bMounted;
};

// Runs the logger on the channels of board 0 listed (100 ms intervals, 2 s segments), holds
// it up by SIGSTOP for the time given once it has finished a segment, and stops it by SIGINT
// once a segment's files have been finished after the hold; the journal is in journal.
void RunHeldLogger(const CScratchFolder& scratch, const std::filesystem::path& journal, const std::string& strChannels,
                   std::size_t nChannels, std::chrono::milliseconds hold)
{
    CToolProcess logger({"log", (scratch.Path() / "log").string(), "--interval", "100", "--channels", strChannels,
                         "--rate", std::to_string(RATE), "--bits", std::to_string(BITS), "--segment", "2", "--journal",
                         journal.string()},
                        scratch.Path() / "stderr");
    const auto segments = [&journal] { return Segments(journal); };
    ASSERT_TRUE(WaitForFolder(scratch.Path(), [&] { return !segments().empty(); })) << logger.Stderr();
    logger.Signal(SIGSTOP);
    std::this_thread::sleep_for(hold);
    logger.Signal(SIGCONT);
    const std::size_t nBefore = segments().size();
    const bool bOn = WaitForFolder(scratch.Path(), [&] { return segments().size() >= nBefore + nChannels; });
    logger.Signal(SIGINT);
    ASSERT_EQ(logger.Wait(), 0) << logger.Stderr();
    ASSERT_TRUE(bOn) << FileText(journal);
}

TEST(LogDiskTrouble, FullDiskKeepsValidFilesAndResumesWhenSpaceFrees)
{
    CScratchFolder scratch;
    const std::filesystem::path disk = scratch.Path() / "disk";
    // About two seconds of the two channels (192 KB/s), most of it taken by a filler.
    CSmallDisk small(disk, 1024 * 1024);
    if (!small.IsMounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root and mount(2))";
    }
    const std::filesystem::path filler = disk / "filler";
    std::ofstream(filler) << std::string(700 * 1024, 'x');
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    const std::filesystem::path folder = disk / "log";
    bool bMade = false;
    const TOOL_RUN run = RunThroughTrouble(
        folder, journal, "\"write_failed\"", [&] { std::filesystem::remove(filler); }, bMade);  // the space comes back
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    ASSERT_TRUE(bMade) << FileText(journal);
    const std::string strJournal = FileText(journal);
    EXPECT_NE(strJournal.find("No space left on device"), std::string::npos) << strJournal;
    // The audio waited in memory while the disk was full: not a frame is missing.
    EXPECT_EQ(ExpectCoverage(journal, CHANNELS, RATE, BITS), 0u) << strJournal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

TEST(LogDiskTrouble, RemovedFolderIsMadeAgainAndRecordingGoesOn)
{
    CScratchFolder scratch;
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    const std::filesystem::path folder = scratch.Path() / "log";
    bool bMade = false;
    const TOOL_RUN run = RunThroughTrouble(
        folder, journal, "\"segment\"",
        [&] {
            // The logger's own .sha256.part may come and go meanwhile: until the folder is gone.
            std::error_code error;
            while (std::filesystem::remove_all(folder, error), error) {
            }
        },
        bMade);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    ASSERT_TRUE(bMade) << FileText(journal);
    const std::string strJournal = FileText(journal);
    EXPECT_NE(strJournal.find("was removed"), std::string::npos) << strJournal;
    // The first segment's files went with the folder. From their end on, every frame is in the
    // files made afterwards or in a gap of the journal, and they hold the card's signal.
    std::map<std::int64_t, std::uint64_t> mapNext;  // per channel, the first frame not yet seen
    std::map<std::uint64_t, std::uint64_t> mapGaps;
    for (const CJsonValue& event : ReadJournal(journal)) {
        if (Text(event, "event") == "gap") {
            mapGaps[static_cast<std::uint64_t>(Number(event, "first_frame"))] = static_cast<std::uint64_t>(Number(event, "frames"));
        }
    }
    std::size_t nChecked = 0;
    for (const JOURNAL_SEGMENT& file : Segments(journal)) {
        SCOPED_TRACE(file.strPath);
        const bool bFirst = mapNext.count(file.nChannel) == 0;
        std::uint64_t& qwNext = mapNext[file.nChannel];
        if (!bFirst && file.qwFirstFrame != qwNext) {
            const auto gap = mapGaps.find(qwNext);
            EXPECT_TRUE(gap != mapGaps.end() && qwNext + gap->second == file.qwFirstFrame) << strJournal;
        }
        qwNext = file.qwFirstFrame + file.qwFrames;
        if (!bFirst) {
            ASSERT_TRUE(std::filesystem::exists(file.strPath));
            ExpectCardSignal(file, {static_cast<std::uint32_t>(file.nChannel)}, RATE, BITS);
            ++nChecked;
        }
    }
    EXPECT_GE(nChecked, CHANNELS.size());
}

// Held up by SIGSTOP for 4 s, past the stream's ring (2 s) and within the card's (6.4 s for
// two channels at 100 ms), the logger loses nothing that the journal does not account for:
// an overrun, if the burst of intervals the card makes up at the resume outruns the reader,
// is journaled with its frames, which are exactly those missing between the files.
TEST(LogCardTrouble, HeldProcessLosesNothingTheJournalDoesNotAccountFor)
{
    CScratchFolder scratch;
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    ASSERT_NO_FATAL_FAILURE(RunHeldLogger(scratch, journal, "0,1", CHANNELS.size(), std::chrono::seconds(4)));
    std::uint64_t qwDropped = 0;
    for (const CJsonValue& event : ReadJournal(journal)) {
        if (Text(event, "event") == "dropped") {
            EXPECT_EQ(Text(event, "cause"), "overrun");
            EXPECT_GT(Number(event, "frames"), 0);
            qwDropped += static_cast<std::uint64_t>(Number(event, "frames"));
        }
    }
    // Every frame is accounted for, and every sample is the card's, across the hold too.
    EXPECT_EQ(ExpectCoverage(journal, CHANNELS, RATE, BITS), qwDropped * CHANNELS.size());
}

// Held up for 1.5 s, past the card's own queue (128 records: 0.8 s for sixteen channels at
// 100 ms) but within the stream's ring (2 s), the card loses intervals at the resume, whole or
// for some channels only (the reader takes records as the card makes them up); the stream puts
// silence in for each block lost, and the journal says so per channel: as many blocks and
// frames as the files hold periods of silence where the card's signal should be, each between
// the frames the event names.
TEST(LogCardTrouble, SilenceForBlocksTheCardLostIsJournaledPerChannel)
{
    std::vector<std::uint32_t> vecChannels(16);
    std::iota(vecChannels.begin(), vecChannels.end(), 0u);
    constexpr std::uint32_t PERIOD_FRAMES = RATE / 10;
    CScratchFolder scratch;
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    ASSERT_NO_FATAL_FAILURE(RunHeldLogger(scratch, journal, "0-15", vecChannels.size(), std::chrono::milliseconds(1500)));

    SILENT_PERIODS silent;
    silent.dwPeriodFrames = PERIOD_FRAMES;
    ExpectCoverage(journal, vecChannels, RATE, BITS, &silent);
    std::map<std::int64_t, std::vector<CJsonValue>> mapEvents;
    std::uint64_t qwSilenceFrames = 0;
    for (const CJsonValue& event : ReadJournal(journal)) {
        if (Text(event, "event") == "silence_filled") {
            EXPECT_EQ(Number(event, "board"), 0);
            EXPECT_EQ(Number(event, "frames"), Number(event, "blocks") * PERIOD_FRAMES);
            qwSilenceFrames += static_cast<std::uint64_t>(Number(event, "frames"));
            mapEvents[Number(event, "channel")].push_back(event);
        } else if (Text(event, "event") == "stop") {
            EXPECT_EQ(static_cast<std::uint64_t>(Number(event, "silence_frames")), qwSilenceFrames);
        }
    }
    ASSERT_FALSE(mapEvents.empty()) << "the card lost nothing\n" << FileText(journal);
    for (const std::uint32_t dwChannel : vecChannels) {
        SCOPED_TRACE(dwChannel);
        const std::set<std::uint64_t>& setPeriods = silent.mapByChannel[dwChannel];
        std::int64_t nBlocks = 0;
        for (const CJsonValue& event : mapEvents[dwChannel]) {
            nBlocks += Number(event, "blocks");
        }
        EXPECT_EQ(static_cast<std::size_t>(nBlocks), setPeriods.size());
        // Each silent period lies within an event of its channel.
        for (const std::uint64_t qwPeriod : setPeriods) {
            const bool bWithin = std::any_of(mapEvents[dwChannel].begin(), mapEvents[dwChannel].end(), [&](const CJsonValue& e) {
                return qwPeriod * PERIOD_FRAMES >= static_cast<std::uint64_t>(Number(e, "after_frame")) &&
                       (qwPeriod + 1) * PERIOD_FRAMES <= static_cast<std::uint64_t>(Number(e, "before_frame"));
            });
            EXPECT_TRUE(bWithin) << "period " << qwPeriod << "\n" << FileText(journal);
        }
    }
}

// The card stopped behind the stream's back (Aud3Stop from another thread) delivers nothing
// more: the logger takes the stream for failed once nothing came for 5 s, opens it again and
// records on, the hole journaled; the card starts its signal afresh at the new set-up, and
// the journal's frame line goes on past the hole.
TEST(LogCardTrouble, FailedStreamIsOpenedAgainAndTheHoleJournaled)
{
    CScratchFolder scratch;
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    bool bStopped = false;
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        const std::string strText = FileText(journal);
        if (!bStopped && strText.find("\"event\":\"segment\"") != std::string::npos) {
            bStopped = true;
            Aud3Stop();
        }
        const std::size_t nAt = strText.find("\"stream_reopened\"");
        if (!bRaised && ((nAt != std::string::npos && strText.find("\"event\":\"segment\"", nAt) != std::string::npos) ||
                         stats.dblElapsed > 60)) {
            bRaised = true;
            std::raise(SIGINT);
        }
    };
    const TOOL_RUN run = RunTool({"log", (scratch.Path() / "log").string(), "--virtual", "--interval", "100", "--channels",
                                  "0,1", "--segment", "1", "--journal", journal.string()},
                                 surroundings);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::string strText = FileText(journal);
    ASSERT_NE(strText.find("\"stream_reopened\""), std::string::npos) << strText;
    EXPECT_NE(strText.find("\"event\":\"stream_failed\",\"reason\":\"no audio for"), std::string::npos) << strText;
    EXPECT_NE(strText.find("\"cause\":\"stream\""), std::string::npos) << strText;
    // Before the hole the card's signal runs from frame 0; after it from 0 again at the
    // journal's frame of the reopen.
    std::uint64_t qwReopenFrame = 0;
    for (const CJsonValue& event : ReadJournal(journal)) {
        if (Text(event, "event") == "dropped" && Text(event, "cause") == "stream") {
            qwReopenFrame = static_cast<std::uint64_t>(Number(event, "first_frame") + Number(event, "frames"));
        }
    }
    ASSERT_NE(qwReopenFrame, 0u) << strText;
    std::size_t nAfter = 0;
    for (JOURNAL_SEGMENT file : Segments(journal)) {
        if (file.qwFirstFrame >= qwReopenFrame) {
            file.qwFirstFrame -= qwReopenFrame;
            ++nAfter;
        }
        ExpectCardSignal(file, {static_cast<std::uint32_t>(file.nChannel)}, 8000, 8);
    }
    EXPECT_GE(nAfter, 2u);
}

// A logger killed with kill -9 leaves its segment under the temporary name; the next start
// makes it the finished file it is up to its last refresh, checksummed, and journals it.
TEST(LogCardTrouble, KilledLoggersSegmentIsRecoveredAtTheNextStart)
{
    CScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "log";
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    {
        CToolProcess logger({"log", folder.string(), "--interval", "100", "--channels", "0,1", "--segment", "3600",
                             "--layout", "flat", "--journal", journal.string()},
                            scratch.Path() / "stderr");
        // Two refreshes of the first segment's files: more than a second of audio in each.
        const auto refreshed = [&folder] {
            std::error_code error;
            std::size_t nFull = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                nFull += entry.path().extension() == ".part" && entry.file_size() > 8000 + 100 ? 1 : 0;
            }
            return nFull == 2;
        };
        ASSERT_TRUE(WaitForFolder(scratch.Path(), [&] { return std::filesystem::exists(folder); })) << logger.Stderr();
        ASSERT_TRUE(WaitForFolder(folder, refreshed)) << logger.Stderr();
        logger.Signal(SIGKILL);
        logger.Wait();
    }
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS&) {
        if (!bRaised) {
            bRaised = true;
            std::raise(SIGINT);
        }
    };
    const TOOL_RUN run = RunTool({"log", folder.string(), "--virtual", "--interval", "100", "--channels", "0,1",
                                  "--layout", "flat", "--journal", journal.string()},
                                 surroundings);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    std::size_t nRecovered = 0;
    for (const CJsonValue& event : ReadJournal(journal)) {
        if (Text(event, "event") != "recovered") {
            continue;
        }
        ++nRecovered;
        const std::string strPath = Text(event, "path");
        SCOPED_TRACE(strPath);
        EXPECT_GE(Number(event, "frames"), 8000);
        EXPECT_EQ(FileText(strPath + ".sha256").substr(0, 64), Text(event, "sha256"));
        // The killed run's first segment, from its frame 0.
        const std::uint32_t dwChannel = strPath.find("c01.wav") != std::string::npos ? 1 : 0;
        ExpectCardSignal({strPath, dwChannel, 0, static_cast<std::uint64_t>(Number(event, "frames")), 0, ""}, {dwChannel},
                         8000, 8);
    }
    EXPECT_EQ(nRecovered, 2u) << FileText(journal);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

}  // namespace
