// A client that falls behind: the device reports the overrun once as -EPIPE (and through
// poll), says with VERBOSE how many frames were dropped, and goes on after snd_pcm_prepare,
// also for a non-blocking client waiting with poll.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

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

}  // namespace
