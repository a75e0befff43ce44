// audcapsrc in real pipelines: gst-launch-1.0 with wavenc, level and splitmuxsink on the
// virtual card (every channel's tone checked in the files), its refusals, EOS on an interrupt,
// gst-inspect-1.0, and an application on the GStreamer API that checks every buffer's time
// against its offset and the element's clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "alsa/sound_file.h"
#include "alsa/virtual_tone.h"
#include "gst_clients.h"

namespace {

// The build's audcapsrc, used as installed.
class Audcapsrc : public ::testing::Test {
protected:
    Audcapsrc() { UseGstreamer(m_Clients, AUDCAP_GST_PLUGIN_DIR); }

    CLIENT_RUN Launch(const std::vector<std::string>& vecPipeline)
    {
        std::vector<std::string> vecArgv{"gst-launch-1.0", "-q"};
        vecArgv.insert(vecArgv.end(), vecPipeline.begin(), vecPipeline.end());
        return m_Clients.Run(vecArgv);
    }

    CAlsaClients m_Clients;
};

std::size_t Count(const std::string& strText, const std::string& strWhat)
{
    std::size_t nCount = 0;
    for (std::size_t n = strText.find(strWhat); n != std::string::npos; n = strText.find(strWhat, n + 1)) {
        ++nCount;
    }
    return nCount;
}

// Every channel of the file carries the virtual card's tone of the (board, channel) at its
// place, more strongly than any other channel's tone, in most tenths of a second: a block a
// loaded machine served too late comes as silence that shifts what follows (the stream's own
// tests cover that); the buffers' times are checked to the sample by the probe.
void ExpectChannelTones(const SOUND_FILE& sound, const std::vector<BOARD_CHANNEL>& vecExpected)
{
    ASSERT_EQ(sound.vecChannels.size(), vecExpected.size());
    const std::size_t nWindow = static_cast<std::size_t>(sound.nRate / 10);
    for (std::size_t i = 0; i < vecExpected.size(); ++i) {
        const std::vector<double>& vecSamples = sound.vecChannels[i];
        const double dOwnHz = VirtualToneHz(vecExpected[i].dwBoard, vecExpected[i].dwChannel);
        std::size_t nWindows = 0;
        std::size_t nCarried = 0;
        for (std::size_t nBegin = 0; nBegin + nWindow <= vecSamples.size(); nBegin += nWindow, ++nWindows) {
            const std::vector<double> vecPart(vecSamples.begin() + static_cast<std::ptrdiff_t>(nBegin),
                                              vecSamples.begin() + static_cast<std::ptrdiff_t>(nBegin + nWindow));
            const double dOwn = ToneAmplitude(vecPart, dOwnHz, sound.nRate);
            bool bCarried = dOwn > 0.6;
            for (std::uint32_t dwBoard = 0; bCarried && dwBoard < AUD_BOARDS_MAX; ++dwBoard) {
                for (std::uint32_t dwChannel = 0; bCarried && dwChannel < AUD_CHANNELS_PER_BOARD; ++dwChannel) {
                    const double dOtherHz = VirtualToneHz(dwBoard, dwChannel);
                    bCarried = dOtherHz == dOwnHz || dOwn > 4 * ToneAmplitude(vecPart, dOtherHz, sound.nRate);
                }
            }
            nCarried += bCarried ? 1 : 0;
        }
        EXPECT_GT(nWindows, 0u);
        EXPECT_GT(2 * nCarried, nWindows) << "channel " << i << " (board " << vecExpected[i].dwBoard << ", channel "
                                          << vecExpected[i].dwChannel << ") carries its tone of " << dOwnHz
                                          << " Hz in " << nCarried << " of " << nWindows << " tenths of a second";
    }
}

// The pipelines whose sound is checked run at 100 ms intervals: a loaded machine serves 10 ms
// blocks too late more often, and the stream makes those silence.
const char* const INTERVAL = "interval=100";

const char* const VIRTUAL_NOTICE = "audcap: no capture board found; using the built-in virtual card (1 board)";

TEST_F(Audcapsrc, WavencRecordsEveryChannel)
{
    // The README's first command, for 10 buffers of 100 ms.
    const CLIENT_RUN run = Launch({"audcapsrc", "channels=0-15", INTERVAL, "num-buffers=10", "!", "audioconvert", "!",
                                   "wavenc", "!", "filesink", "location=all.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    SCOPED_TRACE(Describe(run));
    EXPECT_EQ(Count(run.strErr, VIRTUAL_NOTICE), 1u) << run.strErr;
    const SOUND_FILE sound = ReadSoundFile(m_Clients.File("all.wav"));
    ASSERT_TRUE(sound.bOpened) << Describe(run);
    EXPECT_EQ(sound.nFormat & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(sound.nRate, 48000);
    EXPECT_EQ(sound.nChannels, 16);
    // The card starts as the pipeline plays: 10 whole periods of 4800 frames from frame 0.
    EXPECT_EQ(sound.llFrames, 10 * 4800);
    ExpectChannelTones(sound, FirstChannels(0, 16));
}

struct LIST_CASE {
    std::vector<std::string> vecSource;  // the source and, after "!", a caps filter
    int nRate;
    int nSubFormat;
    std::vector<BOARD_CHANNEL> vecChannels;
    bool bNotice;
};

TEST_F(Audcapsrc, ListsAndFormats)
{
    const LIST_CASE cases[] = {
        {{"board=1", "channels=\"0-3,8\"", "virtual-boards=2", "rate=16000", "bits=8"},
         16000, SF_FORMAT_PCM_U8, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 8}}, true},
        {{"board=all", "channels=2", "virtual-boards=3"}, 48000, SF_FORMAT_PCM_16, {{0, 2}, {1, 2}, {2, 2}}, true},
        {{"virtual=true", "channels=\"5, 3\""}, 48000, SF_FORMAT_PCM_16, {{0, 5}, {0, 3}}, false},
        // Rate and size left to negotiation, fixed downstream.
        {{"channels=0", "!", "audio/x-raw,rate=22050,format=U8"}, 22050, SF_FORMAT_PCM_U8, {{0, 0}}, true},
    };
    for (const LIST_CASE& test : cases) {
        std::vector<std::string> vecPipeline{"audcapsrc", INTERVAL, "num-buffers=5"};
        vecPipeline.insert(vecPipeline.end(), test.vecSource.begin(), test.vecSource.end());
        for (const char* pszPart : {"!", "wavenc", "!", "filesink", "location=list.wav"}) {
            vecPipeline.emplace_back(pszPart);
        }
        const CLIENT_RUN run = Launch(vecPipeline);
        const std::string strCase = test.vecSource[0] + " " + (test.vecSource.size() > 1 ? test.vecSource[1] : "");
        ASSERT_EQ(run.nExit, 0) << strCase << "\n" << Describe(run);
        // The notice is for a card chosen because no board opened, not for virtual=true.
        EXPECT_EQ(run.strErr.find("using the built-in virtual card (") != std::string::npos, test.bNotice)
            << strCase << "\n" << run.strErr;
        const SOUND_FILE sound = ReadSoundFile(m_Clients.File("list.wav"));
        ASSERT_TRUE(sound.bOpened) << strCase;
        EXPECT_EQ(sound.nFormat & SF_FORMAT_SUBMASK, test.nSubFormat) << strCase;
        EXPECT_EQ(sound.nRate, test.nRate) << strCase;
        EXPECT_EQ(sound.llFrames, test.nRate / 2) << strCase;
        ExpectChannelTones(sound, test.vecChannels);
    }
}

TEST_F(Audcapsrc, LevelMeasuresEachChannel)
{
    // The README's second command, for a second: level's messages every 100 ms give each
    // channel the tone's RMS, 3/4 of full scale: 20 log10(0.75 / sqrt 2) = -5.51 dB.
    std::vector<std::string> vecArgv{"gst-launch-1.0", "-m", "audcapsrc", "board=0", "channels=0-3", "rate=48000",
                                     INTERVAL, "num-buffers=10", "!", "level", "!", "fakesink"};
    const CLIENT_RUN run = m_Clients.Run(vecArgv);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    // (The message at EOS covers no samples.) Each channel's median over the messages: a block
    // a loaded machine served too late is silence in its window.
    const std::regex rms(R"(duration=\(guint64\)100000000, rms=\(GValueArray\)< ([^>]*) >)");
    std::vector<std::vector<double>> vecChannelDb(4);
    for (auto it = std::sregex_iterator(run.strOut.begin(), run.strOut.end(), rms); it != std::sregex_iterator(); ++it) {
        std::vector<double> vecDb;
        std::string strValues = (*it)[1];
        for (std::size_t nBegin = 0; nBegin < strValues.size();) {
            std::size_t nEnd = strValues.find(',', nBegin);
            nEnd = nEnd == std::string::npos ? strValues.size() : nEnd;
            vecDb.push_back(std::stod(strValues.substr(nBegin, nEnd - nBegin)));
            nBegin = nEnd + 1;
        }
        ASSERT_EQ(vecDb.size(), 4u) << (*it)[0];
        for (std::size_t c = 0; c < 4; ++c) {
            vecChannelDb[c].push_back(vecDb[c]);
        }
    }
    ASSERT_GE(vecChannelDb[0].size(), 8u) << run.strOut;
    for (std::vector<double>& vecDb : vecChannelDb) {
        std::sort(vecDb.begin(), vecDb.end());
        EXPECT_NEAR(vecDb[vecDb.size() / 2], 20 * std::log10(0.75 / std::sqrt(2.0)), 0.2) << run.strOut;
    }
}

TEST_F(Audcapsrc, SplitmuxsinkCutsOnTheSample)
{
    // Segments of exactly 0.5 s by the buffers' times, the tone running on across the cuts.
    const CLIENT_RUN run = Launch({"audcapsrc", "channels=0-1", INTERVAL, "num-buffers=13", "!", "splitmuxsink",
                                   "muxer=wavenc", "location=seg%02d.wav", "max-size-time=500000000"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    SCOPED_TRACE(Describe(run));
    SOUND_FILE whole;
    for (int nSegment = 0; nSegment < 3; ++nSegment) {
        char szName[16];
        std::snprintf(szName, sizeof(szName), "seg%02d.wav", nSegment);
        const SOUND_FILE sound = ReadSoundFile(m_Clients.File(szName));
        ASSERT_TRUE(sound.bOpened) << szName << "\n" << Describe(run);
        ASSERT_EQ(sound.nChannels, 2);
        if (nSegment < 2) {
            EXPECT_EQ(sound.llFrames, 24000) << szName;
        }
        whole.nRate = sound.nRate;
        whole.vecChannels.resize(2);
        for (std::size_t c = 0; c < 2; ++c) {
            whole.vecChannels[c].insert(whole.vecChannels[c].end(), sound.vecChannels[c].begin(), sound.vecChannels[c].end());
        }
    }
    ExpectChannelTones(whole, FirstChannels(0, 2));
}

struct REFUSAL_CASE {
    std::vector<std::string> vecSource;
    const char* pszReason;
};

TEST_F(Audcapsrc, RefusalsNameTheValueAndTheRule)
{
    const REFUSAL_CASE cases[] = {
        {{"channels=16"}, "channel 16 does not exist: channels are numbered 0-15"},
        {{"channels=3-1"}, "the channel range '3-1' runs backwards"},
        {{"channels=\"2,2\""}, "channel 2 is listed twice"},
        {{"board=x"}, "'x' is not a board number or a range such as 0-3"},
        {{"board=1"}, "board 1 does not exist: the card has 1 board"},
        {{"interval=5"}, "Interval 5 ms out of range 10-1000"},
        {{"rate=12345"}, "Sample frequency 12345 not supported (8000 11025 16000 22050 32000 44100 48000)"},
        {{"bits=12"}, "bits 12: a sample is 8 bits (U8) or 16 (S16LE), or 0 to negotiate"},
        {{"channels=0-2", "!", "audio/x-raw,channels=2"}, "channels=(int)3"},
        {{"channels=0-2", "!", "audio/x-raw,channels=2"}, "downstream accepts none of it (it takes audio/x-raw, channels=(int)2)"},
    };
    for (const REFUSAL_CASE& test : cases) {
        std::vector<std::string> vecPipeline{"audcapsrc"};
        vecPipeline.insert(vecPipeline.end(), test.vecSource.begin(), test.vecSource.end());
        vecPipeline.insert(vecPipeline.end(), {"!", "fakesink"});
        const CLIENT_RUN run = Launch(vecPipeline);
        EXPECT_NE(run.nExit, 0) << test.vecSource[0];
        EXPECT_NE(run.strErr.find(test.pszReason), std::string::npos) << test.vecSource[0] << "\n" << Describe(run);
    }
}

TEST_F(Audcapsrc, InterruptEndsTheFileWithEos)
{
    // gst-launch-1.0 -e sends EOS on Ctrl-C: the source ends its stream and wavenc its file.
    int nStdout = -1;
    const int nPid = m_Clients.Start({"gst-launch-1.0", "-e", "-v", "audcapsrc", "channels=0-3", INTERVAL, "!",
                                      "identity", "silent=false", "!", "wavenc", "!", "filesink", "location=eos.wav"},
                                     &nStdout, "eos");
    ASSERT_GT(nPid, 0);
    // Once half a second has gone through (identity says so for each buffer), interrupt it.
    std::string strOut;
    char szChunk[256];
    for (ssize_t n; strOut.find("pts: 0:00:00.5") == std::string::npos &&
                    (n = read(nStdout, szChunk, sizeof(szChunk))) > 0;) {
        strOut.append(szChunk, static_cast<std::size_t>(n));
    }
    kill(nPid, SIGINT);
    for (ssize_t n; (n = read(nStdout, szChunk, sizeof(szChunk))) > 0;) {
        strOut.append(szChunk, static_cast<std::size_t>(n));
    }
    close(nStdout);
    const CLIENT_RUN run = CAlsaClients::Wait(nPid);
    ASSERT_EQ(run.nExit, 0) << strOut;
    EXPECT_NE(strOut.find("New clock: GstAudcapSrcClock"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Got EOS from element"), std::string::npos) << strOut;
    const SOUND_FILE sound = ReadSoundFile(m_Clients.File("eos.wav"));
    ASSERT_TRUE(sound.bOpened) << strOut;
    EXPECT_EQ(sound.nChannels, 4);
    ExpectChannelTones(sound, FirstChannels(0, 4));
}

TEST_F(Audcapsrc, InspectDescribesIt)
{
    const CLIENT_RUN run = m_Clients.Run({"gst-inspect-1.0", "audcapsrc"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    for (const char* pszText : {"audcap card source", "Source/Audio/Hardware", "audio/x-raw", "S16LE", "U8",
                                "board ", "channels ", "rate ", "bits ", "interval ", "virtual ", "virtual-boards "}) {
        EXPECT_NE(run.strOut.find(pszText), std::string::npos) << pszText << "\n" << run.strOut;
    }
}

struct PROBE_CASE {
    const char* pszMode;
    const char* pszBuffers;
    const char* pszCardPpm;  // the virtual card's clock against CLOCK_MONOTONIC
    const char* pszWhat;
};

TEST_F(Audcapsrc, BufferTimesFollowTheOffsetsAndTheCardClock)
{
    // src_probe.c says what each mode checks.
    const PROBE_CASE cases[] = {
        {"times", "300", "0", "three seconds of 10 ms buffers on the element's clock"},
        {"times", "300", "2000", "the element's clock runs with a card 2000 ppm fast, not with the system's"},
        {"system", "150", "0", "on the system clock, the times carried over from the model"},
        {"pause", "100", "0", "a pause leaves a DISCONT and no gap"},
        {"stall", "160", "0", "held up 1.5 s after 20 buffers: the ring's second is read, then the drop is a gap"},
    };
    for (const PROBE_CASE& test : cases) {
        m_Clients.SetEnv("AUDCAP_VIRTUAL_CLOCK_PPM", test.pszCardPpm);
        const CLIENT_RUN run = m_Clients.Run({AUDCAP_SRC_PROBE_PATH, test.pszMode, test.pszBuffers, test.pszCardPpm});
        EXPECT_EQ(run.nExit, 0) << test.pszWhat << "\n" << Describe(run);
    }
}

}  // namespace
