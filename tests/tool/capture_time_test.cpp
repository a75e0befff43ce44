// A capture's time: its first frame is stamped with the stream's capture time of it, whatever
// the interval, so the broadcast-WAV time reference of a capture is the moment the command
// started it (not a block later); every later segment's time and time reference follow the
// first by exactly the frames before it, and the summary tells each file's first frame's index
// in the stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "capture_time.h"
#include "json_value.h"
#include "tool_run.h"
#include "support/time_zone_scope.h"

namespace {

constexpr std::int64_t NS_PER_SECOND = 1000000000;
constexpr std::int64_t NS_PER_MS = 1000000;
constexpr std::int64_t DAY_NS = 86400 * NS_PER_SECOND;

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

// The integers of a key in the summary, in the order it gives them: the capture's first, then
// every file's (the parsed numbers are doubles, too coarse for times in nanoseconds).
std::vector<std::int64_t> Integers(const std::string& strJson, const std::string& strKey)
{
    std::vector<std::int64_t> vecValues;
    const std::regex value("\"" + strKey + "\": (-?[0-9]+)");
    for (std::sregex_iterator it(strJson.begin(), strJson.end(), value), end; it != end; ++it) {
        vecValues.push_back(std::stoll((*it)[1]));
    }
    return vecValues;
}

std::uint64_t TimeReference(const std::string& strPath)
{
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    EXPECT_NE(pFile, nullptr) << strPath;
    if (pFile == nullptr) {
        return 0;
    }
    SF_BROADCAST_INFO bext{};
    EXPECT_EQ(sf_command(pFile, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE) << strPath;
    sf_close(pFile);
    return (std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low;
}

struct TIME_LINE_CASE {
    const char* pszZone;
    std::int64_t llFirstNs;
    std::uint32_t dwRate;
    std::uint64_t qwFrames;
    std::int64_t llLaterNs;       // the later frame's time after the first's, to the ns below
    std::int64_t llShiftSeconds;  // the local time of day's jump between the two: a day, an hour
    const char* pszDate;          // of the later frame
    const char* pszTime;
};

}  // namespace

// 2024-05-01T23:59:59.5 in a zone of UTC+3 is 20:59:59.5 UTC; 2024-03-31 01:59:59 CET is
// 00:59:59 UTC, a second before clocks go to 03:00 CEST.
TEST(CaptureTime, LaterFramesFollowTheFirstByTheirCount)
{
    constexpr std::int64_t NEAR_MIDNIGHT_NS = 1714597199LL * NS_PER_SECOND + NS_PER_SECOND / 2;
    constexpr std::int64_t BEFORE_SPRING_NS = 1711846799LL * NS_PER_SECOND;
    const TIME_LINE_CASE aCases[] = {
        {"XYZ-3", NEAR_MIDNIGHT_NS - 3600 * NS_PER_SECOND, 48000, 48000 * 60 + 7, 60000145833, 0, "2024-05-01",
         "23:00:59"},
        {"XYZ-3", NEAR_MIDNIGHT_NS, 44100, 44100 * 2, 2000000000, 86400, "2024-05-02", "00:00:01"},
        {"XYZ-3", NEAR_MIDNIGHT_NS, 11025, 11025ULL * 86400 * 3 + 1, 259200000090702, 3 * 86400, "2024-05-04",
         "23:59:59"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", BEFORE_SPRING_NS, 8000, 8000 * 2, 2000000000, -3600, "2024-03-31", "03:00:01"},
    };
    for (const TIME_LINE_CASE& test : aCases) {
        SCOPED_TRACE(std::string(test.pszZone) + " +" + std::to_string(test.qwFrames));
        const audcap_test::CTimeZoneScope zone(test.pszZone);
        const CFrameTimeLine line(test.llFirstNs, test.dwRate);
        const BROADCAST_TIME first = line.Broadcast(0);
        EXPECT_EQ(line.TimeNs(0), test.llFirstNs);
        EXPECT_EQ(line.TimeNs(test.qwFrames), test.llFirstNs + test.llLaterNs);
        const BROADCAST_TIME later = line.Broadcast(test.qwFrames);
        EXPECT_STREQ(later.szDate, test.pszDate);
        EXPECT_STREQ(later.szTime, test.pszTime);
        EXPECT_EQ(static_cast<std::int64_t>(later.qwSamplesSinceMidnight),
                  static_cast<std::int64_t>(first.qwSamplesSinceMidnight + test.qwFrames) -
                      test.llShiftSeconds * test.dwRate)
            << "exactly the frames between them, less the jump of the time of day";
    }
}

// The first frame kept is the one captured when the stream opened, at the command's start,
// for a short interval and a long one alike (a block's stamp, taken for its first frame, would
// put a capture at 500 ms half a second late). A loaded machine holds a start up by tens of
// milliseconds now and then: each interval's least of up to six tries counts.
TEST(CaptureTime, TimeReferenceIsTheCommandsStartAtAnyInterval)
{
    const audcap_test::CTimeZoneScope zone("UTC0");
    constexpr std::uint32_t RATE = 48000;
    const char* const apszIntervals[] = {"10", "500"};
    std::int64_t allLateNs[2] = {DAY_NS, DAY_NS};
    for (int nTry = 0; nTry < 6 && (nTry == 0 || std::abs(allLateNs[1] - allLateNs[0]) >= 20 * NS_PER_MS); ++nTry) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(apszIntervals[i]);
            CScratchFolder folder;
            const std::int64_t llCommandNs = NowNs();
            const TOOL_RUN run = RunTool({"capture", "--virtual", "--channels", "0", "--rate", "48000", "--bits", "16",
                                          "--interval", apszIntervals[i], "--duration", "0.6", "--json", "--out",
                                          folder.Str()});
            ASSERT_EQ(run.nExit, 0) << Describe(run);
            CJsonValue root;
            ASSERT_TRUE(CJsonValue::Parse(run.strOut, root)) << run.strOut;
            const std::vector<std::int64_t> vecStarts = Integers(run.strOut, "startTimeNs");
            ASSERT_EQ(vecStarts.size(), 2u) << run.strOut;
            const std::uint64_t qwReference = TimeReference(root.Find("files")->m_vecItems.at(0).Find("path")->m_strValue);
            // The time reference is the summary's time of the first frame, to the nearest sample.
            EXPECT_EQ(qwReference, static_cast<std::uint64_t>(((vecStarts[1] % DAY_NS) * RATE + NS_PER_SECOND / 2) /
                                                              NS_PER_SECOND));
            std::int64_t llLateNs =
                static_cast<std::int64_t>(qwReference) * NS_PER_SECOND / RATE - llCommandNs % DAY_NS;
            llLateNs += llLateNs < -DAY_NS / 2 ? DAY_NS : 0;
            // Nothing of the capture was captured before the command started (a sample's
            // rounding and the stream's reading of the clocks aside).
            EXPECT_GE(llLateNs, -NS_PER_MS);
            allLateNs[i] = std::min(allLateNs[i], llLateNs);
        }
    }
    EXPECT_LT(std::abs(allLateNs[1] - allLateNs[0]), 20 * NS_PER_MS)
        << "first frame after the command's start: " << allLateNs[0] << " ns at 10 ms, " << allLateNs[1]
        << " ns at 500 ms";
}

// Segments of 1.01 s at 11025 Hz (11135 frames, no whole number of nanoseconds each), two
// files a segment: each file's time, time reference and index follow the capture's first frame
// by exactly its first frame's count.
TEST(CaptureTime, SegmentsFollowTheFirstByTheirFrames)
{
    const audcap_test::CTimeZoneScope zone("UTC0");
    constexpr std::int64_t RATE = 11025;
    CScratchFolder folder;
    const TOOL_RUN run = RunTool({"capture", "--virtual", "--channels", "0,1", "--rate", "11025", "--bits", "16",
                                  "--interval", "10", "--segment", "1.01", "--duration", "3.5", "--json", "--out",
                                  folder.Str()});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    CJsonValue root;
    ASSERT_TRUE(CJsonValue::Parse(run.strOut, root)) << run.strOut;
    const std::vector<CJsonValue>& vecFiles = root.Find("files")->m_vecItems;
    ASSERT_EQ(vecFiles.size(), 8u);
    const std::vector<std::int64_t> vecStarts = Integers(run.strOut, "startTimeNs");
    const std::vector<std::int64_t> vecIndices = Integers(run.strOut, "firstFrameIndex");
    ASSERT_EQ(vecStarts.size(), 9u);
    EXPECT_EQ(vecIndices.size(), 9u);
    const std::uint64_t qwFirstReference = TimeReference(vecFiles[0].Find("path")->m_strValue);
    for (std::size_t i = 0; i < vecFiles.size(); ++i) {
        SCOPED_TRACE(vecFiles[i].Find("path")->m_strValue);
        const auto llFirst = static_cast<std::int64_t>(vecFiles[i].Find("firstFrame")->m_dblNumber);
        EXPECT_EQ(llFirst, 11135 * static_cast<std::int64_t>(vecFiles[i].Find("segment")->m_dblNumber));
        if (vecIndices.size() == 9) {
            EXPECT_EQ(vecIndices[i + 1], vecIndices[0] + llFirst);
        }
        EXPECT_EQ(vecStarts[i + 1], vecStarts[0] + llFirst * NS_PER_SECOND / RATE);
        EXPECT_EQ(TimeReference(vecFiles[i].Find("path")->m_strValue),
                  (qwFirstReference + static_cast<std::uint64_t>(llFirst)) % (86400 * RATE));
    }
}
