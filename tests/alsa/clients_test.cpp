// The other clients of the device: sox, GStreamer's alsasrc and a PortAudio program, each
// opening the device by name as the README shows, and one process with a device per board.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alsa_client.h"
#include "virtual_tone.h"

namespace {

TEST(Clients, SoxRecordsFlac)
{
    // FLAC holds at most eight channels. sox's options before the device ask it for eight (it
    // takes two of a device that offers them and mixes them up to what follows the device);
    // its buffer of 64 KiB gives the device a buffer of most of a second (its default, 90 ms,
    // overruns on a loaded machine).
    CAlsaClients clients;
    const CLIENT_RUN run = clients.Run(
        {"sox", "-q", "--buffer", "65536", "-c", "8", "-t", "alsa", "audcap:CHANNELS=0-7", "out.flac", "trim", "0", "2"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    const SOUND_FILE sound = ReadSoundFile(clients.File("out.flac"));
    ASSERT_TRUE(sound.bOpened) << Describe(run);
    EXPECT_EQ(sound.nFormat & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(sound.nChannels, 8);
    EXPECT_EQ(sound.llFrames, 2 * sound.nRate);
    ExpectVirtualChannels(sound, FirstChannels(0, 8));
}

TEST(Clients, SoxClosesTheDeviceAtItsExit)
{
    // sox fails to open 16 channels of FLAC after the device, and closes the device from its
    // exit handler, after the plugin's own exit: it must end with its error, not a crash.
    CAlsaClients clients;
    clients.SetEnv("ASAN_OPTIONS", "detect_leaks=0");  // sox's own, on its way out
    const CLIENT_RUN run = clients.Run({"sox", "-q", "-t", "alsa", "audcap", "-c", "16", "out.flac", "trim", "0", "1"});
    EXPECT_EQ(run.nExit, 2) << Describe(run);
    EXPECT_EQ(run.nSignal, 0) << Describe(run);
}

// alsasrc offers at most 8 channels of a device that also accepts fewer: it takes stereo from
// the plain device, and every listed channel when EXACT fixes the count.
TEST(Clients, GstreamerAlsasrc)
{
    const struct {
        const char* pszDevice;
        int nChannels;
    } cases[] = {{"audcap:QUIET=1,EXACT=1", 16}, {"audcap:QUIET=1", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszDevice);
        CAlsaClients clients;
#ifdef AUDCAP_TEST_THREAD_SANITIZER
        // GLib synchronises GStreamer's threads with futexes and atomics of its own, which the
        // sanitizer cannot see in uninstrumented code: it reports GStreamer's every hand-over as
        // a race. The pipeline still runs on the sanitizer's runtime; the plugin's threads are
        // checked by the PortAudio test, whose callback thread reads the device the main thread
        // opened.
        clients.SetEnv("TSAN_OPTIONS", "report_bugs=0");
#endif
        const CLIENT_RUN run =
            clients.Run({"gst-launch-1.0", "-q", "alsasrc", std::string("device=") + c.pszDevice, "num-buffers=100", "!",
                         "audioconvert", "!", "wavenc", "!", "filesink", "location=g.wav"});
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        const SOUND_FILE sound = ReadSoundFile(clients.File("g.wav"));
        ASSERT_TRUE(sound.bOpened) << Describe(run);
        EXPECT_EQ(sound.nChannels, c.nChannels);
        EXPECT_GE(sound.llFrames, sound.nRate / 2) << "100 buffers of alsasrc's default 10 ms";
        ExpectVirtualChannels(sound, FirstChannels(0, c.nChannels));
    }
}

TEST(Clients, PortAudioFindsAndReadsTheDevice)
{
    CAlsaClients clients;
    const CLIENT_RUN run = clients.Run({AUDCAP_PA_CAPTURE_PATH, "audcap", "16", "48000", "1", "pa.wav"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strOut.find("device audcap: 16 input channels"), std::string::npos) << Describe(run);
    EXPECT_NE(run.strOut.find("frames 48000 overflows 0"), std::string::npos) << Describe(run);
    // PortAudio opens the device several times while it enumerates: the notice comes once.
    const std::string strNotice = "audcap: no capture board found";
    const std::size_t nFirst = run.strErr.find(strNotice);
    EXPECT_NE(nFirst, std::string::npos) << Describe(run);
    EXPECT_EQ(run.strErr.find(strNotice, nFirst + 1), std::string::npos) << Describe(run);
    const SOUND_FILE sound = ReadSoundFile(clients.File("pa.wav"));
    ASSERT_TRUE(sound.bOpened);
    ExpectVirtualChannels(sound, FirstChannels(0, 16));
}

// Two devices of one process, one per board, both open and read at once (as a sound server
// runs a node per board): each channel carries its own board's tone, whole.
TEST(Clients, OneProcessOpensADevicePerBoard)
{
    CAlsaClients clients;
    const CLIENT_RUN run = clients.Run({AUDCAP_TWO_DEVICES_PATH, "audcap:QUIET=1,BOARD=0,CHANNELS=0-3,VIRTUAL_BOARDS=2", "0",
                                        "audcap:QUIET=1,BOARD=1,CHANNELS=0-3,VIRTUAL_BOARDS=2", "1", "4", "16000", "1"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    for (int nDevice = 0; nDevice < 2; ++nDevice) {
        for (int nChannel = 0; nChannel < 4; ++nChannel) {
            const std::string strLine = "device " + std::to_string(nDevice) + " channel " + std::to_string(nChannel) + " own ";
            const std::size_t nAt = run.strOut.find(strLine);
            ASSERT_NE(nAt, std::string::npos) << strLine << Describe(run);
            double dOwn = 0;
            double dOther = 0;
            ASSERT_EQ(2, std::sscanf(run.strOut.c_str() + nAt + strLine.size(), "%lf other %lf", &dOwn, &dOther));
            EXPECT_GT(dOwn, 0.6) << strLine;
            EXPECT_GT(dOwn, 4 * dOther) << strLine;
        }
    }
}

}  // namespace
