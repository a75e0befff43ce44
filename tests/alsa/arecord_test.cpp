// arecord on the device: files of the format, length and channels asked for (the first of
// the listed channels when fewer are asked for), from the virtual card that stands in for a
// missing board, interleaved or one per channel; refusals that name their reason; the
// device's listing, for capture only.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alsa_client.h"
#include "virtual_tone.h"

namespace {

// The tests run the real arecord, and aplay for one listing, in a fresh CAlsaClients folder and
// judge the client by its exit status, its text output and the samples it wrote. A recording is
// loaded into a SOUND_FILE and handed to ExpectVirtualChannels with the board and channel pairs
// the case expects, in file order. ASSERT_* ends a test whose run left nothing worth measuring,
// while EXPECT_* lets the remaining checks report as well. Run output goes into the failure
// messages through Describe, since the test's folder belongs to its CAlsaClients object.
struct CAPTURE_CASE {
    const char* pszName;
    std::string strDevice;
    const char* pszVirtualBoards;  // AUDCAP_VIRTUAL_BOARDS, or nullptr
    // Passed as -c. It may be smaller than the number of channels the device string lists;
    // vecExpected then holds just the first ones.
    int nChannels;
    int nRate;
    const char* pszFormat;
    int nSubFormat;
    // One {board, channel} pair per channel of the file, in file order.
    std::vector<BOARD_CHANNEL> vecExpected;
    std::vector<std::string> vecExtra;  // further arecord options
};

TEST(Arecord, CapturesTheChannelsAskedFor)
{
    // Several boards repeat the listed channels board by board, so BOARD=all with CHANNELS=0-1 on
    // 4 boards gives 4 x 2 = 8 channels. A list keeps its written order: "15,0-1,7" gives 15, 0,
    // 1, 7, not ascending numbers.
    const CAPTURE_CASE cases[] = {
        {"every channel", "audcap", nullptr, 16, 48000, "S16_LE", SF_FORMAT_PCM_16, FirstChannels(0, 16), {}},
        {"four", "audcap:BOARD=0,CHANNELS=0-3", nullptr, 4, 16000, "S16_LE", SF_FORMAT_PCM_16, FirstChannels(0, 4), {}},
        {"a list, 8 bits", "audcap:CHANNELS=\"15,0-1,7\"", nullptr, 4, 8000, "U8", SF_FORMAT_PCM_U8,
         {{0, 15}, {0, 0}, {0, 1}, {0, 7}}, {}},
        {"boards of a virtual card", "audcap:BOARD=all,CHANNELS=0-1,VIRTUAL_BOARDS=4", nullptr, 8, 22050, "S16_LE",
         SF_FORMAT_PCM_16, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}, {}},
        {"boards from the environment", "audcap:BOARD=\"2,0\",CHANNELS=15", "3", 2, 44100, "S16_LE", SF_FORMAT_PCM_16,
         {{2, 15}, {0, 15}}, {}},
        {"the argument before the environment", "audcap:BOARD=all,CHANNELS=0,VIRTUAL_BOARDS=2", "4", 2, 32000, "S16_LE",
         SF_FORMAT_PCM_16, {{0, 0}, {1, 0}}, {}},
        {"forced virtual card", "audcap:VIRTUAL=1,CHANNELS=9", nullptr, 1, 11025, "U8", SF_FORMAT_PCM_U8, {{0, 9}}, {}},
        {"mmap access, non-blocking, 20 ms periods", "audcap:CHANNELS=0-1", nullptr, 2, 48000, "S16_LE", SF_FORMAT_PCM_16,
         FirstChannels(0, 2), {"-M", "-N", "--period-time=20000", "--buffer-time=400000"}},
        {"the first two listed", "audcap:CHANNELS=\"15,0-1,7\"", nullptr, 2, 16000, "S16_LE", SF_FORMAT_PCM_16,
         {{0, 15}, {0, 0}}, {}},
        {"a period shorter than the card's, in a buffer of many", "audcap:CHANNELS=0-1", nullptr, 2, 48000, "S16_LE",
         SF_FORMAT_PCM_16, FirstChannels(0, 2), {"--period-size=64", "--buffer-size=24000"}},
    };
    for (const CAPTURE_CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        CAlsaClients clients;
        // A nullptr removes the variable, so a value from the environment the tests were started
        // in cannot change the case.
        clients.SetEnv("AUDCAP_VIRTUAL_BOARDS", c.pszVirtualBoards);
        std::vector<std::string> vecArgv{"arecord", "-q", "-D", c.strDevice, "-c", std::to_string(c.nChannels), "-r",
                                         std::to_string(c.nRate), "-f", c.pszFormat, "-d", "2"};
        // The extra options go in before the output file's name, which stays the last argument.
        vecArgv.insert(vecArgv.end(), c.vecExtra.begin(), c.vecExtra.end());
        vecArgv.push_back("out.wav");
        const CLIENT_RUN run = clients.Run(vecArgv);
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        const SOUND_FILE sound = ReadSoundFile(clients.File("out.wav"));
        ASSERT_TRUE(sound.bOpened) << Describe(run);
        // libsndfile keeps container and sample encoding in separate bits of one value, so this
        // comparison checks both.
        EXPECT_EQ(sound.nFormat, SF_FORMAT_WAV | c.nSubFormat);
        EXPECT_EQ(sound.nRate, c.nRate);
        EXPECT_EQ(sound.nChannels, c.nChannels);
        // -d 2 must give exactly two seconds, for example 44100 frames at 22050 Hz; a lost or
        // surplus frame fails here.
        EXPECT_EQ(sound.llFrames, 2 * c.nRate);
        ExpectVirtualChannels(sound, c.vecExpected);
    }
}

// arecord -I takes the channels non-interleaved, into one file of bare samples each: every file
// holds, whole, the tone of its channel.
TEST(Arecord, SeparateChannelsAreReadApart)
{
    const struct {
        const char* pszName;
        const char* pszFormat;
        int nSampleBytes;
        std::vector<std::string> vecExtra;
    } cases[] = {
        {"read, 16 bits", "S16_LE", 2, {}},
        {"mmap, 8 bits", "U8", 1, {"-M"}},
    };
    // Deliberately out of ascending order: files written in channel order instead of list order
    // would carry the wrong tones.
    const std::vector<BOARD_CHANNEL> vecExpected = {{0, 5}, {0, 2}, {0, 9}};
    constexpr int RATE = 16000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CAlsaClients clients;
        std::vector<std::string> vecArgv{"arecord", "-q", "-D", "audcap:CHANNELS=\"5,2,9\"", "-c", "3", "-r",
                                         std::to_string(RATE), "-f", c.pszFormat, "-t", "raw", "-d", "1", "-I"};
        vecArgv.insert(vecArgv.end(), c.vecExtra.begin(), c.vecExtra.end());
        vecArgv.push_back("out.raw");
        const CLIENT_RUN run = clients.Run(vecArgv);
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        for (std::size_t i = 0; i < vecExpected.size(); ++i) {
            // arecord appends the channel's index to the name given, so out.raw.0 holds channel 5,
            // out.raw.1 channel 2 and out.raw.2 channel 9.
            std::ifstream file(clients.File("out.raw." + std::to_string(i)), std::ios::binary);
            const std::vector<unsigned char> vecBytes{std::istreambuf_iterator<char>(file), {}};
            // One second is 32000 bytes at 16 bits and 16000 at 8. A file that did not open reads
            // as empty and stops here, and an exact size also keeps vecBytes[n + 1] below within
            // bounds.
            ASSERT_EQ(vecBytes.size(), static_cast<std::size_t>(RATE * c.nSampleBytes)) << "file " << i;
            // Bare samples have no header to read a format from, so the rate and the single
            // channel are filled in by hand.
            SOUND_FILE sound;
            sound.nRate = RATE;
            sound.vecChannels.resize(1);
            for (std::size_t n = 0; n < vecBytes.size(); n += c.nSampleBytes) {
                // Both formats are scaled to -1.0 up to just below 1.0. Unsigned 8-bit samples are
                // centred on 128, so 0 becomes -1.0; 16-bit ones come low byte first, so the bytes
                // 0x00 0x80 form 0x8000, which the cast turns into -32768 and thus -1.0.
                sound.vecChannels[0].push_back(
                    c.nSampleBytes == 1 ? (vecBytes[n] - 128) / 128.0
                                        : static_cast<std::int16_t>(vecBytes[n] | vecBytes[n + 1] << 8) / 32768.0);
            }
            ExpectVirtualChannels(sound, {vecExpected[i]});
        }
    }
}

// arecord's defaults (one channel, 8 bits, 8000 Hz) take the first listed channel.
TEST(Arecord, RecordsWithItsDefaults)
{
    CAlsaClients clients;
    // No -c, -r or -f is given, so the checks below depend on arecord's own defaults.
    const CLIENT_RUN run = clients.Run({"arecord", "-q", "-D", "audcap:QUIET=1", "-d", "1", "out.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const SOUND_FILE sound = ReadSoundFile(clients.File("out.wav"));
    ASSERT_TRUE(sound.bOpened) << Describe(run);
    EXPECT_EQ(sound.nFormat, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(sound.nRate, 8000);
    EXPECT_EQ(sound.llFrames, 8000);
    ExpectVirtualChannels(sound, {{0, 0}});
}

TEST(Arecord, SaysOnceThatTheVirtualCardStandsInUnlessQuiet)
{
    // Compared with the whole of stderr, so a second notice or any other message fails the test;
    // -q keeps arecord's own messages out.
    const char* const pszNotice = "audcap: no capture board found; using the built-in virtual card (1 board)\n";
    CAlsaClients clients;
    CLIENT_RUN run = clients.Run({"arecord", "-q", "-D", "audcap", "-c", "16", "-d", "1", "out.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_EQ(run.strErr, pszNotice);
    // VIRTUAL=1 asks for the virtual card outright, so nothing is being replaced and no notice is
    // due even without QUIET.
    for (const char* pszDevice : {"audcap:QUIET=1", "audcap:VIRTUAL=1"}) {
        run = clients.Run({"arecord", "-q", "-D", pszDevice, "-c", "16", "-d", "1", "out.wav"});
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        EXPECT_EQ(run.strErr, "") << pszDevice;
    }
}

TEST(Arecord, RefusalsNameTheirReason)
{
    const struct {
        std::string strDevice;
        const char* pszVirtualBoards;
        int nChannels;
        // Searched for anywhere in stderr. Reasons beginning with "audcap:" are the plugin's;
        // "Channels count non available" is arecord's own message when the device does not offer
        // the count asked for.
        const char* pszReason;
        std::vector<std::string> vecExtra;
    } cases[] = {
        {"audcap:BOARD=1", nullptr, 16, "audcap: board 1 does not exist: the card has 1 board", {}},
        {"audcap:BOARD=3,VIRTUAL_BOARDS=2", nullptr, 16, "audcap: board 3 does not exist: the card has 2 boards", {}},
        {"audcap:CHANNELS=16", nullptr, 1, "audcap: channel 16 does not exist: channels are numbered 0-15", {}},
        {"audcap:CHANNELS=3-1", nullptr, 3, "audcap: the channel range '3-1' runs backwards", {}},
        {"audcap:CHANNELS=\"1,1\"", nullptr, 2, "audcap: channel 1 is listed twice", {}},
        {"audcap:BOARD=x", nullptr, 16, "audcap: 'x' is not a board number or a range such as 0-3", {}},
        {"audcap:VIRTUAL_BOARDS=5", nullptr, 16, "audcap: VIRTUAL_BOARDS: '5' is not a board count from 1 to 4", {}},
        {"audcap", "9", 16, "audcap: AUDCAP_VIRTUAL_BOARDS: '9' is not a board count from 1 to 4", {}},
        {"audcap:CHANNELS=0-3", nullptr, 5, "Channels count non available", {}},  // more than listed
        {"audcap:CHANNELS=0-3,EXACT=1", nullptr, 2, "Channels count non available", {}},
        {"audcap:EXACT=2", nullptr, 16, "audcap: EXACT is not a boolean (0 or 1)", {}},
        // The card delivers 10 ms at once: the buffer must hold two such periods.
        {"audcap",
         nullptr,
         16,
         "audcap: a buffer of 256 frames is shorter than two of the card's periods (2 x 10 ms = 960 frames at 48000 "
         "Hz): ask for a buffer of at least 20 ms",
         {"-r", "48000", "-f", "S16_LE", "--period-size=64", "--buffer-size=256"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strDevice);
        CAlsaClients clients;
        clients.SetEnv("AUDCAP_VIRTUAL_BOARDS", c.pszVirtualBoards);
        std::vector<std::string> vecArgv{"arecord", "-q", "-D", c.strDevice, "-c", std::to_string(c.nChannels), "-d", "1"};
        vecArgv.insert(vecArgv.end(), c.vecExtra.begin(), c.vecExtra.end());
        vecArgv.push_back("out.wav");
        const CLIENT_RUN run = clients.Run(vecArgv);
        // Not an ASSERT, so that the message is still checked when arecord unexpectedly succeeds.
        EXPECT_NE(run.nExit, 0) << Describe(run);
        EXPECT_NE(run.strErr.find(c.pszReason), std::string::npos) << Describe(run);
        // alsa-lib's error lines name the plugin's source within the project, not the build's folder.
        EXPECT_EQ(run.strErr.find(AUDCAP_SOURCE_DIR), std::string::npos) << Describe(run);
    }
}

// A capture device: arecord lists it, aplay does not.
TEST(Arecord, ListsTheDeviceForCaptureOnly)
{
    CAlsaClients clients;
    CLIENT_RUN run = clients.Run({"arecord", "-L"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    // -L prints a name at the start of a line and its description indented below it; matching both
    // ties the description to this device.
    EXPECT_NE(run.strOut.find("audcap\n    audcap capture card (a board, or the built-in virtual card)\n"),
              std::string::npos)
        << Describe(run);
    run = clients.Run({"aplay", "-L"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    // Finding the "null" device shows that aplay did list devices, so the absence of audcap below
    // cannot come from an empty listing.
    EXPECT_NE(run.strOut.find("null\n"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.strOut.find("audcap"), std::string::npos) << Describe(run);
}

}  // namespace
