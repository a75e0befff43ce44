// The device's channel maps: one for each channel count a client may take, every channel its
// own without a speaker position, current once set up, and taken back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "alsa_client.h"

namespace {

// "UNKNOWN UNKNOWN ..." for n channels, as alsa-lib prints a map.
std::string Unpositioned(unsigned int nChannels)
{
    std::string strMap;
    for (unsigned int i = 0; i < nChannels; ++i) {
        strMap += i == 0 ? "UNKNOWN" : " UNKNOWN";
    }
    return strMap;
}

TEST(ChannelMaps, OnePerChannelCountWithoutPositions)
{
    const struct {
        const char* pszDevice;
        unsigned int nFirst;  // the channel counts offered
        unsigned int nLast;
        unsigned int nSetUp;  // the count the client takes
    } cases[] = {
        {"audcap:QUIET=1", 1, 16, 16},
        {"audcap:QUIET=1,CHANNELS=\"3,9,1\"", 1, 3, 2},
        {"audcap:QUIET=1,CHANNELS=0-3,EXACT=1", 4, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszDevice);
        CAlsaClients clients;
        const CLIENT_RUN run = clients.Run({AUDCAP_CHMAP_QUERY_PATH, c.pszDevice, std::to_string(c.nSetUp)});
        ASSERT_EQ(run.nExit, 0) << Describe(run);
        std::string strExpected;
        for (unsigned int n = c.nFirst; n <= c.nLast; ++n) {
            strExpected += "FIXED " + std::to_string(n) + ": " + Unpositioned(n) + "\n";
        }
        strExpected += "current " + std::to_string(c.nSetUp) + ": " + Unpositioned(c.nSetUp) + "\n";
        strExpected += "set current: 0\nset positioned: refused\n";
        EXPECT_EQ(run.strOut, strExpected) << Describe(run);
    }
}

}  // namespace
