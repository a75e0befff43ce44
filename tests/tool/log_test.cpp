// `audcap log` against the virtual card, with 2 s segments: the segments of each channel put
// end to end are exactly the card's signal from its first frame (every sample checked, no
// frame lost or repeated at a join), every join lies on the clock grid by the frame indices
// and times of the journal, each file's bext time is its first frame's, nothing is left under
// a temporary name, and a stop by SIGINT or SIGTERM finishes every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <map>
#include <sstream>

#include "capture_time.h"
#include "log_journal_reader.h"
#include "tool_run.h"

namespace {

constexpr std::uint32_t RATE = 8000;
constexpr std::int64_t SEGMENT_NS = 2'000'000'000;
constexpr std::int64_t FRAME_NS = 1'000'000'000 / RATE;
constexpr std::uint64_t SEGMENT_FRAMES = 2 * RATE;
// What the stream's clock model may be off by, at worst, on a loaded machine under a sanitizer.
constexpr std::int64_t MODEL_ERROR_NS = 1'000'000;

// The signed distance of an instant from the nearest grid instant.
std::int64_t FromGrid(std::int64_t llNs) { return (llNs + SEGMENT_NS / 2) % SEGMENT_NS - SEGMENT_NS / 2; }

struct LOG_CASE {
    const char* pszName;
    bool bInterleave;
    std::uint32_t dwBits;
    int nSignal;
};

class LogSegments : public ::testing::TestWithParam<LOG_CASE> {};

TEST_P(LogSegments, JoinOnTheGridAndHoldEverySampleOnce)
{
    const LOG_CASE& c = GetParam();
    const std::vector<std::uint32_t> vecChannels{0, 3};
    CScratchFolder folder;
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    // Past two joins: a short first segment, a whole one, and the one the stop ends. Raised
    // after a generous time too, so that a card that delivers nothing fails instead of hanging.
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        if (!bRaised && (stats.qwFrames >= 2 * SEGMENT_FRAMES + RATE / 2 || stats.dblElapsed > 60)) {
            bRaised = true;
            std::raise(c.nSignal);
        }
    };
    std::vector<std::string> vecArgs{"log", folder.Str(), "--virtual", "--interval", "100", "--channels", "0,3",
                                     "--segment", "2", "--bits", std::to_string(c.dwBits)};
    if (c.bInterleave) {
        vecArgs.push_back("--interleave");
    }
    const TOOL_RUN run = RunTool(vecArgs, surroundings);
    ASSERT_TRUE(bRaised) << Describe(run);
    ASSERT_EQ(run.nExit, 0) << Describe(run);

    const std::filesystem::path journal = folder.Path() / "journal.jsonl";
    const std::vector<CJsonValue> vecEvents = ReadJournal(journal);
    ASSERT_FALSE(vecEvents.empty());
    EXPECT_EQ(Text(vecEvents.back(), "event"), "stop") << FileText(journal);
    const std::vector<JOURNAL_SEGMENT> vecSegments = Segments(journal);
    std::map<std::int64_t, std::vector<JOURNAL_SEGMENT>> mapByChannel;
    for (const JOURNAL_SEGMENT& segment : vecSegments) {
        mapByChannel[segment.nChannel].push_back(segment);
    }
    ASSERT_EQ(mapByChannel.size(), c.bInterleave ? 1u : vecChannels.size()) << FileText(journal);
    for (auto& [nChannel, vecFiles] : mapByChannel) {
        SCOPED_TRACE(nChannel);
        ASSERT_GE(vecFiles.size(), 3u) << FileText(journal);
        std::uint64_t qwNext = 0;
        for (std::size_t i = 0; i < vecFiles.size(); ++i) {
            const JOURNAL_SEGMENT& file = vecFiles[i];
            SCOPED_TRACE(file.strPath);
            // End to end from the stream's first frame: nothing lost, nothing repeated.
            EXPECT_EQ(file.qwFirstFrame, qwNext);
            qwNext = file.qwFirstFrame + file.qwFrames;
            EXPECT_EQ(file.strEnd, i + 1 == vecFiles.size() ? "stop" : "complete");
            // Each file begins at a frame on the grid but the first; each ends where the next
            // grid instant falls (its first frame at or after it) but the last. The times are
            // the stream's clock model's, whose error on a loaded machine is allowed for.
            const std::int64_t llEndNs = file.llStartNs + static_cast<std::int64_t>(file.qwFrames) * FRAME_NS;
            if (i != 0) {
                EXPECT_LT(std::abs(FromGrid(file.llStartNs)), FRAME_NS + MODEL_ERROR_NS);
            }
            if (i + 1 != vecFiles.size()) {
                EXPECT_LT(std::abs(FromGrid(llEndNs)), FRAME_NS + MODEL_ERROR_NS);
                EXPECT_LE(file.qwFrames, SEGMENT_FRAMES + MODEL_ERROR_NS / FRAME_NS);
            }
            if (i != 0 && i + 1 != vecFiles.size()) {
                EXPECT_NEAR(static_cast<double>(file.qwFrames), SEGMENT_FRAMES, MODEL_ERROR_NS / FRAME_NS);
            }
            // The name carries the start's time of day (UTC, the default clock): the grid
            // instant's, the first's own.
            const std::int64_t llNameNs = i == 0 ? file.llStartNs : file.llStartNs - FromGrid(file.llStartNs);
            const std::string strStamp = CompactUtcTime(llNameNs);
            const std::string strExpected = strStamp.substr(9, 2) + "-" + strStamp.substr(11, 2) + "-" + strStamp.substr(13, 2);
            EXPECT_NE(file.strPath.find(strExpected), std::string::npos);
            EXPECT_EQ(TimeReference(file.strPath), LocalBroadcastTime(file.llStartNs, RATE).qwSamplesSinceMidnight);

            ExpectCardSignal(file, c.bInterleave ? vecChannels : std::vector<std::uint32_t>{static_cast<std::uint32_t>(nChannel)},
                             RATE, c.dwBits);
        }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LogSegments,
                         ::testing::Values(LOG_CASE{"PerChannel8BitSigint", false, 8, SIGINT},
                                           LOG_CASE{"Interleaved16BitSigterm", true, 16, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
