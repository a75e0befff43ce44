// The delivery object: the callback form and the kept record of the event method.
#include "capture/data_delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture_feed.h"

using namespace audcap_capture_test;

namespace {

FETCH_RESULT Result(const DRIVER_AUDIO_DATA& record, std::uint32_t dwFetchStatus)
{
    FETCH_RESULT result;
    std::memset(&result, 0, sizeof(result));
    result.Record = record;
    result.dwFetchStatus = dwFetchStatus;
    return result;
}

AUDIO_CAPTURE_INFO Info(void* pBuffer, std::uint32_t dwBytes, std::int64_t llTimeStamp, std::uint32_t dwStatus,
                        std::uint32_t dwBoard = 0, std::uint32_t dwChannel = 0, std::uint32_t dwMore = 0)
{
    AUDIO_CAPTURE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.pBuffer = pBuffer;
    info.dwBytes = dwBytes;
    info.llTimeStamp = llTimeStamp;
    info.dwStatus = dwStatus;
    info.dwBoard = dwBoard;
    info.dwChannel = dwChannel;
    info.dwMore = dwMore;
    return info;
}

std::uint8_t g_abAudio[64];

struct CHANNEL_CASE {
    std::uint32_t dwBoard;
    std::uint32_t dwChannel;
    std::uint32_t dwChannelId;
};

// The board is shifted, not masked; only the channel is cut to four bits.
const CHANNEL_CASE CHANNEL_CASES[] = {
    {0, 0, 0x00},          {1, 3, 0x13},           {3, 15, 0x3F},        {2, 0x13, 0x23},
    {16, 0, 0x100},        {17, 5, 0x115},         {0xFFF, 0xFF, 0xFFFF}, {0x0FFFFFFF, 1, 0xFFFFFFF1},
};

class DeliveryChannelTest : public ::testing::TestWithParam<CHANNEL_CASE> {};

// The callback form holds only buffer, size, time stamp and status: board, channel and more
// travel in the channel id alone, and every other byte is zero.
TEST_P(DeliveryChannelTest, CallbackFormCarriesBoardOnlyInChannelId)
{
    const CHANNEL_CASE& c = GetParam();
    CCaptureLog log;
    CDataDeliveryAud delivery;
    delivery.SetCapture(&CCaptureLog::LogCapture, &log);
    delivery.Deliver(Result(MakeAudio(c.dwBoard, c.dwChannel, 1, 48, g_abAudio, -7, 1), FETCH_STATUS_NORMAL),
                     CAPTURE_METHOD_CALLBACK);

    const std::vector<CAPTURE_CALL> calls = log.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.dwChannelId, calls[0].dwChannelId);
    const AUDIO_CAPTURE_INFO expected = Info(g_abAudio, 48, -7, CAPTURE_STATUS_NORMAL);
    EXPECT_EQ(0, std::memcmp(&expected, &calls[0].Info, sizeof(expected)));
    // The event method's record is not touched by a callback delivery.
    const AUDIO_CAPTURE_INFO zero = Info(nullptr, 0, 0, 0);
    EXPECT_EQ(0, std::memcmp(&zero, &delivery.GetKeptInfo(), sizeof(zero)));
}

INSTANTIATE_TEST_SUITE_P(Channels, DeliveryChannelTest, ::testing::ValuesIn(CHANNEL_CASES));

TEST(DataDeliveryTest, EventMethodKeepsEveryFieldAndCallsNothing)
{
    CCaptureLog log;
    CDataDeliveryAud delivery;
    delivery.SetCapture(&CCaptureLog::LogCapture, &log);
    DRIVER_AUDIO_DATA record = MakeAudio(17, 0x13, 2, 4000, g_abAudio, 0x01D9000000000001ll, 7);
    std::memset(record.dwReserved2, 0xA5, sizeof(record.dwReserved2));  // never copied
    delivery.Deliver(Result(record, FETCH_STATUS_NOTICE), CAPTURE_METHOD_EVENT);

    EXPECT_TRUE(log.Calls().empty());
    // Board and channel as the driver gave them, dwMore passed on unchanged.
    const AUDIO_CAPTURE_INFO expected = Info(g_abAudio, 4000, 0x01D9000000000001ll, CAPTURE_STATUS_NOTICE, 17, 0x13, 7);
    EXPECT_EQ(0, std::memcmp(&expected, &delivery.GetKeptInfo(), sizeof(expected)));
}

// A later delivery rebuilds the whole kept record; an empty fetch leaves it as it was.
TEST(DataDeliveryTest, KeptRecordIsRebuiltOnlyByEventDeliveries)
{
    CCaptureLog log;
    CDataDeliveryAud delivery;
    delivery.SetCapture(&CCaptureLog::LogCapture, &log);
    delivery.Deliver(Result(MakeAudio(1, 2, 1, 10, g_abAudio, 1, 1), FETCH_STATUS_NORMAL), CAPTURE_METHOD_EVENT);
    delivery.Deliver(Result(MakeAudio(3, 4, 0, 0, nullptr, 2, 0), FETCH_STATUS_RESTART_0), CAPTURE_METHOD_EVENT);
    const AUDIO_CAPTURE_INFO second = Info(nullptr, 0, 2, CAPTURE_STATUS_RESTARTED, 3, 4, 0);
    EXPECT_EQ(0, std::memcmp(&second, &delivery.GetKeptInfo(), sizeof(second)));

    delivery.Deliver(Result(MakeAudio(9, 9, 3, 99, g_abAudio, 3, 1), FETCH_STATUS_EMPTY), CAPTURE_METHOD_EVENT);
    delivery.Deliver(Result(MakeAudio(9, 9, 1, 99, g_abAudio, 3, 1), FETCH_STATUS_NORMAL), CAPTURE_METHOD_CALLBACK);
    EXPECT_EQ(0, std::memcmp(&second, &delivery.GetKeptInfo(), sizeof(second)));
    EXPECT_EQ(1u, log.Calls().size());  // only the callback delivery called it
    // The last fetch result is always copied, also an empty one.
    EXPECT_EQ(FETCH_STATUS_NORMAL, delivery.GetLastResult().dwFetchStatus);
}

TEST(DataDeliveryTest, NoCallbackDeliversNothing)
{
    CDataDeliveryAud delivery;
    delivery.Deliver(Result(MakeAudio(1, 1, 1, 8, g_abAudio), FETCH_STATUS_NORMAL), CAPTURE_METHOD_CALLBACK);
    const AUDIO_CAPTURE_INFO zero = Info(nullptr, 0, 0, 0);
    EXPECT_EQ(0, std::memcmp(&zero, &delivery.GetKeptInfo(), sizeof(zero)));

    // A callback set later is used, with the user value given with it.
    CCaptureLog log;
    delivery.SetCapture(&CCaptureLog::LogCapture, &log);
    delivery.Deliver(Result(MakeAudio(1, 1, 1, 8, g_abAudio), FETCH_STATUS_NORMAL), CAPTURE_METHOD_CALLBACK);
    EXPECT_EQ(1u, log.Calls().size());
}

}  // namespace
