// Exactly once, in order: the virtual card stamps each record with its channel's sequence
// number; over 64 channels, by callback and by the event method, every record generated is
// delivered once, in its channel's order, or counted by the card as dropped (128 waiting).
// AUDCAP_EXACTLY_ONCE_RECORDS sets the number of records (CI default small; 1000000 by hand).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/handles.h"
#include "support/generous_bound.h"

namespace {

constexpr std::uint64_t DEFAULT_RECORDS = 50000;
constexpr std::uint32_t BOARDS = AUD_BOARDS_MAX;
constexpr std::uint32_t CHANNELS = BOARDS * AUD_CHANNELS_PER_BOARD;

std::uint64_t RecordsToRun()
{
    const char* pszRecords = std::getenv("AUDCAP_EXACTLY_ONCE_RECORDS");
    if (pszRecords != nullptr && *pszRecords != '\0') {
        const unsigned long long qwValue = std::strtoull(pszRecords, nullptr, 10);
        if (qwValue != 0) {
            return qwValue;
        }
    }
    return DEFAULT_RECORDS;
}

// Checks each channel's sequence: the next number expected, gaps (skipped numbers, which
// only drops may explain), and numbers that came again or out of order.
class CSequenceCheck {
public:
    void Record(std::uint32_t dwChannelId, std::int64_t llStamp)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (dwChannelId >= CHANNELS || llStamp < 0) {
            ++m_nForeign;
        } else {
            const auto qwStamp = static_cast<std::uint64_t>(llStamp);
            std::uint64_t& qwNext = m_aqwNext[dwChannelId];
            if (qwStamp < qwNext) {
                ++m_nRepeated;  // twice, or out of order
            } else {
                m_nGaps += qwStamp - qwNext;
                qwNext = qwStamp + 1;
            }
        }
        ++m_nDelivered;
        m_Changed.notify_all();
    }

    // Waits up to a short while for the next delivery; true when the count reached nCount.
    bool WaitDelivered(std::uint64_t nCount, std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, wait, [&] { return m_nDelivered >= nCount; });
    }

    std::uint64_t Delivered() const { std::lock_guard<std::mutex> lock(m_Mutex); return m_nDelivered; }
    std::uint64_t Gaps() const { std::lock_guard<std::mutex> lock(m_Mutex); return m_nGaps; }
    std::uint64_t Repeated() const { std::lock_guard<std::mutex> lock(m_Mutex); return m_nRepeated; }
    std::uint64_t Foreign() const { std::lock_guard<std::mutex> lock(m_Mutex); return m_nForeign; }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::uint64_t m_aqwNext[CHANNELS] = {};
    std::uint64_t m_nDelivered = 0;
    std::uint64_t m_nGaps = 0;
    std::uint64_t m_nRepeated = 0;
    std::uint64_t m_nForeign = 0;
};

CSequenceCheck* g_pCheck = nullptr;

int32_t AUDCAP_STDCALL OnCapture(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void*)
{
    g_pCheck->Record(dwChannelId, pInfo->llTimeStamp);
    return 1;
}

struct STATS {
    std::uint32_t dwGenerated;
    std::uint32_t dwDropped;
    std::uint32_t dwDiscarded;
};

bool Direct(std::uint32_t dwOp, STATS* pStats = nullptr)
{
    audcap::VCARD_DIRECT_BLOCK block = {dwOp, {0, 0, 0}, 0};
    const bool bResult = Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), &block, sizeof(block), nullptr) != 0;
    if (pStats != nullptr) {
        *pStats = {block.dwArg[0], block.dwArg[1], block.dwArg[2]};
    }
    return bResult;
}

class ExactlyOnceTest : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override
    {
        Aud3Endup();
        g_DvrAud.CloseDevice();
        audcap::VirtualCardConfig config;
        config.dwBoardCount = BOARDS;
        config.bSequenceStamps = true;
        ASSERT_TRUE(audcap::InstallVirtualCard(config, AUD_DEVICE_NAME));
        g_pCheck = &m_Check;
        m_dwStartHandles = PlatLiveHandleCount();
    }
    void TearDown() override
    {
        Aud3Endup();
        g_DvrAud.CloseDevice();
        EXPECT_EQ(PlatLiveHandleCount(), m_dwStartHandles);
        g_pErrorManager->Clear();
        EXPECT_TRUE(audcap::UninstallVirtualCard(AUD_DEVICE_NAME));
        g_pCheck = nullptr;
    }

    CSequenceCheck m_Check;
    std::uint32_t m_dwStartHandles = 0;
};

TEST_P(ExactlyOnceTest, EveryRecordOnceInChannelOrderOrCountedAsDropped)
{
    const bool bEvent = GetParam() == CAPTURE_METHOD_EVENT;
    const std::uint64_t nRecords = RecordsToRun();
    ASSERT_TRUE(Aud3Setup());
    for (std::uint32_t b = 0; b < BOARDS; ++b) {
        for (std::uint32_t c = 0; c < 16; ++c) {
            ASSERT_TRUE(Aud3SetCaptureEnable(b, c, 1));
        }
    }
    // The card's own interval stays long: the records come from this thread's requests.
    ASSERT_TRUE(Aud3SetCallbackInterval(audcap::VCARD_INTERVAL_MAX));
    if (bEvent) {
        ASSERT_TRUE(Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT));
    } else {
        ASSERT_TRUE(Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, &OnCapture, nullptr, nullptr));
    }
    ASSERT_TRUE(Aud3Run());

    // Four rounds before anyone collects (event method): the ring of 128 must drop and count.
    if (bEvent) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(Direct(audcap::VCARD_DIRECT_GENERATE));
        }
    }
    std::atomic<bool> bCollect{true};
    std::thread collector;
    if (bEvent) {
        // Straight through Aud3Control: the wait holds no lock of the library's.
        collector = std::thread([&] {
            const AUD3_WAIT_REQUEST request = {20};
            AUDIO_CAPTURE_INFO info;
            while (bCollect.load()) {
                if (Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &request, sizeof(request), &info, sizeof(info), nullptr)) {
                    m_Check.Record((info.dwBoard << 4) | (info.dwChannel & 0xF), info.llTimeStamp);
                }
            }
        });
    }

    std::uint64_t nGenerated = bEvent ? 4 * CHANNELS : 0;
    while (nGenerated < nRecords) {
        // At most one round left waiting in the card before the next, so the ring of 128
        // does not fill: every record is either delivered or already counted as dropped.
        const auto deadline = std::chrono::steady_clock::now() + audcap_test::GENEROUS;
        for (;;) {
            STATS now{};
            ASSERT_TRUE(Direct(audcap::VCARD_DIRECT_STATS, &now));
            const std::uint64_t nKept = now.dwGenerated - now.dwDropped;
            if (m_Check.WaitDelivered(nKept > CHANNELS ? nKept - CHANNELS : 0, std::chrono::milliseconds(100))) {
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "delivery stalled at " << m_Check.Delivered() << " of " << now.dwGenerated;
        }
        ASSERT_TRUE(Direct(audcap::VCARD_DIRECT_GENERATE));
        nGenerated += CHANNELS;
    }
    // No more records; collect what still waits, signalling until every record is accounted.
    for (std::uint32_t b = 0; b < BOARDS; ++b) {
        for (std::uint32_t c = 0; c < 16; ++c) {
            ASSERT_TRUE(Aud3SetCaptureEnable(b, c, 0));
        }
    }
    STATS stats{};
    ASSERT_TRUE(Direct(audcap::VCARD_DIRECT_STATS, &stats));
    const auto deadline = std::chrono::steady_clock::now() + audcap_test::GENEROUS;
    while (!m_Check.WaitDelivered(stats.dwGenerated - stats.dwDropped, std::chrono::milliseconds(100))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "records left undelivered";
        ASSERT_TRUE(Direct(audcap::VCARD_DIRECT_GENERATE));  // only the signal now
    }
    bCollect = false;
    if (collector.joinable()) {
        collector.join();
    }
    ASSERT_TRUE(Direct(audcap::VCARD_DIRECT_STATS, &stats));
    std::printf("exactly once (%s): %u records generated on %u channels, %llu delivered, %u dropped, %llu gaps\n",
                bEvent ? "event" : "callback", stats.dwGenerated, CHANNELS,
                static_cast<unsigned long long>(m_Check.Delivered()), stats.dwDropped,
                static_cast<unsigned long long>(m_Check.Gaps()));
    EXPECT_EQ(m_Check.Repeated(), 0u) << "records delivered twice or out of their channel's order";
    EXPECT_EQ(m_Check.Foreign(), 0u) << "records of channels that were never enabled";
    EXPECT_EQ(m_Check.Delivered() + stats.dwDropped, stats.dwGenerated) << "records lost without a count";
    // Every skipped number is a counted drop (a drop at a channel's very end shows no gap).
    EXPECT_LE(m_Check.Gaps(), stats.dwDropped);
    EXPECT_EQ(stats.dwDiscarded, 0u);
    if (bEvent) {
        EXPECT_GE(stats.dwDropped, 4 * CHANNELS - 128u) << "the flood before collecting must drop";
    }
    ASSERT_TRUE(Aud3Stop());
    ASSERT_TRUE(Aud3Endup());
}

INSTANTIATE_TEST_SUITE_P(Methods, ExactlyOnceTest, ::testing::Values(CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return std::string(info.param == CAPTURE_METHOD_EVENT ? "event" : "callback");
                         });

}  // namespace
