// The stream against the virtual card: the card's own refusals, every block exactly once in
// sequence-stamp mode in both methods, capture times, and close in every state without leaks.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_fixture.h"

namespace stream_test {
namespace {

// Gives its tests a virtual card that lives as long as the fixture object. The card is a member of
// this class, so it is constructed after the StreamTest part and destroyed before it.
class VirtualCardStreamTest : public StreamTest {
protected:
    // Static, so the initializer of m_Card can call it while the fixture is still being
    // constructed.
    static audcap::VirtualCardConfig CardConfig()
    {
        audcap::VirtualCardConfig config;
        // Four boards of 16 channels make up the 64 channels that AllChannels lists.
        config.dwBoardCount = 4;
        config.bSequenceStamps = true;
        return config;
    }

    // Waits (without limit) until the descriptor is readable.
    void WaitReadable() const
    {
        // A hang-up or error on the descriptor also makes poll return 1. A failed ASSERT here
        // leaves only this helper, and the calling test goes on.
        pollfd entry{m_Stream.Descriptor(), POLLIN, 0};
        ASSERT_EQ(1, poll(&entry, 1, -1));
    }

    // The upper bits of the id pick the board and the low four the channel, so id 37 becomes board
    // 2, channel 5. Board 0 comes first, which matters to callers that keep only the front of the
    // list.
    std::vector<AUDCAP_STREAM_CHANNEL> AllChannels() const
    {
        std::vector<AUDCAP_STREAM_CHANNEL> channels;
        for (std::uint32_t dwId = 0; dwId < 64; ++dwId) {
            channels.push_back({dwId >> 4, dwId & 15});
        }
        return channels;
    }

    CVirtualCardScope m_Card{CardConfig()};
};

TEST_F(VirtualCardStreamTest, TheCardsRefusalIsReportedWithItsRecordAndTheCardIsLeftEndedUp)
{
    struct CASE {
        std::uint32_t dwFreq;
        std::uint32_t dwIntervalMs;
        const char* pszStart;  // of the text
    };
    for (const CASE c : {CASE{12345, 10, "Aud3SetSampleFreq(0, 3, 12345) failed: "},
                         CASE{8000, 5, "Aud3SetCallbackInterval(5) failed: "}}) {
        SCOPED_TRACE(c.pszStart);
        std::string strError;
        EXPECT_EQ(AUDCAP_STREAM_FAILED, m_Stream.Open(Config({{0, 3}}, c.dwFreq, 16, c.dwIntervalMs), &strError));
        // Then the card's record: its code, its function, its message naming the value.
        EXPECT_EQ(0u, strError.find(std::string(c.pszStart) + "0x44010600 [AUD_CMD_SET_PROPERTY] ")) << strError;
        EXPECT_NE(std::string::npos, strError.find(std::to_string(c.dwFreq == 12345 ? 12345 : 5))) << strError;
        std::uint32_t dwState = 99;
        EXPECT_NE(0, Aud3GetSystemState(&dwState));
        EXPECT_EQ(audcap::VCARD_STATE_NONE, dwState);
        Reset();
    }
}

TEST_F(VirtualCardStreamTest, AnApplicationsOwnSetUpIsLeftAsItWas)
{
    for (const bool bRun : {false, true}) {
        SCOPED_TRACE(bRun);
        ASSERT_NE(0, Aud3Setup());
        // The short circuit calls Aud3Run only in the second pass; the first leaves the card
        // merely set up.
        ASSERT_TRUE(!bRun || Aud3Run() != 0);
        std::string strError;
        EXPECT_EQ(AUDCAP_STREAM_BUSY, m_Stream.Open(Config({{0, 0}}), &strError));
        EXPECT_EQ("the card is set up already in this process; a stream sets it up itself", strError);
        std::uint32_t dwState = 99;
        EXPECT_NE(0, Aud3GetSystemState(&dwState));
        EXPECT_EQ(bRun ? audcap::VCARD_STATE_RUN : audcap::VCARD_STATE_SETUP, dwState);
        Reset();
    }
}

// Every block once, in its period: sequence stamps tell a lost block (a gap) or a block twice.
struct EXACT_CASE {
    // Becomes the test's name suffix, so it must be unique and hold only characters GoogleTest
    // accepts in names.
    const char* pszWhat;
    std::uint32_t dwChannels;  // the first of all channels, in order
    std::uint32_t dwBits;
    std::uint32_t dwMethod;
};

class VirtualCardExactTest : public VirtualCardStreamTest, public ::testing::WithParamInterface<EXACT_CASE> {};

// Reads one period for each generated interval, then stops and drains the rest, so that the frames
// read can be balanced against the frames captured. Gap counts rule out lost or repeated blocks on
// each channel.
TEST_P(VirtualCardExactTest, EveryBlockArrivesOnceInItsPeriod)
{
    const EXACT_CASE& c = GetParam();
    std::vector<AUDCAP_STREAM_CHANNEL> channels = AllChannels();
    channels.resize(c.dwChannels);
    std::string strError;
    // A long interval: the card's own clock adds few intervals to the generated ones.
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(channels, 8000, c.dwBits, 1000, c.dwMethod,
                                                     AUDCAP_STREAM_STAMPS_SEQUENCE),
                                              &strError))
        << strError;
    // 8000 Hz over an interval of 1000 ms gives 8000 frames; changing either argument of Open
    // changes this too.
    constexpr std::uint32_t PERIOD = 8000;
    // Four channels at 8 bits take 4 bytes a frame, 64 channels at 16 bits take 128.
    const std::uint32_t dwFrameBytes = c.dwChannels * c.dwBits / 8;
    constexpr int INTERVALS = 12;
    for (int n = 0; n < INTERVALS; ++n) {
        ASSERT_TRUE(CVirtualCardScope::Generate());
        ReadFrames(PERIOD, dwFrameBytes);
    }
    AUDCAP_STREAM_STATUS status = StatusOf(m_Stream);
    // A lower bound of 96000 frames, not an exact count, because the card's own clock may add
    // intervals.
    EXPECT_GE(status.qwFramesCaptured, INTERVALS * PERIOD);
    EXPECT_EQ(0u, status.qwFramesDropped);
    for (std::uint32_t i = 0; i < c.dwChannels; ++i) {
        ASSERT_EQ(0u, status.aqwGaps[i]) << "channel " << i;
    }
    EXPECT_EQ(0u, CVirtualCardScope::Stats().second) << "the card dropped nothing";

    // Stopping comes before the final count, so that the total no longer grows while the remainder
    // is read.
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
    std::vector<std::uint8_t> frames(static_cast<std::size_t>(PERIOD) * dwFrameBytes);
    std::uint32_t dwRead = 0;
    // Starts at the 96000 frames the loop above has already read; the drain adds whatever was
    // left.
    std::uint64_t qwRead = INTERVALS * PERIOD;
    std::int32_t nResult = AUDCAP_STREAM_OK;
    while ((nResult = m_Stream.Read(frames.data(), PERIOD, 0, &dwRead)) == AUDCAP_STREAM_OK) {
        qwRead += dwRead;
    }
    EXPECT_EQ(AUDCAP_STREAM_STOPPED, nResult);
    // Fetched again because intervals may have been captured since the first snapshot.
    status = StatusOf(m_Stream);
    EXPECT_EQ(status.qwFramesCaptured, qwRead);
    EXPECT_EQ(qwRead, status.qwFramesRead);
}

INSTANTIATE_TEST_SUITE_P(Stream, VirtualCardExactTest,
                         ::testing::Values(EXACT_CASE{"FourCallback", 4, 8, CAPTURE_METHOD_CALLBACK},
                                           EXACT_CASE{"FourEvent", 4, 16, CAPTURE_METHOD_EVENT},
                                           EXACT_CASE{"AllCallback", 64, 16, CAPTURE_METHOD_CALLBACK},
                                           EXACT_CASE{"AllEvent", 64, 8, CAPTURE_METHOD_EVENT}),
                         [](const auto& info) { return std::string(info.param.pszWhat); });

TEST(VirtualCardTimeTest, TheNextFrameCarriesTheCardsCaptureTime)
{
    CVirtualCardScope card;
    audcap::CStream stream;
    const auto Now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t llBefore = Now();
    ASSERT_EQ(AUDCAP_STREAM_OK, stream.Open(Config({{0, 0}, {0, 1}}, 8000, 16, 1000)));
    ASSERT_TRUE(CVirtualCardScope::Generate());
    pollfd entry{stream.Descriptor(), POLLIN, 0};
    ASSERT_EQ(1, poll(&entry, 1, -1));
    // The block generated at once ends now: its first frame was captured one interval before.
    const std::int64_t llEnd = StatusOf(stream).llNextFrameTimeNs + 1000000000;
    EXPECT_GE(llEnd, llBefore - 1000000);  // the card's clock has 100 ns steps
    EXPECT_LE(llEnd, Now());
}

class VirtualCardCloseTest : public VirtualCardStreamTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(VirtualCardCloseTest, CloseInEveryStateGivesEverythingBack)
{
    // Both baselines are taken before the first Open and checked after each pass, so a leak shows
    // up under the state that caused it.
    const std::uint32_t dwHandles = PlatLiveHandleCount();
    const int nDescriptors = OpenDescriptors();
    // The order matters: states from STOPPED on call Stop, and all but JUST_OPEN have a block
    // generated first. STATES is only the loop's end.
    enum { JUST_OPEN, FRAMES_WAITING, STOPPED, STOPPED_AND_READ, STATES };
    for (int nState = JUST_OPEN; nState < STATES; ++nState) {
        SCOPED_TRACE(nState);
        std::string strError;
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config({{0, 0}, {2, 9}}, 8000, 8, 1000, GetParam()), &strError))
            << strError;
        if (nState != JUST_OPEN) {
            ASSERT_TRUE(CVirtualCardScope::Generate());
            WaitReadable();
        }
        if (nState >= STOPPED) {
            ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
        }
        if (nState == STOPPED_AND_READ) {
            // Room for 8000 frames of two channels at one byte each, 16000 bytes.
            std::vector<std::uint8_t> frames(8000 * 2);
            std::uint32_t dwRead = 0;
            while (m_Stream.Read(frames.data(), 8000, 0, &dwRead) == AUDCAP_STREAM_OK) {
            }
        }
        m_Stream.Close();
        std::uint32_t dwState = 99;
        EXPECT_NE(0, Aud3GetSystemState(&dwState));
        EXPECT_EQ(audcap::VCARD_STATE_NONE, dwState);
        Reset();
        EXPECT_EQ(dwHandles, PlatLiveHandleCount());
        EXPECT_EQ(nDescriptors, OpenDescriptors());
    }
    // Closing a null handle only has to return; no result is checked.
    AudcapStreamClose(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Stream, VirtualCardCloseTest, ::testing::Values(CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT),
                         [](const auto& info) { return info.param == CAPTURE_METHOD_EVENT ? "Event" : "Callback"; });

}  // namespace
}  // namespace stream_test
