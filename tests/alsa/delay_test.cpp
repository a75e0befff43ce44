// The device's delay comes from the stream's clock model: a client that dates the next frame
// to read as now minus the delay, at any moment between blocks, finds every frame on the
// card's own time line (the virtual card's clock is the system's), to well within 1 ms.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "alsa_client.h"

namespace {

TEST(Delay, DatesTheNextFrameAtAnyMoment)
{
    const struct {
        const char* pszChannels;
        const char* pszRate;
    } cases[] = {{"16", "48000"}, {"2", "44100"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszChannels) + " channels at " + c.pszRate + " Hz");
        CAlsaClients clients;
        const CLIENT_RUN run = clients.Run({AUDCAP_DELAY_PROBE_PATH, "audcap:QUIET=1", c.pszChannels, c.pszRate, "2"});
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.strOut, match, std::regex("answers ([0-9]+) deviation_us ([0-9]+)")))
            << Describe(run);
        EXPECT_GE(std::stoi(match[1].str()), 100) << Describe(run);
        // A delay that moves one block at a time is off by up to a period (10 ms).
        EXPECT_LE(std::stoi(match[2].str()), 1000) << Describe(run);
    }
}

}  // namespace
