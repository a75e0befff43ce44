// `audcap capture` against the virtual card: the WAV files' format, length and samples, by
// callback and by event, per channel and interleaved, and a stop by Ctrl-C.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "tool_run.h"

namespace {

struct CAPTURE_CASE {
    const char* pszName;
    std::uint32_t dwBits;
    std::uint32_t dwSampleFreq;
    std::vector<std::uint32_t> vecChannels;
    const char* pszMethod;
    bool bInterleave;
};

std::string ChannelList(const std::vector<std::uint32_t>& vecChannels)
{
    std::string strList;
    for (const std::uint32_t dwChannel : vecChannels) {
        strList += (strList.empty() ? "" : ",") + std::to_string(dwChannel);
    }
    return strList;
}

std::string ChannelFile(std::uint32_t dwChannel)
{
    char szName[32];
    std::snprintf(szName, sizeof(szName), "board0_ch%02u.wav", static_cast<unsigned>(dwChannel));
    return szName;
}

// The samples of frames [0, llFrames) of every channel of the file (channels of board 0, one
// per column) are the card's signal from its first sample on; reports the first frame that is
// not.
void ExpectSignal(const WAV_CONTENT& wav, std::uint32_t dwSampleFreq, std::uint32_t dwBits,
                  const std::vector<std::uint32_t>& vecChannels)
{
    const std::size_t nSampleBytes = dwBits / 8;
    ASSERT_EQ(static_cast<std::size_t>(wav.nChannels), vecChannels.size());
    ASSERT_EQ(wav.vecData.size(), static_cast<std::size_t>(wav.llFrames) * wav.nChannels * nSampleBytes);
    for (std::int64_t llFrame = 0; llFrame < wav.llFrames; ++llFrame) {
        for (int c = 0; c < wav.nChannels; ++c) {
            const std::uint8_t* pbySample =
                &wav.vecData[(static_cast<std::size_t>(llFrame) * wav.nChannels + c) * nSampleBytes];
            const int nActual = dwBits == 8 ? pbySample[0] : static_cast<std::int16_t>(pbySample[0] | pbySample[1] << 8);
            const int nExpected = CardSample(vecChannels[c], static_cast<std::uint64_t>(llFrame), dwSampleFreq, dwBits);
            if (std::abs(nActual - nExpected) > 1) {
                ADD_FAILURE() << "frame " << llFrame << " of channel " << vecChannels[c] << " is " << nActual
                              << ", the card's signal " << nExpected;
                return;
            }
        }
    }
}

class CaptureFormat : public ::testing::TestWithParam<CAPTURE_CASE> {};

TEST_P(CaptureFormat, FilesHoldExactlyTheDurationOfTheCardsSamples)
{
    const CAPTURE_CASE& c = GetParam();
    CScratchFolder folder;
    std::vector<std::string> vecArgs{"capture", "--virtual", "--duration", "0.3", "--interval", RECORD_INTERVAL,
                                     "--rate", std::to_string(c.dwSampleFreq), "--bits", std::to_string(c.dwBits),
                                     "--channels", ChannelList(c.vecChannels), "--method", c.pszMethod,
                                     "--out", folder.Str()};
    if (c.bInterleave) {
        vecArgs.push_back("--interleave");
    }
    const TOOL_RUN run = RunTool(vecArgs);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("virtual card"), std::string::npos) << run.strErr;

    const auto llFrames = static_cast<std::int64_t>(std::llround(0.3 * c.dwSampleFreq));
    const int nSubFormat = c.dwBits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16;
    // Each file with the channels of its columns.
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> vecFiles;
    if (c.bInterleave) {
        vecFiles.emplace_back("capture.wav", c.vecChannels);
    } else {
        for (const std::uint32_t dwChannel : c.vecChannels) {
            vecFiles.emplace_back(ChannelFile(dwChannel), std::vector<std::uint32_t>{dwChannel});
        }
    }
    for (const auto& [strFile, vecColumns] : vecFiles) {
        SCOPED_TRACE(strFile);
        const std::filesystem::path path = folder.Path() / strFile;
        EXPECT_NE(run.strOut.find(path.string()), std::string::npos) << "stdout lists the file\n" << run.strOut;
        const WAV_CONTENT wav = ReadWav(path);
        ASSERT_TRUE(wav.bOpened);
        EXPECT_EQ(wav.nMajorFormat, SF_FORMAT_WAV);
        EXPECT_EQ(wav.nSubFormat, nSubFormat);
        EXPECT_EQ(wav.nSampleFreq, static_cast<int>(c.dwSampleFreq));
        EXPECT_EQ(wav.nChannels, c.bInterleave ? static_cast<int>(c.vecChannels.size()) : 1);
        EXPECT_EQ(wav.llFrames, llFrames);
        ExpectSignal(wav, c.dwSampleFreq, c.dwBits, vecColumns);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(vecFiles.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, CaptureFormat,
    ::testing::Values(CAPTURE_CASE{"Callback8Bit", 8, 8000, {0}, "callback", false},
                      CAPTURE_CASE{"Event16BitTwoChannels", 16, 16000, {0, 3}, "event", false},
                      CAPTURE_CASE{"CallbackInterleaved", 8, 11025, {1, 2, 15}, "callback", true},
                      CAPTURE_CASE{"EventInterleaved16Bit", 16, 8000, {4, 5}, "event", true}),
    [](const ::testing::TestParamInfo<CAPTURE_CASE>& info) { return std::string(info.param.pszName); });

// Ctrl-C arrives as SIGINT while frames are flowing: the capture stops, keeps what the card
// captured before the stop, and every file is a complete WAV file of whole periods of the card's
// signal.
TEST(CaptureStop, InterruptFinishesEveryFile)
{
    CScratchFolder folder;
    std::uint64_t qwFramesAtRaise = 0;
    bool bRaised = false;
    // Raised after a generous time too, so that a card that delivers nothing fails the test
    // instead of hanging it.
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        if (!bRaised && (stats.qwFrames >= 2 * 2000 || stats.dblElapsed > 30)) {
            bRaised = true;
            qwFramesAtRaise = stats.qwFrames;
            std::raise(SIGINT);
        }
    };
    const TOOL_RUN run = RunTool({"capture", "--virtual", "--interval", RECORD_INTERVAL, "--channels", "0,1",
                                  "--out", folder.Str()},
                                 surroundings);
    ASSERT_TRUE(bRaised) << Describe(run);
    ASSERT_GE(qwFramesAtRaise, 2u * 2000) << Describe(run);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("stopped after"), std::string::npos) << run.strErr;
    for (const std::uint32_t dwChannel : {0u, 1u}) {
        SCOPED_TRACE(dwChannel);
        const WAV_CONTENT wav = ReadWav(folder.Path() / ChannelFile(dwChannel));
        ASSERT_TRUE(wav.bOpened);
        EXPECT_EQ(wav.nSampleFreq, 8000);
        // Each period is 250 ms: 2000 frames at the card's default 8000 Hz.
        EXPECT_GE(wav.llFrames, 2 * 2000);
        EXPECT_EQ(wav.llFrames % 2000, 0);
        ExpectSignal(wav, 8000, 8, {dwChannel});
    }
}

}  // namespace
