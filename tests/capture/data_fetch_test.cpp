// The fetch object against the scripted driver: classification of the driver's states, the
// channel restart requests, and what each state becomes once delivered.
#include "capture/data_fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "capture/data_delivery.h"
#include "capture_feed.h"
#include "platform/device_io.h"
#include "platform/handles.h"

using namespace audcap_test;
using namespace audcap_capture_test;

namespace {

std::vector<std::uint8_t> EnableBlock(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwEnable)
{
    const AUD3_CAPTURE_ENABLE block = {dwBoard, dwChannel, dwEnable};
    return Bytes(&block, sizeof(block));
}

class DataFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hDevice = PlatOpenDevice(AUD_DEVICE_NAME);
        ASSERT_NE(PLAT_INVALID_HANDLE, m_hDevice);
    }
    void TearDown() override { PlatCloseHandle(m_hDevice); }

    // The GET_DATA request must carry a zeroed 56-byte record both ways.
    void ExpectGetData(const REQUEST& request)
    {
        EXPECT_EQ(AUD_IOCTL(AUD_CMD_GET_DATA), request.dwCode);
        EXPECT_EQ(56u, request.dwInSize);
        EXPECT_EQ(std::vector<std::uint8_t>(56, 0), request.In);
        EXPECT_FALSE(request.bOutNull);
        EXPECT_EQ(56u, request.dwOutSize);
    }
    // A restart disables, then enables the channel.
    void ScriptRestart()
    {
        m_pDriver->Script(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), ANSWER{});
        m_pDriver->Script(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), ANSWER{});
    }
    void ExpectRestart(const std::vector<REQUEST>& requests, std::size_t nFirst, std::uint32_t dwBoard,
                       std::uint32_t dwChannel)
    {
        ASSERT_EQ(nFirst + 2, requests.size());
        for (std::uint32_t i = 0; i < 2; ++i) {
            const REQUEST& request = requests[nFirst + i];
            EXPECT_EQ(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), request.dwCode);
            EXPECT_EQ(EnableBlock(dwBoard, dwChannel, i), request.In) << "request " << i;
            EXPECT_TRUE(request.bOutNull);
            EXPECT_EQ(0u, request.dwOutSize);
        }
    }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
    CRecordFeed m_Feed{*m_pDriver, false};
    PLAT_HANDLE m_hDevice = PLAT_INVALID_HANDLE;
};

struct STATE_CASE {
    std::uint32_t dwState;
    std::uint32_t dwFetchStatus;
    bool bRestart;
    std::optional<std::uint32_t> dwDelivered;  // the application's status, or none
};

const STATE_CASE STATE_CASES[] = {
    {1, FETCH_STATUS_NORMAL, false, CAPTURE_STATUS_NORMAL},
    {2, FETCH_STATUS_NOTICE, false, CAPTURE_STATUS_NOTICE},
    {0, FETCH_STATUS_RESTART_0, true, CAPTURE_STATUS_RESTARTED},
    {4, FETCH_STATUS_RESTART_4, true, CAPTURE_STATUS_RESTARTED},
    {3, FETCH_STATUS_EMPTY, false, std::nullopt},
    {5, FETCH_STATUS_EMPTY, false, std::nullopt},
    {0xFFFFFFFFu, FETCH_STATUS_EMPTY, false, std::nullopt},
};

class DataFetchStateTest : public DataFetchTest, public ::testing::WithParamInterface<STATE_CASE> {};

TEST_P(DataFetchStateTest, ClassifiesRestartsAndDelivers)
{
    const STATE_CASE& c = GetParam();
    static std::uint8_t abAudio[16];
    const DRIVER_AUDIO_DATA sent = MakeAudio(3, 9, c.dwState, 16, abAudio, 0x0123456789ABCDEFll, 1);
    m_Feed.Push(sent);
    if (c.bRestart) {
        ScriptRestart();
    }

    CDataFetchAud fetch;
    EXPECT_EQ(c.dwFetchStatus, fetch.FetchRecord(m_hDevice));
    EXPECT_EQ(c.dwFetchStatus, fetch.GetResult().dwFetchStatus);
    EXPECT_EQ(0, std::memcmp(&sent, &fetch.GetResult().Record, sizeof(sent)));

    const std::vector<REQUEST> requests = m_pDriver->Requests();
    ASSERT_FALSE(requests.empty());
    ExpectGetData(requests[0]);
    if (c.bRestart) {
        ExpectRestart(requests, 1, 3, 9);
    } else {
        EXPECT_EQ(1u, requests.size());
    }

    // Delivered in both methods: the callback form and the kept record agree on the status.
    CCaptureLog log;
    CDataDeliveryAud delivery;
    delivery.SetCapture(&CCaptureLog::LogCapture, &log);
    delivery.Deliver(fetch.GetResult(), CAPTURE_METHOD_CALLBACK);
    delivery.Deliver(fetch.GetResult(), CAPTURE_METHOD_EVENT);
    const std::vector<CAPTURE_CALL> calls = log.Calls();
    if (c.dwDelivered) {
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(*c.dwDelivered, calls[0].Info.dwStatus);
        EXPECT_EQ(*c.dwDelivered, delivery.GetKeptInfo().dwStatus);
        EXPECT_EQ(abAudio, delivery.GetKeptInfo().pBuffer);
    } else {
        EXPECT_TRUE(calls.empty());
        AUDIO_CAPTURE_INFO zero;
        std::memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(0, std::memcmp(&zero, &delivery.GetKeptInfo(), sizeof(zero)));
    }
}

INSTANTIATE_TEST_SUITE_P(States, DataFetchStateTest, ::testing::ValuesIn(STATE_CASES));

// A driver that accepts GET_DATA but writes nothing leaves the zeroed record: state 0, so
// channel 0 of board 0 is restarted and an empty record goes out as restarted.
TEST_F(DataFetchTest, SilentDriverRestartsBoardZeroChannelZero)
{
    m_pDriver->SetHandler(AUD_IOCTL(AUD_CMD_GET_DATA), [](const REQUEST&, void*, std::uint32_t* pdwReturned) {
        *pdwReturned = 0;
        return true;
    });
    ScriptRestart();
    CDataFetchAud fetch;
    EXPECT_EQ(FETCH_STATUS_RESTART_0, fetch.FetchRecord(m_hDevice));
    ExpectRestart(m_pDriver->Requests(), 1, 0, 0);

    CCaptureLog log;
    CDataDeliveryAud delivery;
    delivery.SetCapture(&CCaptureLog::LogCapture, &log);
    delivery.Deliver(fetch.GetResult(), CAPTURE_METHOD_CALLBACK);
    const std::vector<CAPTURE_CALL> calls = log.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0u, calls[0].dwChannelId);
    EXPECT_EQ(CAPTURE_STATUS_RESTARTED, calls[0].Info.dwStatus);
    EXPECT_EQ(nullptr, calls[0].Info.pBuffer);
    EXPECT_EQ(0u, calls[0].Info.dwBytes);
}

// A refused request is an empty fetch whatever the driver left in the buffer: a stale dwMore
// must not keep a drain loop going.
TEST_F(DataFetchTest, RefusedRequestIsEmptyAndZeroed)
{
    m_pDriver->SetHandler(AUD_IOCTL(AUD_CMD_GET_DATA), [](const REQUEST&, void* pOut, std::uint32_t* pdwReturned) {
        const DRIVER_AUDIO_DATA garbage = MakeAudio(1, 2, 1, 100, nullptr, 5, 1);
        std::memcpy(pOut, &garbage, sizeof(garbage));
        *pdwReturned = sizeof(garbage);
        return false;
    });
    CDataFetchAud fetch;
    EXPECT_EQ(FETCH_STATUS_EMPTY, fetch.FetchRecord(m_hDevice));
    const DRIVER_AUDIO_DATA zero = MakeAudio(0, 0, 0);
    EXPECT_EQ(0, std::memcmp(&zero, &fetch.GetResult().Record, sizeof(zero)));
    EXPECT_EQ(1u, m_pDriver->Requests().size());  // no restart of a refused record
}

TEST_F(DataFetchTest, ClosedDeviceIsEmptyFetch)
{
    CDataFetchAud fetch;
    EXPECT_EQ(FETCH_STATUS_EMPTY, fetch.FetchRecord(PLAT_INVALID_HANDLE));
    EXPECT_EQ(FETCH_STATUS_EMPTY, fetch.FetchRecord(PLAT_NULL_HANDLE));
    EXPECT_TRUE(m_pDriver->Requests().empty());
}

// Restart results are ignored: a refusing driver still gets both requests, and the record is
// still delivered.
TEST_F(DataFetchTest, RestartIgnoresRefusals)
{
    m_pDriver->SetDefault(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE), ANSWER{false, {}, std::nullopt});
    m_Feed.Push(MakeAudio(16, 31, 4, 8));
    CDataFetchAud fetch;
    EXPECT_EQ(FETCH_STATUS_RESTART_4, fetch.FetchRecord(m_hDevice));
    ExpectRestart(m_pDriver->Requests(), 1, 16, 31);  // the record's own numbers, unmasked
}

}  // namespace
