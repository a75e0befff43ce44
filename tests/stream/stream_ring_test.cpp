// The ring of periods: frames in order across slots, drops reported once at their place, the
// readable level, and a producer and a reader on two threads.
#include "stream/stream_ring.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Readable(const CStreamRing& ring)
{
    pollfd entry{ring.Descriptor(), POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// A ring of frames of 4 bytes, each holding its period's number and its frame number.
class StreamRingTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t FRAMES = 4;

    void Open(std::uint32_t dwPeriods) { ASSERT_EQ(RING_OPEN_OK, m_Ring.Open(dwPeriods, FRAMES, 4)); }

    // Reserves, fills and publishes period dwPeriod; false when the ring dropped it.
    bool Produce(std::uint32_t dwPeriod)
    {
        std::uint64_t qwPosition = 0;
        if (!m_Ring.Reserve(&qwPosition)) {
            return false;
        }
        std::uint8_t* pbySlot = m_Ring.Slot(qwPosition);
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            const std::uint32_t dwValue = dwPeriod * 100 + f;
            std::memcpy(pbySlot + 4 * f, &dwValue, 4);
        }
        m_Ring.Publish();
        return true;
    }

    // Reads up to dwFrames frames, as values.
    std::vector<std::uint32_t> Consume(std::uint32_t dwFrames)
    {
        std::vector<std::uint32_t> values(dwFrames);
        values.resize(m_Ring.Read(values.data(), dwFrames));
        return values;
    }

    static std::vector<std::uint32_t> Frames(std::uint32_t dwPeriod, std::uint32_t dwFrom = 0,
                                             std::uint32_t dwTo = FRAMES)
    {
        std::vector<std::uint32_t> values;
        for (std::uint32_t f = dwFrom; f < dwTo; ++f) {
            values.push_back(dwPeriod * 100 + f);
        }
        return values;
    }

    CStreamRing m_Ring;
};

// Reads of 1, 3 and 6 frames cross slot boundaries and the end of the ring differently.
class StreamRingChunkTest : public StreamRingTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(StreamRingChunkTest, FramesComeOutInOrderWhateverTheReadsAndTheWraps)
{
    const std::uint32_t dwChunk = GetParam();
    Open(3);
    std::vector<std::uint32_t> expected;
    std::vector<std::uint32_t> got;
    for (std::uint32_t dwPeriod = 0; dwPeriod < 10; ++dwPeriod) {
        ASSERT_TRUE(Produce(dwPeriod));
        const std::vector<std::uint32_t> frames = Frames(dwPeriod);
        expected.insert(expected.end(), frames.begin(), frames.end());
        // One period stays unread, so that slots are reused next to data still waiting.
        while (m_Ring.Available() > FRAMES) {
            const std::vector<std::uint32_t> chunk = Consume(std::min(dwChunk, m_Ring.Available() - FRAMES));
            got.insert(got.end(), chunk.begin(), chunk.end());
        }
    }
    const std::vector<std::uint32_t> rest = Consume(100);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, got);
    EXPECT_EQ(10u * FRAMES, m_Ring.FramesRead());
    EXPECT_EQ(0u, m_Ring.DroppedPeriods());
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamRingChunkTest, ::testing::Values(1u, 3u, 6u));

// A ring split into a row per channel, filled row by row as the assembler fills it: the frames
// come out interleaved whatever the reads, also where a read starts or ends inside the tiles
// the interleaving works through (64 frames for 64 channels of 16 bits, 128 for 8 bits) or
// inside the blocks of eight 16-bit channels and frames turned round at once, and for the
// channels past the last whole eight.
struct ROW_CASE {
    std::uint32_t dwChannels;
    std::uint32_t dwSampleBytes;
    std::uint32_t dwChunk;  // frames per read
};

class StreamRingRowTest : public ::testing::TestWithParam<ROW_CASE> {
protected:
    static constexpr std::uint32_t PERIOD_FRAMES = 150;
    static constexpr std::uint32_t PERIODS = 5;

    // Sample s of channel r in period p: distinct across all three within a period's bytes.
    static std::uint16_t Sample(std::uint32_t p, std::uint32_t s, std::uint32_t r)
    {
        return static_cast<std::uint16_t>(p * 4099 + s * 67 + r * 3 + 1);
    }

    void SetUp() override
    {
        ASSERT_EQ(RING_OPEN_OK, m_Ring.Open(3, PERIOD_FRAMES, c.dwChannels * c.dwSampleBytes));
        m_Ring.SplitRows(c.dwSampleBytes);
    }

    // Fills and publishes period p row by row, as the assembler does, and appends its frames,
    // interleaved, to expected.
    void Produce(std::uint32_t p, std::vector<std::uint8_t>& expected)
    {
        std::uint64_t qwPosition = 0;
        ASSERT_TRUE(m_Ring.Reserve(&qwPosition));
        for (std::uint32_t r = 0; r < c.dwChannels; ++r) {
            for (std::uint32_t s = 0; s < PERIOD_FRAMES; ++s) {
                const std::uint16_t wSample = Sample(p, s, r);
                std::memcpy(m_Ring.Slot(qwPosition, r) + s * c.dwSampleBytes, &wSample, c.dwSampleBytes);
            }
        }
        m_Ring.Publish();
        for (std::uint32_t s = 0; s < PERIOD_FRAMES; ++s) {
            for (std::uint32_t r = 0; r < c.dwChannels; ++r) {
                const std::uint16_t wSample = Sample(p, s, r);
                const auto* pbySample = reinterpret_cast<const std::uint8_t*>(&wSample);
                expected.insert(expected.end(), pbySample, pbySample + c.dwSampleBytes);
            }
        }
    }

    // Produces every period and reads with fnRead (up to so many frames; returns how many) in
    // reads of the case's size, all but a few frames after each period, so that the next read
    // starts inside a period; then the rest.
    template <typename FN_READ>
    void ProduceAndRead(std::vector<std::uint8_t>& expected, FN_READ fnRead)
    {
        for (std::uint32_t p = 0; p < PERIODS; ++p) {
            Produce(p, expected);
            while (m_Ring.Available() > 7) {
                fnRead(std::min(c.dwChunk, m_Ring.Available() - 7));
            }
        }
        while (fnRead(c.dwChunk) != 0) {
        }
    }

    const ROW_CASE& c = GetParam();
    CStreamRing m_Ring;
};

TEST_P(StreamRingRowTest, RowsComeOutAsInterleavedFramesWhateverTheReads)
{
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(c.dwChunk) * c.dwChannels * c.dwSampleBytes);
    ProduceAndRead(expected, [&](std::uint32_t dwFrames) {
        const std::uint32_t dwRead = m_Ring.Read(chunk.data(), dwFrames);
        got.insert(got.end(), chunk.begin(), chunk.begin() + dwRead * c.dwChannels * c.dwSampleBytes);
        return dwRead;
    });
    EXPECT_EQ(expected, got);
}

// Read apart, each row goes into a buffer of its own, every read after the frames already there.
TEST_P(StreamRingRowTest, RowsComeOutApartWhateverTheReads)
{
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> got;
    const std::size_t nRowBytes = static_cast<std::size_t>(PERIODS) * PERIOD_FRAMES * c.dwSampleBytes;
    std::vector<std::vector<std::uint8_t>> rows(c.dwChannels, std::vector<std::uint8_t>(nRowBytes + 1, 0xEE));
    std::vector<void*> vecRows;
    for (std::vector<std::uint8_t>& row : rows) {
        vecRows.push_back(row.data());
    }
    std::uint32_t dwAt = 0;
    ProduceAndRead(expected, [&](std::uint32_t dwFrames) {
        const std::uint32_t dwRead = m_Ring.Read(RING_OUTPUT{nullptr, vecRows.data(), dwAt}, dwFrames);
        dwAt += dwRead;
        return dwRead;
    });
    ASSERT_EQ(PERIODS * PERIOD_FRAMES, dwAt);
    for (std::uint32_t f = 0; f < dwAt; ++f) {
        for (std::uint32_t r = 0; r < c.dwChannels; ++r) {
            const std::uint8_t* pbySample = &rows[r][f * c.dwSampleBytes];
            got.insert(got.end(), pbySample, pbySample + c.dwSampleBytes);
        }
    }
    EXPECT_EQ(expected, got);
    for (std::uint32_t r = 0; r < c.dwChannels; ++r) {
        EXPECT_EQ(0xEE, rows[r][nRowBytes]) << "row " << r << " written past its frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamRingRowTest,
                         ::testing::Values(ROW_CASE{64, 2, 37}, ROW_CASE{64, 2, 150}, ROW_CASE{64, 1, 1},
                                           ROW_CASE{64, 1, 200}, ROW_CASE{19, 2, 61}, ROW_CASE{3, 2, 61},
                                           ROW_CASE{2, 1, 1000}, ROW_CASE{1, 2, 9}),
                         [](const auto& info) {
                             return std::to_string(info.param.dwChannels) + "x" +
                                    std::to_string(8 * info.param.dwSampleBytes) + "bit_reads" +
                                    std::to_string(info.param.dwChunk);
                         });

TEST_F(StreamRingTest, ADropIsReportedOnceWhereItHappened)
{
    Open(2);
    ASSERT_TRUE(Produce(0));
    ASSERT_TRUE(Produce(1));
    EXPECT_FALSE(Produce(2)) << "every slot unread";
    EXPECT_FALSE(Produce(3));
    EXPECT_EQ(2u, m_Ring.DroppedPeriods());
    EXPECT_EQ(1u, m_Ring.Overruns()) << "two periods in a row are one overrun";

    // The periods before the drop come out first, even in a read that asks for more.
    EXPECT_FALSE(m_Ring.IsOverrunNext(false));
    EXPECT_EQ(Frames(0, 0, 3), Consume(3));
    EXPECT_FALSE(Produce(4)) << "a slot is free only once all of it has been read";
    EXPECT_EQ(Frames(0, 3), Consume(1));
    ASSERT_TRUE(Produce(5));
    EXPECT_EQ(Frames(1), Consume(100)) << "stops before the drop";
    EXPECT_TRUE(m_Ring.IsOverrunNext(false));
    EXPECT_TRUE(Consume(100).empty());
    m_Ring.TakeOverrun(false);
    EXPECT_FALSE(m_Ring.IsOverrunNext(false));
    EXPECT_EQ(Frames(5), Consume(100));
    EXPECT_EQ(3u, m_Ring.DroppedPeriods());
    EXPECT_EQ(1u, m_Ring.Overruns());

    // A later drop is a second overrun, met at its own place.
    ASSERT_TRUE(Produce(6));
    ASSERT_TRUE(Produce(7));
    EXPECT_FALSE(Produce(8));
    ASSERT_EQ(Frames(6), Consume(FRAMES));
    ASSERT_TRUE(Produce(9));
    EXPECT_EQ(Frames(7), Consume(100));
    EXPECT_TRUE(m_Ring.IsOverrunNext(false));
    m_Ring.TakeOverrun(false);
    EXPECT_EQ(Frames(9), Consume(100));
    EXPECT_EQ(2u, m_Ring.Overruns());
    EXPECT_EQ(4u, m_Ring.DroppedPeriods());
}

TEST_F(StreamRingTest, ADropAfterTheLastPeriodIsReportedOnceTheRingIsFinished)
{
    Open(2);
    ASSERT_TRUE(Produce(0));
    ASSERT_TRUE(Produce(1));
    EXPECT_FALSE(Produce(2));
    EXPECT_EQ(8u, Consume(100).size());
    EXPECT_FALSE(m_Ring.IsOverrunNext(false)) << "while running it is met at the next period";
    m_Ring.Finish();
    EXPECT_TRUE(m_Ring.IsOverrunNext(true));
    m_Ring.TakeOverrun(true);
    EXPECT_FALSE(m_Ring.IsOverrunNext(true));
}

TEST_F(StreamRingTest, DiscardForgetsTheFramesAndTheDrops)
{
    Open(2);
    ASSERT_TRUE(Produce(0));
    ASSERT_TRUE(Produce(1));
    EXPECT_FALSE(Produce(2));
    m_Ring.Discard();
    EXPECT_EQ(0u, m_Ring.Available());
    EXPECT_FALSE(m_Ring.IsOverrunNext(false));
    ASSERT_TRUE(Produce(3));
    EXPECT_FALSE(m_Ring.IsOverrunNext(false));
    EXPECT_EQ(Frames(3), Consume(100));
    EXPECT_EQ(4u, m_Ring.FramesRead()) << "discarded frames are not read frames";
    EXPECT_EQ(1u, m_Ring.DroppedPeriods()) << "nor dropped ones";
}

TEST_F(StreamRingTest, TheLevelIsSetExactlyWhileAPeriodWaitsOrTheRingIsFinished)
{
    Open(4);
    struct STEP {
        const char* pszWhat;
        std::uint32_t dwProduce;  // periods published first
        std::uint32_t dwConsume;  // then frames read
        bool bFinish;
        bool bReadable;
    };
    const STEP steps[] = {
        {"empty", 0, 0, false, false},
        {"one period", 1, 0, false, true},
        {"half of it read", 0, 2, false, false},
        {"one and a half", 1, 0, false, true},
        {"a period left", 0, 2, false, true},
        {"all read", 0, 4, false, false},
        {"two periods", 2, 0, false, true},
        {"finished with data", 0, 0, true, true},
        {"finished and read", 0, 8, false, true},
    };
    std::uint32_t dwPeriod = 0;
    for (const STEP& step : steps) {
        SCOPED_TRACE(step.pszWhat);
        for (std::uint32_t i = 0; i < step.dwProduce; ++i) {
            ASSERT_TRUE(Produce(dwPeriod++));
        }
        EXPECT_EQ(step.dwConsume, Consume(step.dwConsume).size());
        if (step.bFinish) {
            m_Ring.Finish();
        }
        m_Ring.SyncLevel();
        EXPECT_EQ(step.bReadable, Readable(m_Ring));
        EXPECT_EQ(step.bReadable ? PLAT_POLL_SET : PLAT_POLL_TIMEOUT, m_Ring.Wait(0));
    }
}

// A blocking read's need: the level stays low until all it awaits (at most a quarter of the
// ring: two periods of eight) is published, or a drop lies before a period, or the ring
// finishes; without a need the level means one period again.
TEST_F(StreamRingTest, TheLevelWaitsForWhatABlockingReadAwaits)
{
    Open(8);
    const auto Level = [this] {
        m_Ring.SyncLevel();
        const bool bReadable = Readable(m_Ring);
        EXPECT_EQ(bReadable ? PLAT_POLL_SET : PLAT_POLL_TIMEOUT, m_Ring.Wait(0));
        return bReadable;
    };
    m_Ring.AwaitFrames(FRAMES + 1);
    EXPECT_FALSE(Level()) << "nothing";
    ASSERT_TRUE(Produce(0));
    EXPECT_FALSE(Level()) << "one period of two";
    ASSERT_TRUE(Produce(1));
    EXPECT_TRUE(Level()) << "both";
    EXPECT_EQ(2 * FRAMES, Consume(100).size());

    m_Ring.AwaitFrames(100 * FRAMES);
    EXPECT_FALSE(Level());
    ASSERT_TRUE(Produce(2));
    EXPECT_FALSE(Level()) << "one period of the two a quarter of the ring holds";
    ASSERT_TRUE(Produce(3));
    EXPECT_TRUE(Level()) << "never more than a quarter of the ring";
    m_Ring.EndAwait();
    EXPECT_EQ(2 * FRAMES, Consume(100).size());
    ASSERT_TRUE(Produce(4));
    EXPECT_TRUE(Level()) << "no read waits: one period";
    EXPECT_EQ(FRAMES, Consume(100).size());

    // The ring fills and drops one; once read up to the drop, the next period is reported.
    for (std::uint32_t p = 5; p < 13; ++p) {
        ASSERT_TRUE(Produce(p));
    }
    EXPECT_FALSE(Produce(13));
    EXPECT_EQ(8 * FRAMES, Consume(100).size());
    m_Ring.AwaitFrames(2 * FRAMES);
    EXPECT_FALSE(Level());
    ASSERT_TRUE(Produce(14));
    EXPECT_TRUE(Level()) << "a drop before the period";
    EXPECT_TRUE(m_Ring.IsOverrunNext(false));
    m_Ring.TakeOverrun(false);
    EXPECT_EQ(Frames(14), Consume(100));

    m_Ring.AwaitFrames(2 * FRAMES);
    EXPECT_FALSE(Level());
    m_Ring.Finish();
    EXPECT_TRUE(Level()) << "finished";
}

// A producer faster than the reader on a small ring: every frame arrives once and in order,
// every drop is reported between the periods it fell between, and the reader, which waits
// without a time-out, is never left asleep with something to read (the test would hang):
// waiting for the level of one period, or as a blocking read for some frames, up to more than
// a quarter of the ring.
struct TWO_THREAD_CASE {
    std::uint32_t dwPeriods;
    std::uint32_t dwAwait;  // frames a blocking read awaits; 0: the level of one period
};

class StreamRingTwoThreadTest : public StreamRingTest, public ::testing::WithParamInterface<TWO_THREAD_CASE> {};

TEST_P(StreamRingTwoThreadTest, AProducerAndAReaderOnTwoThreadsLoseNothingUnreported)
{
    const TWO_THREAD_CASE& c = GetParam();
    Open(c.dwPeriods);
    constexpr std::uint32_t PERIODS = 20000;
    std::thread producer([this] {
        for (std::uint32_t dwPeriod = 0; dwPeriod < PERIODS; ++dwPeriod) {
            Produce(dwPeriod);
        }
        m_Ring.Finish();
    });
    std::uint64_t qwFrames = 0;
    std::uint64_t qwReports = 0;
    std::int64_t llLast = -1;
    bool bAfterDrop = false;
    std::uint32_t adwBuffer[7];
    for (;;) {
        const bool bFinished = m_Ring.IsFinished();
        const std::uint32_t dwRead = m_Ring.Read(adwBuffer, 7);
        for (std::uint32_t i = 0; i < dwRead; ++i) {
            const std::int64_t llValue = adwBuffer[i];
            const bool bNext = llValue == (llLast % 100 == FRAMES - 1 ? (llLast / 100 + 1) * 100 : llLast + 1);
            if (!bNext) {
                ASSERT_TRUE(bAfterDrop && llValue % 100 == 0 && llValue > llLast) << llLast << " then " << llValue;
            }
            bAfterDrop = false;
            llLast = llValue;
        }
        qwFrames += dwRead;
        if (m_Ring.IsOverrunNext(bFinished)) {
            m_Ring.TakeOverrun(bFinished);
            ++qwReports;
            bAfterDrop = true;
            continue;
        }
        if (dwRead == 0) {
            if (bFinished) {
                break;
            }
            if (c.dwAwait != 0) {
                m_Ring.AwaitFrames(c.dwAwait);
            }
            m_Ring.SyncLevel();
            ASSERT_EQ(PLAT_POLL_SET, m_Ring.Wait(PLAT_POLL_NO_DEADLINE));
        }
    }
    producer.join();
    EXPECT_EQ(PERIODS * FRAMES, qwFrames + m_Ring.DroppedPeriods() * FRAMES);
    EXPECT_EQ(m_Ring.Overruns(), qwReports);
    EXPECT_EQ(qwFrames, m_Ring.FramesRead());
}

// Lock-step: the producer publishes a period as soon as the reader has read the one before, so
// that the publication falls inside the reader's SyncLevel (between its look, the lowering of
// the level and the reset of the event), the window a lost wake-up needs. The producer follows
// the reader's progress by spinning on it: a woken thread would come too late to hit that
// window. A wait that ends without the level while a period waits whose Publish has returned
// is a lost wake-up, whatever the timing; a correct ring never shows one.
TEST_F(StreamRingTest, InLockStepEveryPeriodRaisesTheLevelItIsWaitedFor)
{
    Open(4);
    // Several producer threads one after the other, each for a run of rounds: two threads that
    // the scheduler keeps on one core never overlap, a fresh thread may land elsewhere.
    constexpr std::uint32_t RUNS = 8;
    constexpr std::uint32_t ROUNDS = 2500;
    std::uint32_t adwBuffer[FRAMES];
    std::uint32_t dwPeriod = 0;
    for (std::uint32_t dwRun = 0; dwRun < RUNS; ++dwRun) {
        const std::uint32_t dwFirst = dwPeriod;
        std::atomic<std::uint32_t> dwRead{dwFirst};       // periods the reader has read
        std::atomic<std::uint32_t> dwPublished{dwFirst};  // periods whose Publish has returned
        std::atomic<bool> bQuit{false};
        std::thread producer([&] {
            for (std::uint32_t p = dwFirst; p < dwFirst + ROUNDS && !bQuit.load(); ++p) {
                while (dwRead.load(std::memory_order_acquire) < p && !bQuit.load()) {
                    // a plain spin: a yield would add a system call
                }
                Produce(p);
                dwPublished.store(p + 1, std::memory_order_release);
            }
        });
        std::string strFailure;
        for (; dwPeriod < dwFirst + ROUNDS && strFailure.empty(); ++dwPeriod) {
            // A level may be raised late by a producer preempted between its look and its
            // raise, after the period it raised for was read: a wake with nothing to read goes
            // round again.
            while (m_Ring.Available() < FRAMES && strFailure.empty()) {
                m_Ring.SyncLevel();
                const int nWait = m_Ring.Wait(PlatPollDeadline(50));
                // Published (its Publish returned) first, then the look: a period waits and the
                // level stayed low.
                if (nWait == PLAT_POLL_TIMEOUT && dwPublished.load(std::memory_order_acquire) > dwPeriod &&
                    m_Ring.Available() >= FRAMES) {
                    strFailure = "a period waits and the level stayed low";
                } else if (nWait == PLAT_POLL_FAILED) {
                    strFailure = "the wait failed";
                }
            }
            if (strFailure.empty() && (m_Ring.Read(adwBuffer, FRAMES) != FRAMES || adwBuffer[0] != dwPeriod * 100)) {
                strFailure = "not the period published";
            }
            dwRead.store(dwPeriod + 1, std::memory_order_release);
        }
        bQuit.store(true);
        producer.join();
        ASSERT_EQ("", strFailure) << "period " << dwPeriod - 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamRingTwoThreadTest,
                         ::testing::Values(TWO_THREAD_CASE{2, 0}, TWO_THREAD_CASE{8, 3},
                                           TWO_THREAD_CASE{8, 8},
                                           TWO_THREAD_CASE{8, 1000}),
                         [](const auto& info) {
                             return std::to_string(info.param.dwPeriods) + "periods_await" +
                                    std::to_string(info.param.dwAwait);
                         });

}  // namespace
