// The card in PipeWire through the installed configuration (plugins/alsa/pipewire-audcap.conf):
// a PipeWire and WirePlumber of the test's own, started headless, make a source node per board
// the card has, which pw-record captures and JACK clients list, with no node written by hand.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "alsa_client.h"
#include "pipewire_session.h"
#include "sound_file.h"
#include "virtual_tone.h"

namespace {

constexpr std::uint32_t RATE = 48000;  // the nodes' rate
constexpr std::uint32_t CHANNELS = 16;

// The session's daemon loads the card's device from the build tree, under a sanitizer with its
// runtime; under the thread sanitizer PipeWire's own lock-free hand-overs between its threads,
// in uninstrumented code, would each be reported as a race (as GStreamer's are, see
// clients_test.cpp): the plugin's threads are checked by the tests that drive it directly.
std::vector<std::string> DaemonEnvironment(const char* pszVirtualBoards)
{
    std::vector<std::string> vecEnv{"ASAN_OPTIONS=detect_leaks=0"};
#ifdef AUDCAP_TEST_SANITIZER_RUNTIME
    vecEnv.push_back("LD_PRELOAD=" AUDCAP_TEST_SANITIZER_RUNTIME);
#endif
#ifdef AUDCAP_TEST_THREAD_SANITIZER
    vecEnv.push_back("TSAN_OPTIONS=report_bugs=0");
#endif
    if (pszVirtualBoards != nullptr) {
        vecEnv.push_back(std::string("AUDCAP_VIRTUAL_BOARDS=") + pszVirtualBoards);
    }
    return vecEnv;
}

// A session with the project's fragment, and its clients (pw-record, pw-jack), which load no
// part of the project, on its variables.
struct PIPEWIRE_RIG {
    explicit PIPEWIRE_RIG(const char* pszVirtualBoards = nullptr)
        : session(clients.Folder() / "session", clients.Environment(), {AUDCAP_PIPEWIRE_FRAGMENT},
                  DaemonEnvironment(pszVirtualBoards))
    {
        bStarted = session.Start();
        for (const auto& [strName, strValue] : session.Variables()) {
            clients.SetEnv(strName, strValue.c_str());
        }
        clients.SetEnv("LD_PRELOAD", nullptr);
    }
    std::string Log() const { return session.Error() + "\n--- pipewire's log\n" + session.DaemonLog(); }

    CAlsaClients clients;
    CPipeWireSession session;
    bool bStarted = false;
};

// "AUX0,AUX1,...": pw-record's stream takes the node's channels one to one, unmixed.
std::string AuxChannelMap()
{
    std::string str;
    for (std::uint32_t dw = 0; dw < CHANNELS; ++dw) {
        str += (dw == 0 ? "AUX" : ",AUX") + std::to_string(dw);
    }
    return str;
}

// Reads interleaved 16-bit frames from fd until dwFrames frames have come after the first frame
// that is not silent (the stream's silence before the card's first interval). Empty when the
// stream ended or nothing came within a generous bound.
std::vector<std::int16_t> ReadFramesAfterSilence(int fd, std::uint32_t dwFrames)
{
    std::vector<std::int16_t> vec;
    std::vector<std::int16_t> vecBlock(4096 * CHANNELS);
    std::size_t nPending = 0;  // bytes of a frame split across reads
    std::array<std::uint8_t, sizeof(std::int16_t) * CHANNELS> abFrame{};
    bool bSound = false;
    while (vec.size() < std::size_t{dwFrames} * CHANNELS) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 60000) <= 0) {
            return {};
        }
        const ssize_t n = read(fd, vecBlock.data(), vecBlock.size() * sizeof(std::int16_t));
        if (n <= 0) {
            return {};
        }
        const auto* pb = reinterpret_cast<const std::uint8_t*>(vecBlock.data());
        for (ssize_t i = 0; i < n; ++i) {
            abFrame[nPending++] = pb[i];
            if (nPending < abFrame.size()) {
                continue;
            }
            nPending = 0;
            std::array<std::int16_t, CHANNELS> anFrame{};
            std::memcpy(anFrame.data(), abFrame.data(), abFrame.size());
            for (std::int16_t nSample : anFrame) {
                bSound = bSound || nSample != 0;
            }
            if (bSound && vec.size() < std::size_t{dwFrames} * CHANNELS) {
                vec.insert(vec.end(), anFrame.begin(), anFrame.end());
            }
        }
    }
    return vec;
}

TEST(PipeWire, RecordsEveryChannelOfTheBoardsNode)
{
    PIPEWIRE_RIG rig;
    ASSERT_TRUE(rig.bStarted) << rig.Log();
    int fd = -1;
    const int nPid = rig.clients.Start({"pw-record", "--target", "audcap.board0", "--rate", std::to_string(RATE), "--channels",
                                        std::to_string(CHANNELS), "--format", "s16", "--channel-map", AuxChannelMap(), "-"},
                                       &fd, "pw-record");
    ASSERT_GT(nPid, 0);
    const std::vector<std::int16_t> vecFrames = ReadFramesAfterSilence(fd, RATE);  // one second
    kill(nPid, SIGINT);
    close(fd);
    const CLIENT_RUN run = CAlsaClients::Wait(nPid);
    ASSERT_FALSE(vecFrames.empty()) << "pw-record gave no second of sound: " << Describe(run) << rig.Log();

    // The second in windows of 200 ms (a whole number of every tone's periods): a loaded
    // machine may drop a cycle of pw-record's, which breaks a tone's phase in one window, so the
    // first window whose channels all carry their own tone is checked (the first, when none
    // does, to show what is wrong).
    constexpr std::uint32_t WINDOWS = 5;
    constexpr std::uint32_t WINDOW_FRAMES = RATE / WINDOWS;
    std::vector<SOUND_FILE> vecWindows(WINDOWS);
    for (std::uint32_t dwWindow = 0; dwWindow < WINDOWS; ++dwWindow) {
        SOUND_FILE& sound = vecWindows[dwWindow];
        sound.nRate = RATE;
        sound.nChannels = CHANNELS;
        sound.llFrames = WINDOW_FRAMES;
        sound.vecChannels.assign(CHANNELS, {});
        const std::size_t nFirst = std::size_t{dwWindow} * WINDOW_FRAMES * CHANNELS;
        for (std::size_t i = nFirst; i < nFirst + std::size_t{WINDOW_FRAMES} * CHANNELS; ++i) {
            sound.vecChannels[i % CHANNELS].push_back(vecFrames[i] / 32768.0);
        }
    }
    const auto itClean = std::find_if(vecWindows.begin(), vecWindows.end(), [](const SOUND_FILE& sound) {
        for (std::uint32_t dw = 0; dw < CHANNELS; ++dw) {
            const double dOwn = ToneAmplitude(sound.vecChannels[dw], VirtualToneHz(0, dw), RATE);
            if (dOwn <= 0.6) {
                return false;
            }
            for (std::uint32_t dwOther = 0; dwOther < CHANNELS; ++dwOther) {
                const double dOther = ToneAmplitude(sound.vecChannels[dw], VirtualToneHz(0, dwOther), RATE);
                if (dwOther != dw && dOwn <= 4 * dOther) {
                    return false;
                }
            }
        }
        return true;
    });
    ExpectVirtualChannels(itClean != vecWindows.end() ? *itClean : vecWindows.front(), FirstChannels(0, CHANNELS));
}

// A node for each board the card has when PipeWire starts, each with its ports AUX0-AUX15 as a
// JACK client sees them; a board the card lacks has no node, and the daemon's log says why.
TEST(PipeWire, JackClientsListAPortPerChannelOfEachBoard)
{
    const struct {
        const char* pszVirtualBoards;
        std::uint32_t dwBoards;
    } cases[] = {{nullptr, 1}, {"2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwBoards);
        PIPEWIRE_RIG rig(c.pszVirtualBoards);
        ASSERT_TRUE(rig.bStarted) << rig.Log();
        std::vector<std::string> vecLastPorts;
        for (std::uint32_t dwBoard = 0; dwBoard < c.dwBoards; ++dwBoard) {
            vecLastPorts.push_back("\"port.alias\": \"audcap board " + std::to_string(dwBoard) + ":capture_AUX15\"");
        }
        ASSERT_TRUE(rig.session.WaitForObjects(vecLastPorts)) << rig.Log();
        const CLIENT_RUN run = rig.clients.Run({"pw-jack", "jack_lsp"});
        ASSERT_EQ(run.nExit, 0) << Describe(run) << rig.Log();
        std::vector<std::string> vecExpected;
        for (std::uint32_t dwBoard = 0; dwBoard < c.dwBoards; ++dwBoard) {
            for (std::uint32_t dw = 0; dw < CHANNELS; ++dw) {
                vecExpected.push_back("audcap capture card, board " + std::to_string(dwBoard) + ":capture_AUX" +
                                      std::to_string(dw));
            }
        }
        std::vector<std::string> vecListed;
        std::istringstream lines(run.strOut);
        for (std::string strLine; std::getline(lines, strLine);) {
            if (strLine.rfind("audcap", 0) == 0) {
                vecListed.push_back(strLine);
            }
        }
        EXPECT_EQ(vecListed, vecExpected) << run.strOut;
        const std::string strAbsent = "board " + std::to_string(c.dwBoards) + " does not exist";
        EXPECT_NE(rig.session.DaemonLog().find(strAbsent), std::string::npos) << rig.Log();
    }
}

}  // namespace
