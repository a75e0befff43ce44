// One capture of the virtual card written in every layout holds the same audio: a file per
// channel, one interleaved file, segments put end to end, and the stream on standard output
// (bare and as WAV). `all` means the boards and channels the system has. The JSON summary and
// each file's broadcast-WAV chunk carry the capture time of the file's first sample.
// Channels set to different formats are refused with what to give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "json_value.h"
#include "options.h"
#include "tool_run.h"
#include "support/time_zone_scope.h"

namespace {

constexpr std::int64_t NS_PER_SECOND = 1000000000;

std::vector<std::string> CaptureArgs(const CScratchFolder& folder, std::vector<std::string> vecMore,
                                     const char* pszChannels = "1,2,7")
{
    std::vector<std::string> vecArgs{"capture", "--virtual", "--channels", pszChannels, "--rate", "16000", "--bits",
                                     "16", "--interval", "100", "--duration", "1.3"};
    if (std::find(vecMore.begin(), vecMore.end(), "-o") == vecMore.end()) {
        vecArgs.insert(vecArgs.end(), {"--out", folder.Str()});
    }
    vecArgs.insert(vecArgs.end(), vecMore.begin(), vecMore.end());
    return vecArgs;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The interleaved frames of the channels from the files of one channel each.
std::vector<std::uint8_t> Interleave(const std::vector<WAV_CONTENT>& vecChannels)
{
    std::vector<std::uint8_t> vecFrames;
    for (std::size_t i = 0; i + 1 < vecChannels[0].vecData.size(); i += 2) {
        for (const WAV_CONTENT& channel : vecChannels) {
            vecFrames.push_back(channel.vecData[i]);
            vecFrames.push_back(channel.vecData[i + 1]);
        }
    }
    return vecFrames;
}

TEST(CaptureLayouts, HoldTheSameAudio)
{
    constexpr std::size_t FRAMES = 20800;  // 1.3 s at 16 kHz
    const std::vector<std::string> vecNames{"board0_ch01.wav", "board0_ch02.wav", "board0_ch07.wav"};

    CScratchFolder perChannel;
    TOOL_RUN run = RunTool(CaptureArgs(perChannel, {}));
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    std::vector<WAV_CONTENT> vecChannels;
    for (const std::string& strName : vecNames) {
        vecChannels.push_back(ReadWav(perChannel.Path() / strName));
        ASSERT_EQ(vecChannels.back().llFrames, static_cast<std::int64_t>(FRAMES)) << strName;
    }
    const std::vector<std::uint8_t> vecExpected = Interleave(vecChannels);

    CScratchFolder interleaved;
    run = RunTool(CaptureArgs(interleaved, {"--interleave"}));
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const WAV_CONTENT wav = ReadWav(interleaved.Path() / "capture.wav");
    EXPECT_EQ(wav.nChannels, 3);
    EXPECT_EQ(wav.vecData, vecExpected) << "the interleaved file is the channels' files side by side";

    // Segments of a second: 16000 and 4800 frames per channel.
    CScratchFolder segmented;
    run = RunTool(CaptureArgs(segmented, {"--segment", "0.5"}));
    EXPECT_EQ(run.nExit, TOOL_EXIT_USAGE) << "segments are at least a second";
    run = RunTool(CaptureArgs(segmented, {"--segment", "1", "--name", "{channel}_{segment}"}));
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    for (std::size_t c = 0; c < vecNames.size(); ++c) {
        const std::string strChannel = vecNames[c].substr(9, 2);
        const WAV_CONTENT first = ReadWav(segmented.Path() / (strChannel + "_0000.wav"));
        const WAV_CONTENT second = ReadWav(segmented.Path() / (strChannel + "_0001.wav"));
        ASSERT_EQ(first.llFrames, 16000) << strChannel;
        ASSERT_EQ(second.llFrames, 4800) << strChannel;
        std::vector<std::uint8_t> vecJoined = first.vecData;
        vecJoined.insert(vecJoined.end(), second.vecData.begin(), second.vecData.end());
        EXPECT_EQ(vecJoined, vecChannels[c].vecData) << "segments of channel " << strChannel << " end to end";
    }

    for (const char* pszFormat : {"raw", "wav"}) {
        SCOPED_TRACE(pszFormat);
        CScratchFolder stream;
        const std::filesystem::path path = stream.Path() / "stdout";
        const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(nFd, 0);
        TOOL_SURROUNDINGS surroundings;
        surroundings.nAudioOut = nFd;
        run = RunTool(CaptureArgs(stream, {"-o", "-", "--format", pszFormat}), surroundings);
        close(nFd);
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        EXPECT_EQ(run.strOut, "") << "nothing but the audio on standard output";
        const std::vector<std::uint8_t> vecBytes = FileBytes(path);
        const std::size_t nHeader = std::string(pszFormat) == "wav" ? 44 : 0;
        ASSERT_EQ(vecBytes.size(), nHeader + vecExpected.size());
        EXPECT_TRUE(std::equal(vecExpected.begin(), vecExpected.end(), vecBytes.begin() + static_cast<std::ptrdiff_t>(nHeader)));
    }
}

// A frame holds the channels in the order listed, as the ALSA device's does.
TEST(CaptureLayouts, ChannelsGoInTheOrderListed)
{
    CScratchFolder perChannel;
    TOOL_RUN run = RunTool(CaptureArgs(perChannel, {}, "1,7"));
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const std::vector<std::uint8_t> vecExpected =
        Interleave({ReadWav(perChannel.Path() / "board0_ch07.wav"), ReadWav(perChannel.Path() / "board0_ch01.wav")});

    CScratchFolder interleaved;
    run = RunTool(CaptureArgs(interleaved, {"--interleave"}, "7,1"));
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const WAV_CONTENT wav = ReadWav(interleaved.Path() / "capture.wav");
    EXPECT_EQ(wav.nChannels, 2);
    EXPECT_EQ(wav.vecData, vecExpected) << "channel 7, then channel 1";
}

// The README's example: every board and channel of a card with two boards, in one file.
TEST(CaptureLayouts, AllIsWhatTheSystemHas)
{
    CScratchFolder folder;
    const TOOL_RUN run = RunTool({"--virtual-boards", "2", "capture", "--boards", "all", "--channels", "all", "--interval",
                                  "100", "--method", "event", "--interleave", "--duration", "0.3", "--out", folder.Str()});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const WAV_CONTENT wav = ReadWav(folder.Path() / "capture.wav");
    EXPECT_EQ(wav.nChannels, 32);
    EXPECT_EQ(wav.llFrames, 2400);
}

// The zone is a fixed offset of the test's own (UTC+3), so that the broadcast-WAV chunk's local
// fields follow from the summary's UTC time by arithmetic.
TEST(CaptureLayouts, SummaryAndBroadcastChunkCarryTheFirstSamplesTime)
{
    const audcap_test::CTimeZoneScope zone("XYZ-3");
    CScratchFolder folder;
    const std::int64_t llBeforeNs = static_cast<std::int64_t>(std::time(nullptr)) * NS_PER_SECOND;
    const TOOL_RUN run = RunTool(CaptureArgs(folder, {"--segment", "1", "--json"}));
    const std::int64_t llAfterNs = (static_cast<std::int64_t>(std::time(nullptr)) + 1) * NS_PER_SECOND;
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    CJsonValue root;
    ASSERT_TRUE(CJsonValue::Parse(run.strOut, root)) << run.strOut;
    EXPECT_EQ(root.Find("end")->m_strValue, "complete");
    EXPECT_EQ(root.Find("frames")->m_dblNumber, 20800);
    EXPECT_EQ(root.Find("sampleRateHz")->m_dblNumber, 16000);
    const CJsonValue* pFiles = root.Find("files");
    ASSERT_NE(pFiles, nullptr);
    ASSERT_EQ(pFiles->m_vecItems.size(), 6u);
    // Each time as text says to the nanosecond what the number beside it says.
    const std::regex times("\"startTime\": \"([0-9T:-]+)\\.([0-9]{9})Z\",\\s*\"startTimeNs\": ([0-9]+)");
    std::size_t nTimes = 0;
    for (std::sregex_iterator it(run.strOut.begin(), run.strOut.end(), times), end; it != end; ++it, ++nTimes) {
        const std::string strNs = (*it)[3];
        const auto seconds = static_cast<std::time_t>(std::stoll(strNs.substr(0, strNs.size() - 9)));
        std::tm fields{};
        gmtime_r(&seconds, &fields);
        char szSeconds[32];
        std::strftime(szSeconds, sizeof(szSeconds), "%Y-%m-%dT%H:%M:%S", &fields);
        EXPECT_EQ((*it)[1].str(), szSeconds);
        EXPECT_EQ((*it)[2].str(), strNs.substr(strNs.size() - 9));
    }
    EXPECT_EQ(nTimes, 7u) << run.strOut;
    const auto llCaptureNs = static_cast<std::int64_t>(root.Find("startTimeNs")->m_dblNumber);
    EXPECT_GE(llCaptureNs, llBeforeNs);
    EXPECT_LE(llCaptureNs, llAfterNs);
    for (const CJsonValue& file : pFiles->m_vecItems) {
        const std::string strPath = file.Find("path")->m_strValue;
        SCOPED_TRACE(strPath);
        const auto qwFirst = static_cast<std::uint64_t>(file.Find("firstFrame")->m_dblNumber);
        EXPECT_EQ(qwFirst, 16000 * static_cast<std::uint64_t>(file.Find("segment")->m_dblNumber));
        // A segment starts its frames after the capture's first frame (to the nanosecond: see
        // capture_time_test; the numbers parsed here are doubles, good to a microsecond).
        const auto llStartNs = static_cast<std::int64_t>(file.Find("startTimeNs")->m_dblNumber);
        EXPECT_NEAR(static_cast<double>(llStartNs - llCaptureNs), static_cast<double>(qwFirst) * 1e9 / 16000, 1e3)
            << "a segment starts at its first frame's time";

        SF_INFO info{};
        SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
        ASSERT_NE(pFile, nullptr);
        SF_BROADCAST_INFO bext{};
        ASSERT_EQ(sf_command(pFile, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(file.Find("frames")->m_dblNumber));
        sf_close(pFile);
        const std::int64_t llLocalNs = llStartNs + 3 * 3600 * NS_PER_SECOND;
        const std::time_t local = static_cast<std::time_t>(llLocalNs / NS_PER_SECOND);
        std::tm fields{};
        gmtime_r(&local, &fields);
        char szDate[16];
        char szTime[16];
        std::strftime(szDate, sizeof(szDate), "%Y-%m-%d", &fields);
        std::strftime(szTime, sizeof(szTime), "%H:%M:%S", &fields);
        EXPECT_EQ(std::string(bext.origination_date, 10), szDate);
        EXPECT_EQ(std::string(bext.origination_time, 8), szTime);
        const std::uint64_t qwReference = (std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low;
        const double dblExpected = static_cast<double>(llLocalNs % (86400 * NS_PER_SECOND)) * 16000 / 1e9;
        EXPECT_NEAR(static_cast<double>(qwReference), dblExpected, 2.0);
    }
}

// A card found as a board (installed by the test, so that its channels can be set apart first).
class CPreparedCard {
public:
    CPreparedCard()
    {
        EXPECT_TRUE(audcap::InstallVirtualCard({}, AUD_DEVICE_NAME));
        EXPECT_TRUE(Aud3Setup());
        EXPECT_TRUE(Aud3SetSampleFreq(0, 3, 16000));
        EXPECT_TRUE(Aud3SetBitsPerSample(0, 3, 16));
        EXPECT_TRUE(Aud3Endup());
    }
    ~CPreparedCard() { audcap::UninstallVirtualCard(AUD_DEVICE_NAME); }
    CPreparedCard(const CPreparedCard&) = delete;
    CPreparedCard& operator=(const CPreparedCard&) = delete;
};

TEST(CaptureFormats, DifferentFormatsAreRefusedWithWhatToGive)
{
    CPreparedCard card;
    CScratchFolder folder;
    struct CASE {
        std::vector<std::string> vecMore;
        const char* pszGive;  // empty: the capture runs
    };
    const CASE aCases[] = {
        {{}, "give --rate and --bits"},
        {{"--rate", "16000"}, "give --bits"},
        {{"--bits", "16"}, "give --rate"},
        {{"--rate", "16000", "--bits", "16"}, ""},
    };
    for (const CASE& c : aCases) {
        std::vector<std::string> vecArgs{"capture", "--channels", "0,3", "--duration", "0.1", "--interval", "100",
                                         "--gain", "200", "--out", folder.Str()};
        vecArgs.insert(vecArgs.end(), c.vecMore.begin(), c.vecMore.end());
        const TOOL_RUN run = RunTool(vecArgs);
        SCOPED_TRACE(c.pszGive);
        if (*c.pszGive == '\0') {
            EXPECT_EQ(run.nExit, 0) << Describe(run);
            continue;
        }
        EXPECT_EQ(run.nExit, TOOL_EXIT_FAILED) << Describe(run);
        EXPECT_NE(run.strErr.find("board 0 channel 0: 8000 Hz, 8 bits; board 0 channel 3: 16000 Hz, 16 bits"),
                  std::string::npos)
            << Describe(run);
        EXPECT_NE(run.strErr.find(c.pszGive), std::string::npos) << Describe(run);
    }
    // The gain was set on the channels captured, and only on them.
    ASSERT_TRUE(Aud3Setup());
    std::uint32_t dwGain = 0;
    EXPECT_TRUE(Aud3GetGain(0, 3, &dwGain));
    EXPECT_EQ(dwGain, 200u);
    EXPECT_TRUE(Aud3GetGain(0, 4, &dwGain));
    EXPECT_EQ(dwGain, audcap::VCARD_GAIN_DEFAULT);
    EXPECT_TRUE(Aud3Endup());
}

}  // namespace
