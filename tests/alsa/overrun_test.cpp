// A client that falls behind: the device reports the overrun once as -EPIPE (and through
// poll), says with VERBOSE how many frames were dropped, and goes on after snd_pcm_prepare,
// also for a non-blocking client waiting with poll, and for arecord blocked in its read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "alsa_client.h"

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

// arecord writing into a pipe that nobody reads for two seconds falls a whole buffer behind
// while blocked in snd_pcm_readi: it must see an overrun it recovers from, not a read error,
// and go on to record the whole duration asked for (its byte count).
TEST(Overrun, ArecordBehindASlowPipeRecordsItsWholeDuration)
{
    constexpr long SECONDS = 4;
    CAlsaClients clients;
    int nPipe = -1;
    const int nPid = clients.Start({"arecord", "-D", "audcap:QUIET=1", "-c", "16", "-r", "48000", "-f", "S16_LE", "-d",
                                    std::to_string(SECONDS), "-t", "raw", "-"},
                                   &nPipe, "arecord");
    ASSERT_GT(nPid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the slow reader; no figure is measured
    long lBytes = 0;
    char achBuffer[65536];
    for (ssize_t n; (n = read(nPipe, achBuffer, sizeof(achBuffer))) != 0;) {
        if (n > 0) {
            lBytes += n;
        }
    }
    close(nPipe);
    CLIENT_RUN run = CAlsaClients::Wait(nPid);
    std::ifstream err(clients.File("arecord.err"));
    run.strErr.assign(std::istreambuf_iterator<char>(err), {});
    EXPECT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("overrun!!!"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.strErr.find("read error"), std::string::npos) << Describe(run);
    EXPECT_EQ(lBytes, SECONDS * 48000 * 16 * 2) << Describe(run);
}

}  // namespace
