// The device in every state: opened and closed, prepared, running, dropped, restarted, set up
// again, after an overrun. The card runs exactly while a stream is open, and each stream the
// device opens is closed again, whatever the state the client left it in.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "alsa_client.h"

namespace {

std::size_t Count(const std::string& strText, const std::regex& pattern)
{
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(strText.begin(), strText.end(), pattern), std::sregex_iterator()));
}

TEST(DeviceStates, EveryStreamOpenedIsClosed)
{
    CAlsaClients clients;
    const CLIENT_RUN run = clients.Run({AUDCAP_STATE_WALK_PATH, "audcap:QUIET=1,VERBOSE=1,CHANNELS=\"0,5\"", "2"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_EQ(run.strOut, "walked\n");
    // Prepared (8 kHz), running (16 kHz), two runs at 48 kHz around a drop, 8 and 44.1 kHz
    // around hw_free, and the overrun.
    const std::size_t nOpened = Count(run.strErr, std::regex("audcap: capturing 2 channels at [0-9]+ Hz"));
    EXPECT_EQ(nOpened, 7u) << Describe(run);
    EXPECT_EQ(Count(run.strErr, std::regex("audcap: stream closed: ")), nOpened) << Describe(run);
    EXPECT_EQ(Count(run.strErr, std::regex("at 44100 Hz, 16 bits: interval 10 ms, 4 periods of 441 frames")), 1u)
        << Describe(run);
}

}  // namespace
