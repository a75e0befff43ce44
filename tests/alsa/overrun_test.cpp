// A client that falls behind: the device reports the overrun once as -EPIPE (and through
// poll), says with VERBOSE how many frames were dropped, and goes on after snd_pcm_prepare,
// also for a non-blocking client waiting with poll, and for arecord blocked in its read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "alsa_client.h"
#include "audcap/virtual_card.h"

namespace {

std::uint64_t Number(const std::smatch& match, std::size_t n)
{
    return std::stoull(match[n].str());
}

TEST(Overrun, ReportedOnceWithTheFramesDropped)
{
    CAlsaClients clients;
    // Two periods of 20 ms in the buffer.
    const CLIENT_RUN run = clients.Run({AUDCAP_OVERRUN_READER_PATH, "audcap:QUIET=1,VERBOSE=1,CHANNELS=0-1", "2", "8000", "20", "2"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strOut.find("period 160 buffer 320"), std::string::npos) << Describe(run);
    EXPECT_NE(run.strErr.find("audcap: capturing 2 channels at 8000 Hz, 16 bits: interval 20 ms, 2 periods of 160 frames"),
              std::string::npos)
        << Describe(run);

    std::smatch read;
    ASSERT_TRUE(std::regex_search(run.strOut, read, std::regex("frames ([0-9]+) epipe ([0-9]+)"))) << Describe(run);
    EXPECT_EQ(Number(read, 1), 13u * 160u);
    EXPECT_EQ(Number(read, 2), 1u) << "one overrun, reported once";

    const std::regex overrunLine("audcap: overrun: ([0-9]+) frames dropped\n");
    std::smatch overrun;
    ASSERT_TRUE(std::regex_search(run.strErr, overrun, overrunLine)) << Describe(run);
    const std::string strAfter = overrun.suffix();
    EXPECT_FALSE(std::regex_search(strAfter, overrunLine)) << Describe(run);
    // The buffer was full (two periods) and at least one more period waited.
    EXPECT_GE(Number(overrun, 1), 3u * 160u) << Describe(run);

    std::smatch totals;
    ASSERT_TRUE(std::regex_search(run.strErr, totals,
                                  std::regex("audcap: stream closed: ([0-9]+) frames captured, ([0-9]+) dropped in 1 overruns\n")))
        << Describe(run);
    EXPECT_EQ(Number(totals, 2), Number(overrun, 1));
    EXPECT_GE(Number(totals, 1), Number(read, 1) + Number(overrun, 1)) << "every frame read or dropped was captured";
}

// Runs arecord writing raw frames to its standard output, a pipe that nobody reads for two
// seconds (the slow reader; no figure is measured) and then is read to its end.
CLIENT_RUN RecordThroughASlowPipe(CAlsaClients& clients, const std::vector<std::string>& vecArgv, std::string& strBytes)
{
    int nPipe = -1;
    const int nPid = clients.Start(vecArgv, &nPipe, "arecord");
    if (nPid <= 0) {
        return {};
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    char achBuffer[65536];
    for (ssize_t n; (n = read(nPipe, achBuffer, sizeof(achBuffer))) != 0;) {
        if (n > 0) {
            strBytes.append(achBuffer, static_cast<std::size_t>(n));
        }
    }
    close(nPipe);
    CLIENT_RUN run = CAlsaClients::Wait(nPid);
    std::ifstream err(clients.File("arecord.err"));
    run.strErr.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

// arecord behind a slow pipe falls a whole buffer behind while blocked in snd_pcm_readi: it
// must see an overrun it recovers from, not a read error, and go on to record the whole
// duration asked for (its byte count).
TEST(Overrun, ArecordBehindASlowPipeRecordsItsWholeDuration)
{
    constexpr long SECONDS = 4;
    CAlsaClients clients;
    std::string strBytes;
    const CLIENT_RUN run = RecordThroughASlowPipe(clients,
                                                  {"arecord", "-D", "audcap:QUIET=1", "-c", "16", "-r", "48000", "-f",
                                                   "S16_LE", "-d", std::to_string(SECONDS), "-t", "raw", "-"},
                                                  strBytes);
    EXPECT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("overrun!!!"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.strErr.find("read error"), std::string::npos) << Describe(run);
    EXPECT_EQ(static_cast<long>(strBytes.size()), SECONDS * 48000 * 16 * 2) << Describe(run);
}

// The frames VERBOSE says an overrun dropped are the frames missing from the recording. The
// virtual card's tone of 175 Hz on channel 3 repeats every 1920 samples at 48 kHz, so where
// the recording jumps, the phase tells the frames skipped modulo 1920.
TEST(Overrun, TheFramesCountedAreTheFramesMissing)
{
    constexpr std::uint32_t RATE = 48000;
    constexpr std::uint32_t REPEAT = 1920;
    constexpr std::size_t WINDOW = 64;  // samples that tell a phase apart from every other
    static_assert(AUDCAP_VCARD_SIGNAL_FREQ(0, 3) * REPEAT % RATE == 0);
    std::vector<int> vecTone(REPEAT);
    for (std::uint32_t j = 0; j < REPEAT; ++j) {
        vecTone[j] = static_cast<int>(std::lround(
            AUDCAP_VCARD_AMPLITUDE_16 * std::sin(2 * std::numbers::pi * (AUDCAP_VCARD_SIGNAL_FREQ(0, 3) * j % RATE) / RATE)));
    }
    CAlsaClients clients;
    std::string strBytes;
    const CLIENT_RUN run = RecordThroughASlowPipe(clients,
                                                  {"arecord", "-q", "-D", "audcap:QUIET=1,VERBOSE=1,CHANNELS=3", "-c", "1",
                                                   "-r", std::to_string(RATE), "-f", "S16_LE", "-d", "3", "-t", "raw", "-"},
                                                  strBytes);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    std::vector<int> vecSamples(strBytes.size() / 2);
    for (std::size_t i = 0; i < vecSamples.size(); ++i) {
        vecSamples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(strBytes[2 * i]) |
                                                  static_cast<std::uint8_t>(strBytes[2 * i + 1]) << 8);
    }
    // The tone's phase of the card's frame that sample i is, given the phase of sample 0.
    const auto Matches = [&](std::size_t i, std::uint32_t dwBase) {
        return vecSamples[i] == vecTone[(dwBase + i) % REPEAT];
    };
    const auto PhaseAt = [&](std::size_t i) -> int {
        for (std::uint32_t dwBase = 0; dwBase < REPEAT; ++dwBase) {
            std::size_t k = i;
            while (k < i + WINDOW && Matches(k, dwBase)) {
                ++k;
            }
            if (k == i + WINDOW) {
                return static_cast<int>(dwBase);
            }
        }
        return -1;
    };
    std::vector<std::uint32_t> vecJumps;  // frames skipped at each jump, modulo the repeat
    int nBase = PhaseAt(0);
    ASSERT_GE(nBase, 0) << "the recording does not start with the tone";
    for (std::size_t i = 0; i + WINDOW <= vecSamples.size(); ++i) {
        if (!Matches(i, static_cast<std::uint32_t>(nBase))) {
            const int nNew = PhaseAt(i);
            ASSERT_GE(nNew, 0) << "sample " << i << " is not the tone";
            vecJumps.push_back(static_cast<std::uint32_t>(nNew - nBase + static_cast<int>(REPEAT)) % REPEAT);
            nBase = nNew;
        }
    }
    std::vector<std::uint32_t> vecCounted;
    const std::regex overrunLine("audcap: overrun: ([0-9]+) frames dropped\n");
    for (auto it = std::sregex_iterator(run.strErr.begin(), run.strErr.end(), overrunLine); it != std::sregex_iterator();
         ++it) {
        // A count that is a whole number of repeats leaves no trace in the tone.
        if (const std::uint64_t qwCount = Number(*it, 1); qwCount % REPEAT != 0) {
            vecCounted.push_back(static_cast<std::uint32_t>(qwCount % REPEAT));
        }
    }
    EXPECT_FALSE(vecJumps.empty()) << "no overrun: " << Describe(run);
    EXPECT_EQ(vecCounted, vecJumps) << Describe(run);
}

}  // namespace
