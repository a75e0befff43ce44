// `audcap log` against the virtual card, with 2 s segments: the segments of each channel put
// end to end are exactly the card's signal from its first frame (every sample checked, no
// frame lost or repeated at a join), every join lies on the clock grid by the frame indices
// and times of the journal, each file's bext time is its first frame's, nothing is left under
// a temporary name, and a stop by SIGINT or SIGTERM finishes every file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "capture_time.h"
#include "json_value.h"
#include "tool_process.h"
#include "tool_run.h"

namespace {

constexpr std::uint32_t RATE = 8000;
constexpr std::int64_t SEGMENT_NS = 2'000'000'000;
constexpr std::int64_t FRAME_NS = 1'000'000'000 / RATE;
constexpr std::uint64_t SEGMENT_FRAMES = 2 * RATE;

struct JOURNAL_SEGMENT {
    std::string strPath;
    std::int64_t nChannel;  // -1: interleaved
    std::uint64_t qwFirstFrame;
    std::uint64_t qwFrames;
    std::int64_t llStartNs;
    std::string strEnd;
};

std::vector<CJsonValue> ReadJournal(const std::filesystem::path& path)
{
    std::vector<CJsonValue> vecEvents;
    std::ifstream in(path);
    std::string strLine;
    while (std::getline(in, strLine)) {
        CJsonValue value;
        EXPECT_TRUE(CJsonValue::Parse(strLine, value)) << strLine;
        vecEvents.push_back(value);
    }
    return vecEvents;
}

std::string Text(const CJsonValue& event, const char* pszKey)
{
    const CJsonValue* pValue = event.Find(pszKey);
    return pValue == nullptr ? std::string() : pValue->m_strValue;
}

std::int64_t Number(const CJsonValue& event, const char* pszKey)
{
    const CJsonValue* pValue = event.Find(pszKey);
    return pValue == nullptr ? -1 : static_cast<std::int64_t>(pValue->m_dblNumber);
}

// Nanosecond times do not fit a double: the ISO text has them to the microsecond.
std::vector<JOURNAL_SEGMENT> Segments(const std::vector<CJsonValue>& vecEvents, const std::string& strLine)
{
    std::vector<JOURNAL_SEGMENT> vecSegments;
    std::istringstream lines(strLine);
    std::string strText;
    for (const CJsonValue& event : vecEvents) {
        std::getline(lines, strText);
        if (Text(event, "event") != "segment") {
            continue;
        }
        const std::size_t nAt = strText.find("\"start_ns\":") + 11;
        const std::int64_t llStartNs = std::stoll(strText.substr(nAt));
        vecSegments.push_back({Text(event, "path"), event.Find("channel") ? Number(event, "channel") : -1,
                               static_cast<std::uint64_t>(Number(event, "first_frame")),
                               static_cast<std::uint64_t>(Number(event, "frames")), llStartNs, Text(event, "end")});
    }
    return vecSegments;
}

std::uint64_t TimeReference(const std::string& strPath)
{
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    SF_BROADCAST_INFO bext{};
    const bool bHas = pFile != nullptr && sf_command(pFile, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)) == SF_TRUE;
    if (pFile != nullptr) {
        sf_close(pFile);
    }
    return bHas ? (static_cast<std::uint64_t>(bext.time_reference_high) << 32 | bext.time_reference_low) : ~0ull;
}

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
    const std::vector<JOURNAL_SEGMENT> vecSegments = Segments(vecEvents, FileText(journal));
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
            // grid instant falls (its first frame at or after it) but the last.
            const std::int64_t llEndNs = file.llStartNs + static_cast<std::int64_t>(file.qwFrames) * FRAME_NS;
            if (i != 0) {
                EXPECT_LT(file.llStartNs % SEGMENT_NS, FRAME_NS);
            }
            if (i + 1 != vecFiles.size()) {
                EXPECT_LT(llEndNs % SEGMENT_NS, FRAME_NS);
                EXPECT_LE(file.qwFrames, SEGMENT_FRAMES);
            }
            if (i != 0 && i + 1 != vecFiles.size()) {
                EXPECT_EQ(file.qwFrames, SEGMENT_FRAMES);
            }
            // The name carries the start's time of day (UTC, the default clock).
            const std::string strStamp = CompactUtcTime(file.llStartNs);
            const std::string strExpected = strStamp.substr(9, 2) + "-" + strStamp.substr(11, 2) + "-" + strStamp.substr(13, 2);
            EXPECT_NE(file.strPath.find(strExpected), std::string::npos);
            EXPECT_EQ(TimeReference(file.strPath), LocalBroadcastTime(file.llStartNs, RATE).qwSamplesSinceMidnight);

            const WAV_CONTENT wav = ReadWav(file.strPath);
            ASSERT_TRUE(wav.bOpened);
            ASSERT_EQ(static_cast<std::uint64_t>(wav.llFrames), file.qwFrames);
            const std::size_t nColumns = c.bInterleave ? vecChannels.size() : 1;
            const std::size_t nSampleBytes = c.dwBits / 8;
            ASSERT_EQ(wav.vecData.size(), file.qwFrames * nColumns * nSampleBytes);
            std::uint64_t qwWrong = 0;
            for (std::uint64_t f = 0; f < file.qwFrames; ++f) {
                for (std::size_t k = 0; k < nColumns; ++k) {
                    const std::uint32_t dwChannel = c.bInterleave ? vecChannels[k] : static_cast<std::uint32_t>(nChannel);
                    const std::uint8_t* pbySample = wav.vecData.data() + (f * nColumns + k) * nSampleBytes;
                    const int nActual = nSampleBytes == 1 ? *pbySample
                                                          : static_cast<std::int16_t>(pbySample[0] | pbySample[1] << 8);
                    const int nExpected = CardSample(dwChannel, file.qwFirstFrame + f, RATE, c.dwBits);
                    if (std::abs(nActual - nExpected) > 1 && qwWrong++ == 0) {
                        ADD_FAILURE() << "frame " << f << " column " << k << ": " << nActual << ", the card's " << nExpected;
                    }
                }
            }
            EXPECT_EQ(qwWrong, 0u);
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
