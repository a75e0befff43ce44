// `audcap log` when the disk fails it: a full disk (a small tmpfs, mounted by the test when it
// runs as root) and the folder of the files removed. Recording goes on in a new segment once
// writing works again; every file left is valid and holds the card's signal at its frames,
// and the journal's gaps account exactly for every frame between them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "log_journal_reader.h"
#include "tool_run.h"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t BITS = 16;
const std::vector<std::uint32_t> CHANNELS{0, 1};

struct JOURNAL_GAP {
    std::uint64_t qwFirstFrame;
    std::uint64_t qwFrames;
};

// Per channel, the segments in order and the gaps between them cover the frames from 0 to the
// last segment's end exactly once. Returns the frames of the gaps.
std::uint64_t ExpectCoverage(const std::filesystem::path& journal)
{
    const std::vector<CJsonValue> vecEvents = ReadJournal(journal);
    // Per channel (-1: a gap of every channel), first frame to frames.
    std::map<std::int64_t, std::map<std::uint64_t, std::uint64_t>> mapGaps;
    for (const CJsonValue& event : vecEvents) {
        if (Text(event, "event") == "gap") {
            mapGaps[event.Find("channel") ? Number(event, "channel") : -1]
                   [static_cast<std::uint64_t>(Number(event, "first_frame"))] = static_cast<std::uint64_t>(Number(event, "frames"));
        }
    }
    std::map<std::int64_t, std::vector<JOURNAL_SEGMENT>> mapByChannel;
    for (const JOURNAL_SEGMENT& segment : Segments(vecEvents, FileText(journal))) {
        mapByChannel[segment.nChannel].push_back(segment);
    }
    EXPECT_EQ(mapByChannel.size(), CHANNELS.size());
    std::uint64_t qwGapFrames = 0;
    for (auto& [nChannel, vecFiles] : mapByChannel) {
        SCOPED_TRACE(nChannel);
        std::uint64_t qwNext = 0;
        for (const JOURNAL_SEGMENT& file : vecFiles) {
            SCOPED_TRACE(file.strPath);
            // A file that failed ends short of where the next begins, by a gap of the journal;
            // nothing lies between them that it does not account for.
            while (file.qwFirstFrame > qwNext) {
                auto gap = mapGaps[nChannel].find(qwNext);
                if (gap == mapGaps[nChannel].end()) {
                    gap = mapGaps[-1].find(qwNext);
                }
                if (gap == mapGaps[-1].end()) {
                    ADD_FAILURE() << "frames " << qwNext << " to " << file.qwFirstFrame << " unaccounted\n" << FileText(journal);
                    break;
                }
                qwGapFrames += gap->second;
                qwNext += gap->second;
            }
            EXPECT_EQ(file.qwFirstFrame, qwNext);
            qwNext = file.qwFirstFrame + file.qwFrames;
            ExpectCardSignal(file, {static_cast<std::uint32_t>(nChannel)}, RATE, BITS);
        }
    }
    return qwGapFrames;
}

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
    int nStep = 0;
    const TOOL_RUN run = RunLogger(folder, journal, [&](const std::string& strJournal) {
        if (nStep == 0 && strJournal.find("\"write_failed\"") != std::string::npos) {
            std::filesystem::remove(filler);  // the space comes back
            nStep = 1;
        }
        return nStep == 1 && strJournal.find("\"write_resumed\"") != std::string::npos &&
               strJournal.find("\"segment\"", strJournal.find("\"write_resumed\"")) != std::string::npos;
    });
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    ASSERT_EQ(nStep, 1) << FileText(journal);
    const std::string strJournal = FileText(journal);
    EXPECT_NE(strJournal.find("No space left on device"), std::string::npos) << strJournal;
    ExpectCoverage(journal);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

TEST(LogDiskTrouble, RemovedFolderIsMadeAgainAndTheLossJournaled)
{
    CScratchFolder scratch;
    const std::filesystem::path journal = scratch.Path() / "journal.jsonl";
    const std::filesystem::path folder = scratch.Path() / "log";
    int nStep = 0;
    const TOOL_RUN run = RunLogger(folder, journal, [&](const std::string& strJournal) {
        if (nStep == 0 && strJournal.find("\"segment\"") != std::string::npos) {
            std::filesystem::remove_all(folder);
            nStep = 1;
        }
        return nStep == 1 && strJournal.find("\"write_resumed\"") != std::string::npos &&
               strJournal.find("\"segment\"", strJournal.find("\"write_resumed\"")) != std::string::npos;
    });
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    ASSERT_EQ(nStep, 1) << FileText(journal);
    const std::string strJournal = FileText(journal);
    EXPECT_NE(strJournal.find("was removed"), std::string::npos) << strJournal;
    // The files of the first segment went with the folder: only what came after it is checked.
    const std::vector<CJsonValue> vecEvents = ReadJournal(journal);
    std::uint64_t qwChecked = 0;
    for (const JOURNAL_SEGMENT& file : Segments(vecEvents, strJournal)) {
        if (std::filesystem::exists(file.strPath)) {
            ExpectCardSignal(file, {static_cast<std::uint32_t>(file.nChannel)}, RATE, BITS);
            ++qwChecked;
        }
    }
    EXPECT_GE(qwChecked, CHANNELS.size());
    EXPECT_NE(strJournal.find("\"event\":\"gap\""), std::string::npos) << strJournal;
}

}  // namespace
