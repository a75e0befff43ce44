// The exported functions given hostile arguments: null streams and buffers, records of the wrong
// size, and refusal texts cut to the caller's buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "stream_fixture.h"

namespace stream_test {
namespace {

// Calls the stream functions with arguments they must refuse, and checks the result code together
// with what the call left in its outputs. Tests without an open stream call the exported functions
// directly. The others open m_Stream first, so that a refusal can only come from the argument
// under test.
class StreamApiTest : public StreamTest {
protected:
    // GoogleTest builds a new fixture for each test, so the card is constructed before SetUp and
    // destroyed after TearDown, ahead of the StreamTest base.
    CScriptedCard m_Card;
};

TEST_F(StreamApiTest, ANullStreamIsRefusedEverywhere)
{
    std::uint8_t abyFrames[8];
    // Neither 0 nor the one frame asked for, so the 0 expected below must have been written by the
    // refusing call.
    std::uint32_t dwRead = 99;
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamRead(nullptr, abyFrames, 1, 0, &dwRead));
    EXPECT_EQ(0u, dwRead);
    void* const apChannels[] = {abyFrames};
    // Set again because the call before left 0, which would satisfy the next check by itself.
    dwRead = 99;
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamReadChannels(nullptr, apChannels, 1, 0, &dwRead));
    EXPECT_EQ(0u, dwRead);
    EXPECT_EQ(0u, AudcapStreamAvailable(nullptr));
    EXPECT_EQ(-1, AudcapStreamDescriptor(nullptr));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamDiscard(nullptr));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamStop(nullptr));
    AUDCAP_STREAM_INFO info{};
    // The size is right here and in the records below, which leaves the null stream as the only
    // reason to refuse.
    info.dwSize = sizeof(info);
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamGetInfo(nullptr, &info));
    AUDCAP_STREAM_STATUS status{};
    status.dwSize = sizeof(status);
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamGetStatus(nullptr, &status));
    AUDCAP_STREAM_READ_INFO readInfo{};
    readInfo.dwSize = sizeof(readInfo);
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamReadTimed(nullptr, abyFrames, 1, 0, &dwRead, &readInfo));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamReadChannelsTimed(nullptr, apChannels, 1, 0, &dwRead, &readInfo));
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamGetClock(nullptr, &clock));
    std::int64_t llNs = 0;
    std::uint64_t qwFrame = 0;
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamFrameTime(nullptr, 0, &llNs, &llNs));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamFrameAt(nullptr, 0, &qwFrame));
    // There is no result to compare: returning at all is the check.
    AudcapStreamClose(nullptr);

    const std::vector<AUDCAP_STREAM_CHANNEL> channels = {{0, 0}};
    const AUDCAP_STREAM_CONFIG config = Config(channels);
    char szError[64] = {};
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamOpen(&config, nullptr, szError, sizeof(szError)));
    // The result code is shared by many refusals; the text proves which argument was refused.
    EXPECT_STREQ("null stream pointer (ppStream)", szError);
}

TEST_F(StreamApiTest, BuffersAndRecordsOfAnOpenStreamAreChecked)
{
    const std::vector<AUDCAP_STREAM_CHANNEL> channels = {{0, 0}};
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(channels)));
    std::uint32_t dwRead = 99;
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.Read(nullptr, 1, 0, &dwRead));
    EXPECT_EQ(0u, dwRead);
    // With zero frames the null buffer is accepted. The timeout is the largest 32-bit value, so a
    // call that waited would show as a stuck test.
    EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(nullptr, 0, 0xFFFFFFFFu, &dwRead)) << "nothing asked, nothing waited for";
    EXPECT_EQ(0u, dwRead);

    // Being shorter is not in itself a reason to refuse, as AUDCAP_STREAM_INFO_SIZE_V1 is
    // accepted; these sizes must match no known layout.
    for (std::uint32_t dwSize : {0u, static_cast<std::uint32_t>(sizeof(AUDCAP_STREAM_INFO)) - 8,
                                 static_cast<std::uint32_t>(sizeof(AUDCAP_STREAM_INFO)) + 4}) {
        AUDCAP_STREAM_INFO info{};
        info.dwSize = dwSize;
        EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.GetInfo(&info)) << dwSize;
        // The record started zeroed, so a channel count here would mean that a refused call had
        // filled it.
        EXPECT_EQ(0u, info.dwChannelCount);
    }
    for (std::uint32_t dwSize : {0u, static_cast<std::uint32_t>(sizeof(AUDCAP_STREAM_STATUS)) - 8}) {
        AUDCAP_STREAM_STATUS status{};
        status.dwSize = dwSize;
        EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.GetStatus(&status)) << dwSize;
        EXPECT_EQ(0u, status.dwState);
    }
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.GetInfo(nullptr));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.GetStatus(nullptr));

    std::uint8_t abyFrames[8];
    void* const apChannels[] = {abyFrames};
    for (std::uint32_t dwSize : {0u, static_cast<std::uint32_t>(sizeof(AUDCAP_STREAM_READ_INFO)) - 8}) {
        AUDCAP_STREAM_READ_INFO readInfo{};
        readInfo.dwSize = dwSize;
        EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.ReadTimed(abyFrames, 1, 0, &dwRead, &readInfo)) << dwSize;
        EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.ReadChannelsTimed(apChannels, 1, 0, &dwRead, &readInfo)) << dwSize;
        // Checked once for both reads, since they share the record.
        EXPECT_EQ(0u, readInfo.dwFlags);
    }
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock) - 8;
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.GetClock(&clock));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.GetClock(nullptr));
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.FrameAt(0, nullptr));
    std::int64_t llNs = 0;
    // The arguments are valid, so the answer is a timeout and not a refusal.
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.FrameTime(0, &llNs)) << "no stamp yet";
}

TEST_F(StreamApiTest, AReadOfTheChannelsApartNeedsABufferForEveryListedChannel)
{
    const std::vector<AUDCAP_STREAM_CHANNEL> channels = {{0, 0}, {0, 1}};
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(channels)));
    std::uint32_t dwRead = 99;
    std::uint8_t abySamples[2][4];
    // One usable buffer is not enough: a null entry for any listed channel refuses the whole read.
    void* const apNoSecond[] = {abySamples[0], nullptr};
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.ReadChannels(nullptr, 1, 0, &dwRead));
    EXPECT_EQ(0u, dwRead);
    EXPECT_EQ(AUDCAP_STREAM_INVALID, m_Stream.ReadChannels(apNoSecond, 1, 0, &dwRead));
    EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.ReadChannels(nullptr, 0, 0xFFFFFFFFu, &dwRead)) << "nothing asked";
    void* const apBoth[] = {abySamples[0], abySamples[1]};
    // The same request with both buffers passes the checks and only finds no data, which ties the
    // refusals above to the pointers.
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.ReadChannels(apBoth, 1, 0, &dwRead));
    EXPECT_EQ(0u, dwRead);
}

TEST_F(StreamApiTest, TheRefusalTextIsCutToTheCallersBuffer)
{
    struct CASE {
        std::uint32_t dwSize;
        // Null stands for the full, uncut text.
        const char* pszText;  // what the buffer holds after the refusal
    };
    // Listing the same channel twice is what provokes the refusal.
    const std::vector<AUDCAP_STREAM_CHANNEL> channels = {{0, 0}, {0, 0}};
    const AUDCAP_STREAM_CONFIG config = Config(channels);
    // The size counts the terminator: 8 leaves room for the 7 characters of "board 0", 1 for an
    // empty string, and 0 allows no write at all.
    for (const CASE c : {CASE{0, "untouched"}, CASE{1, ""}, CASE{8, "board 0"}, CASE{200, nullptr}}) {
        SCOPED_TRACE(c.dwSize);
        // The array stays at 200 bytes in each case; only the size passed to the call changes.
        char szError[200];
        std::strcpy(szError, "untouched");
        AUDCAP_STREAM* pStream = nullptr;
        EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamOpen(&config, &pStream, szError, c.dwSize));
        EXPECT_STREQ(c.pszText != nullptr ? c.pszText : "board 0 channel 0 is listed twice (entries 0 and 1)", szError);
    }
    AUDCAP_STREAM* pStream = nullptr;
    // A null buffer is accepted even with a nonzero size, and the refusal keeps its code.
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamOpen(&config, &pStream, nullptr, 100)) << "no text wanted";
}

}  // namespace
}  // namespace stream_test
