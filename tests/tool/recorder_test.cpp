// The capture loop on the stream and the virtual card: a loop that falls behind (its files held
// up while the card runs on) loses whole periods, reports the overrun, and keeps the lost frames
// as silence where they were, so that every frame it kept is still the card's sample of its own
// time and the segments after it start where they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "file_set.h"
#include "recorder.h"
#include "tool_run.h"

namespace {

using namespace std::chrono_literals;

// Periods of 551 frames, which hold no whole number of cycles of the channels' sines: a frame
// shifted by any number of periods is not the card's sample of its time. Intervals of 50 ms
// leave the card's time stamps room to be late on a busy machine.
constexpr std::uint32_t RATE = 11025;
constexpr std::uint32_t INTERVAL_MS = 50;
constexpr std::uint32_t PERIOD = RATE * INTERVAL_MS / 1000;
constexpr std::uint32_t RING_PERIODS = 2;
constexpr std::uint64_t SEGMENT = 14 * PERIOD;
constexpr std::uint64_t TOTAL = 60 * PERIOD;

// The files behind a gate: the writes of the given numbers (from 1) wait until the test lets
// each through. With bApart the files' room is offered for reads apart too, and a commit of
// frames read into it counts as a write.
class CHeldSink : public CFrameSink {
public:
    CHeldSink(CFrameSink& files, std::vector<int> vecHoldAt, bool bApart)
        : m_Files(files), m_vecHoldAt(std::move(vecHoldAt)), m_bApart(bApart)
    {
    }

    bool Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs) override
    {
        Gate();
        return m_Files.Write(pbyFrames, dwFrames, llFirstFrameNs);
    }
    CHANNEL_ROOM Room(std::uint32_t dwFrames) override { return m_bApart ? m_Files.Room(dwFrames) : CHANNEL_ROOM{}; }
    bool Commit(std::uint32_t dwFrames) override
    {
        Gate();
        return m_Files.Commit(dwFrames);
    }
    bool Finish() override { return m_Files.Finish(); }
    std::uint64_t FramesWritten() const override { return m_Files.FramesWritten(); }
    const std::string& Error() const override { return m_Files.Error(); }

    bool WaitUntilHeld(int nWrite)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, 30s, [&] { return m_nHeld == nWrite; });
    }
    void LetThrough()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_nHeld = 0;
        }
        m_Changed.notify_all();
    }

private:
    void Gate()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        ++m_nWrites;
        if (std::find(m_vecHoldAt.begin(), m_vecHoldAt.end(), m_nWrites) != m_vecHoldAt.end()) {
            m_nHeld = m_nWrites;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return m_nHeld == 0; });
        }
    }

    CFrameSink& m_Files;
    const std::vector<int> m_vecHoldAt;
    const bool m_bApart;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nWrites = 0;
    int m_nHeld = 0;  // the write waiting, 0 for none
};

// Waits until the stream has dropped at least qwFrames frames; the count at the end.
std::uint64_t WaitForDropped(audcap::CStream& stream, std::uint64_t qwFrames)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    AUDCAP_STREAM_STATUS status{};
    status.dwSize = sizeof(status);
    while (stream.GetStatus(&status) == AUDCAP_STREAM_OK && status.qwFramesDropped < qwFrames &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return status.qwFramesDropped;
}

// The frames read interleaved, or apart straight into the files' room.
class Recorder : public ::testing::TestWithParam<bool> {};

TEST_P(Recorder, FallingBehindKeepsTheLostPeriodsAsSilenceInTheirPlace)
{
    ASSERT_TRUE(audcap::InstallVirtualCard({}, AUD_DEVICE_NAME));
    CScratchFolder folder;
    const std::vector<CAPTURE_CHANNEL> vecChannels{{0, 1}, {0, 3}};
    std::uint64_t qwDropped = 0;
    std::vector<WRITTEN_FILE> vecWritten;
    std::int64_t llFirstNs = 0;
    std::uint64_t qwFirstIndex = 0;
    {
        const AUDCAP_STREAM_CONFIG config{sizeof(AUDCAP_STREAM_CONFIG), 2, vecChannels.data(), RATE, 8, INTERVAL_MS,
                                          RING_PERIODS, CAPTURE_METHOD_CALLBACK, AUDCAP_STREAM_STAMPS_TIME,
                                          AUDCAP_STREAM_CARD_BOARD, 0};
        audcap::CStream stream;
        std::string strError;
        ASSERT_EQ(stream.Open(config, &strError), AUDCAP_STREAM_OK) << strError;
        AUDCAP_STREAM_INFO info{};
        info.dwSize = sizeof(info);
        ASSERT_EQ(stream.GetInfo(&info), AUDCAP_STREAM_OK);
        ASSERT_EQ(info.dwPeriodFrames, PERIOD);
        // Segments of 14 periods: the drops fall inside the first; the later ones must start at
        // their frames all the same.
        CFileSet files({vecChannels, {RATE, 8}, EFileFormat::Wav, false, folder.Str(), "ch{channel}_{segment}", SEGMENT,
                        TOTAL},
                       [&](const WRITTEN_FILE& file) { vecWritten.push_back(file); });
        ASSERT_TRUE(files.Prepare());
        CHeldSink held(files, {2, 3}, GetParam());
        CRecorder recorder(stream, info, held, nullptr, vecChannels, {TOTAL, {}, {}});
        ECaptureEnd eEnd = ECaptureEnd::Failed;
        std::thread loop([&] { eEnd = recorder.Run(); });

        // The card runs on while the loop holds its second period: the ring fills, then the
        // stream drops. The gate is the stream's own count.
        ASSERT_TRUE(held.WaitUntilHeld(2));
        const std::uint64_t qwFirstDrop = WaitForDropped(stream, 3 * PERIOD);
        ASSERT_GE(qwFirstDrop, 3u * PERIOD);
        // Held again at the next write (the periods of the ring), before the loop has come to the
        // first drop: the ring fills once more and the stream drops again. The loop then meets
        // two drops waiting, and must put each at its own place.
        held.LetThrough();
        ASSERT_TRUE(held.WaitUntilHeld(3));
        ASSERT_GE(WaitForDropped(stream, qwFirstDrop + 2 * PERIOD), qwFirstDrop + 2 * PERIOD);
        held.LetThrough();
        loop.join();
        ASSERT_EQ(eEnd, ECaptureEnd::Complete) << recorder.Failure();
        ASSERT_TRUE(files.Finish()) << files.Error();
        EXPECT_GE(recorder.Stats().qwOverruns, 2u);
        qwDropped = recorder.Stats().qwFramesDropped;
        EXPECT_GE(qwDropped, 5u * PERIOD);
        EXPECT_EQ(qwDropped % PERIOD, 0u) << "whole periods";
        EXPECT_EQ(recorder.Stats().qwFrames, TOTAL);
        llFirstNs = recorder.FirstFrameNs();
        qwFirstIndex = recorder.FirstFrameIndex();
    }
    EXPECT_TRUE(audcap::UninstallVirtualCard(AUD_DEVICE_NAME));

    // The segments after the drops start exactly their frames after the first, in time too.
    ASSERT_EQ(vecWritten.size(), 10u);
    for (const WRITTEN_FILE& file : vecWritten) {
        EXPECT_EQ(file.qwFirstFrame, SEGMENT * file.qwSegment);
        EXPECT_EQ(file.llStartNs, llFirstNs + static_cast<std::int64_t>(file.qwFirstFrame * 1000000000 / RATE))
            << file.strPath;
    }

    // Every frame is the card's sample of its index in the stream, or silence where periods
    // were dropped: no frame is shifted. The sine meets 128 now and then, so a frame of silence is told by a
    // period that is silent throughout.
    for (const CAPTURE_CHANNEL& channel : vecChannels) {
        SCOPED_TRACE(channel.dwChannel);
        std::vector<std::uint8_t> vecJoined;
        for (int k = 0; k < 5; ++k) {
            char szName[32];
            std::snprintf(szName, sizeof(szName), "ch%02u_%04d.wav", static_cast<unsigned>(channel.dwChannel), k);
            const WAV_CONTENT wav = ReadWav(folder.Path() / szName);
            ASSERT_EQ(wav.vecData.size(), std::min<std::uint64_t>(SEGMENT, TOTAL - SEGMENT * k)) << szName;
            vecJoined.insert(vecJoined.end(), wav.vecData.begin(), wav.vecData.end());
        }
        std::uint64_t qwSilentPeriods = 0;
        for (std::size_t nPeriod = 0; nPeriod < TOTAL / PERIOD; ++nPeriod) {
            bool bSilent = true;
            bool bCard = true;
            for (std::size_t i = nPeriod * PERIOD; i < (nPeriod + 1) * PERIOD; ++i) {
                bSilent = bSilent && vecJoined[i] == 128;
                bCard = bCard && std::abs(vecJoined[i] - CardSample(channel.dwChannel, qwFirstIndex + i, RATE, 8)) <= 1;
            }
            EXPECT_TRUE(bCard || bSilent) << "period " << nPeriod << " is neither the card's samples of its time nor silence";
            qwSilentPeriods += bSilent ? 1 : 0;
        }
        EXPECT_EQ(qwSilentPeriods * PERIOD, qwDropped) << "the dropped periods, and only they, are silent";
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, Recorder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReadApart" : "ReadInterleaved"; });

}  // namespace
