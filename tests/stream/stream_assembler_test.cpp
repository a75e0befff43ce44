// The assembler: which period each block goes to, interleaving in the listed order, silence
// and gaps for missing or mis-sized blocks, the window of periods in assembly, and drops.
#include "stream/stream_assembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "stream/stream_ring.h"

namespace {

constexpr std::uint32_t FRAMES = 4;        // per period
constexpr std::uint32_t INTERVAL_MS = 10;  // one period
constexpr std::int64_t TICKS = INTERVAL_MS * 10000;  // one interval in FILETIME units
constexpr std::int64_t T0 = 133000000000000000;      // a FILETIME in 2022

// An assembler over a ring, fed blocks whose every sample of channel index i is a value of its
// own, and read back frame by frame.
class CAssemblyRig {
public:
    CAssemblyRig(std::vector<AUDCAP_STREAM_CHANNEL> channels, std::uint32_t dwSampleBytes, bool bSequence,
                 std::uint32_t dwPeriods = 8)
        : m_Channels(std::move(channels)), m_dwSampleBytes(dwSampleBytes)
    {
        const auto dwCount = static_cast<std::uint32_t>(m_Channels.size());
        EXPECT_EQ(RING_OPEN_OK, m_Ring.Open(dwPeriods, FRAMES, dwCount * dwSampleBytes));
        m_Assembler.Configure(m_Channels.data(), dwCount, dwSampleBytes, FRAMES, INTERVAL_MS, dwPeriods, bSequence);
    }

    // A block of dwFrames samples of value dwValue for listed channel dwIndex.
    void Block(std::uint32_t dwIndex, std::int64_t llStamp, std::uint32_t dwValue, std::uint32_t dwFrames = FRAMES)
    {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dwFrames) * m_dwSampleBytes);
        for (std::uint32_t f = 0; f < dwFrames; ++f) {
            std::memcpy(&bytes[static_cast<std::size_t>(f) * m_dwSampleBytes], &dwValue, m_dwSampleBytes);
        }
        const AUDCAP_STREAM_CHANNEL& channel = m_Channels[dwIndex];
        m_Assembler.Deliver(AUD_CHANNEL_ID(channel.dwBoard, channel.dwChannel), llStamp, bytes.data(),
                            static_cast<std::uint32_t>(bytes.size()));
    }

    // Every frame published so far, as one string per period: each channel's value, or "-"
    // where it holds the silence of the sample size.
    std::vector<std::string> Periods()
    {
        std::vector<std::string> periods;
        const std::uint32_t dwFrameBytes = m_dwSampleBytes * static_cast<std::uint32_t>(m_Channels.size());
        std::vector<std::uint8_t> frames(static_cast<std::size_t>(FRAMES) * dwFrameBytes);
        while (m_Ring.Available() >= FRAMES) {
            EXPECT_EQ(FRAMES, m_Ring.Read(frames.data(), FRAMES));
            std::string text;
            for (std::size_t i = 0; i < m_Channels.size(); ++i) {
                std::uint32_t dwValue = 0;
                std::memcpy(&dwValue, &frames[i * m_dwSampleBytes], m_dwSampleBytes);
                for (std::uint32_t f = 1; f < FRAMES; ++f) {
                    std::uint32_t dwOther = 0;
                    std::memcpy(&dwOther, &frames[f * dwFrameBytes + i * m_dwSampleBytes], m_dwSampleBytes);
                    EXPECT_EQ(dwValue, dwOther) << "frame " << f << " of channel " << i;
                }
                const std::uint32_t dwSilence = m_dwSampleBytes == 1 ? 128 : 0;
                text += (i == 0 ? "" : " ") + (dwValue == dwSilence ? std::string("-") : std::to_string(dwValue));
            }
            periods.push_back(text);
        }
        return periods;
    }

    CStreamRing m_Ring;
    CStreamAssembler m_Assembler{m_Ring};

private:
    std::vector<AUDCAP_STREAM_CHANNEL> m_Channels;
    std::uint32_t m_dwSampleBytes;
};

const std::vector<AUDCAP_STREAM_CHANNEL> TWO = {{0, 0}, {0, 1}};

std::vector<std::string> Texts(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

class AssemblerSampleTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AssemblerSampleTest, FramesInterleaveTheListedChannelsInTheirOrder)
{
    CAssemblyRig rig({{0, 3}, {1, 0}, {0, 1}}, GetParam(), false);
    // Arrival in the card's order, not the list's.
    rig.Block(2, T0, 11);
    rig.Block(0, T0 + 1, 33);
    rig.Block(1, T0 + 2, 55);
    EXPECT_EQ(Texts({"33 55 11"}), rig.Periods());
}

INSTANTIATE_TEST_SUITE_P(Stream, AssemblerSampleTest, ::testing::Values(1u, 2u));

// A channel misses one period; the other keeps delivering. Stamps as the card gives them:
// microseconds apart within an interval, or sequence numbers.
struct GAP_CASE {
    const char* pszWhat;
    bool bSequence;
    std::uint32_t dwSampleBytes;
    std::uint32_t dwMissing;  // period that channel 1 misses
};

class AssemblerGapTest : public ::testing::TestWithParam<GAP_CASE> {};

TEST_P(AssemblerGapTest, AMissingBlockIsSilenceOnItsChannelOnly)
{
    const GAP_CASE& c = GetParam();
    CAssemblyRig rig(TWO, c.dwSampleBytes, c.bSequence);
    for (std::uint32_t dwPeriod = 0; dwPeriod < 4; ++dwPeriod) {
        const std::int64_t llBase = c.bSequence ? dwPeriod : T0 + dwPeriod * TICKS;
        rig.Block(0, llBase, 10 + dwPeriod);
        if (dwPeriod != c.dwMissing) {
            rig.Block(1, llBase + (c.bSequence ? 0 : 30), 20 + dwPeriod);
        }
    }
    rig.m_Assembler.Flush();
    std::vector<std::string> expected = Texts({"10 20", "11 21", "12 22", "13 23"});
    expected[c.dwMissing] = std::to_string(10 + c.dwMissing) + " -";
    EXPECT_EQ(expected, rig.Periods());
    EXPECT_EQ(0u, rig.m_Assembler.Gaps(0));
    EXPECT_EQ(1u, rig.m_Assembler.Gaps(1));
    EXPECT_EQ(FRAMES, rig.m_Assembler.GapFrames(1));
}

INSTANTIATE_TEST_SUITE_P(Stream, AssemblerGapTest,
                         ::testing::Values(GAP_CASE{"TimeFirst", false, 1, 0}, GAP_CASE{"TimeMiddle", false, 2, 1},
                                           GAP_CASE{"TimeLast", false, 1, 3}, GAP_CASE{"SequenceFirst", true, 2, 0},
                                           GAP_CASE{"SequenceMiddle", true, 1, 2},
                                           GAP_CASE{"SequenceLast", true, 2, 3}),
                         [](const auto& info) { return std::string(info.param.pszWhat); });

TEST(AssemblerTest, BlocksOfTheWrongSizeArePaddedOrCutAndCounted)
{
    struct CASE {
        std::uint32_t dwFrames;
        const char* pszPeriod;  // as Periods() shows the first frame
        std::uint64_t qwGapFrames;
    };
    for (const CASE c : {CASE{FRAMES - 1, "10 20", 1}, CASE{FRAMES + 3, "10 20", 0}, CASE{1, "10 20", FRAMES - 1}}) {
        SCOPED_TRACE(c.dwFrames);
        CAssemblyRig rig(TWO, 2, false);
        rig.Block(0, T0, 10);
        rig.Block(1, T0 + 1, 20, c.dwFrames);
        std::vector<std::uint8_t> frames(FRAMES * 4);
        ASSERT_EQ(FRAMES, rig.m_Ring.Read(frames.data(), FRAMES));
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            std::uint16_t awFrame[2];
            std::memcpy(awFrame, &frames[f * 4], 4);
            EXPECT_EQ(10, awFrame[0]);
            EXPECT_EQ(f < c.dwFrames ? 20 : 0, awFrame[1]) << "frame " << f;
        }
        EXPECT_EQ(1u, rig.m_Assembler.Gaps(1));
        EXPECT_EQ(c.qwGapFrames, rig.m_Assembler.GapFrames(1));
        EXPECT_EQ(0u, rig.m_Assembler.Gaps(0));
        // The next period is in place: nothing of the long block spilled into it.
        rig.Block(0, T0 + TICKS, 11);
        rig.Block(1, T0 + TICKS + 1, 21);
        EXPECT_EQ(Texts({"11 21"}), rig.Periods());
    }
}

TEST(AssemblerTest, DuplicatesLateBlocksAndBlocksOfOtherChannelsAreIgnored)
{
    for (const bool bSequence : {false, true}) {
        SCOPED_TRACE(bSequence);
        CAssemblyRig rig(TWO, 1, bSequence);
        const auto Stamp = [&](std::int64_t n) { return bSequence ? n : T0 + n * TICKS; };
        rig.Block(0, Stamp(0), 10);
        rig.Block(0, Stamp(0), 99);  // the same block again
        rig.Block(1, Stamp(0), 20);
        rig.Block(0, Stamp(1), 11);
        rig.Block(1, Stamp(1), 21);
        if (bSequence) {
            rig.Block(1, Stamp(0), 98);  // a period the channel has passed
        }
        const std::uint8_t abyOther[FRAMES] = {77, 77, 77, 77};
        rig.m_Assembler.Deliver(AUD_CHANNEL_ID(0, 2), Stamp(2), abyOther, FRAMES);
        rig.m_Assembler.Deliver(AUD_CHANNEL_ID(0, 0), Stamp(2), abyOther, 0);
        rig.m_Assembler.Deliver(AUD_CHANNEL_ID(0, 0), Stamp(2), nullptr, FRAMES);
        rig.Block(0, Stamp(2), 12);
        rig.Block(1, Stamp(2), 22);
        EXPECT_EQ(Texts({"10 20", "11 21", "12 22"}), rig.Periods());
        EXPECT_EQ(0u, rig.m_Assembler.Gaps(0) + rig.m_Assembler.Gaps(1));
    }
}

// Time stamps of successive intervals as a card gives them, relative to the nominal interval.
struct CLOCK_CASE {
    const char* pszWhat;
    double adSteps[2];  // the intervals between blocks alternate between these, in nominal intervals
};

class AssemblerClockTest : public ::testing::TestWithParam<CLOCK_CASE> {};

TEST_P(AssemblerClockTest, EachIntervalIsOnePeriodWithoutFalseGaps)
{
    const CLOCK_CASE& c = GetParam();
    CAssemblyRig rig(TWO, 1, false);
    constexpr std::size_t INTERVALS = 400;
    std::size_t nPeriods = 0;
    double dAt = 0;
    for (std::size_t n = 0; n < INTERVALS; ++n) {
        const auto llStamp = T0 + static_cast<std::int64_t>(dAt * TICKS);
        rig.Block(0, llStamp, 10);
        rig.Block(1, llStamp + 25, 20);
        dAt += c.adSteps[n % 2];
        nPeriods += rig.Periods().size();
    }
    EXPECT_EQ(INTERVALS, nPeriods);
    EXPECT_EQ(0u, rig.m_Assembler.Gaps(0) + rig.m_Assembler.Gaps(1));
}

// A card clock 2 % off drifts by 8 intervals over the run: measured from the first block, the
// periods would slip. Every other interval served two thirds of an interval late, the next on
// time. Intervals delivered at once carry stamps close together; an interval generated between
// two of the card's own carries a stamp anywhere between theirs.
INSTANTIATE_TEST_SUITE_P(Stream, AssemblerClockTest,
                         ::testing::Values(CLOCK_CASE{"Slow", {1.02, 1.02}}, CLOCK_CASE{"Fast", {0.98, 0.98}},
                                           CLOCK_CASE{"Jitter", {1.4, 0.6}}, CLOCK_CASE{"Late", {1.7, 0.3}},
                                           CLOCK_CASE{"AtOnce", {0.0001, 0.0001}},
                                           CLOCK_CASE{"ExtraBetweenTicks", {0.3, 0.7}}),
                         [](const auto& info) { return std::string(info.param.pszWhat); });

TEST(AssemblerTest, ADroppedIntervalIsAGapOnEveryChannelThatMissedIt)
{
    CAssemblyRig rig(TWO, 1, false);
    rig.Block(0, T0, 10);
    rig.Block(1, T0 + 1, 20);
    // Interval 1 never came; in interval 2 the card kept channel 0 only, as it does with 128
    // records waiting.
    rig.Block(0, T0 + 2 * TICKS + 5, 12);
    rig.Block(0, T0 + 3 * TICKS - 7, 13);
    rig.Block(1, T0 + 3 * TICKS + 2, 23);
    EXPECT_EQ(Texts({"10 20", "- -", "12 -", "13 23"}), rig.Periods());
    EXPECT_EQ(1u, rig.m_Assembler.Gaps(0));
    EXPECT_EQ(2u, rig.m_Assembler.Gaps(1));
}

TEST(AssemblerTest, APeriodWaitsForAChannelNoLongerThanTheWindow)
{
    CAssemblyRig rig(TWO, 1, true, 8);
    constexpr std::uint32_t WINDOW = CStreamAssembler::WINDOW_MAX;
    rig.Block(1, 0, 20);
    std::vector<std::string> periods;
    for (std::uint32_t n = 0; n < 10; ++n) {
        rig.Block(0, n, 10 + n);
        const std::vector<std::string> published = rig.Periods();
        periods.insert(periods.end(), published.begin(), published.end());
        // Channel 1 fell silent after period 0: only the newest periods wait for it.
        EXPECT_EQ(1 + (n > WINDOW ? n - WINDOW : 0), periods.size()) << n;
    }
    rig.m_Assembler.Flush();
    const std::vector<std::string> rest = rig.Periods();
    periods.insert(periods.end(), rest.begin(), rest.end());
    EXPECT_EQ(Texts({"10 20", "11 -", "12 -", "13 -", "14 -", "15 -", "16 -", "17 -", "18 -", "19 -"}), periods);
    EXPECT_EQ(9u, rig.m_Assembler.Gaps(1));
}

TEST(AssemblerTest, AtTheEndOfAChainEveryPeriodButTheNewestIsFinal)
{
    CAssemblyRig rig(TWO, 1, true);
    rig.Block(0, 0, 10);
    rig.Block(0, 1, 11);
    rig.Block(0, 2, 12);
    rig.m_Assembler.EndOfChain();
    EXPECT_EQ(Texts({"10 -", "11 -"}), rig.Periods());
    rig.Block(1, 2, 22);
    EXPECT_EQ(Texts({"12 22"}), rig.Periods());
}

TEST(AssemblerTest, WithEverySlotUnreadWholePeriodsAreDroppedAndTheirBlocksDiscarded)
{
    CAssemblyRig rig(TWO, 1, true, 2);
    for (std::uint32_t n = 0; n < 4; ++n) {
        rig.Block(0, n, 10 + n);
        rig.Block(1, n, 20 + n);
    }
    EXPECT_EQ(2u, rig.m_Ring.PublishedPeriods());
    EXPECT_EQ(2u, rig.m_Ring.DroppedPeriods());
    EXPECT_EQ(Texts({"10 20", "11 21"}), rig.Periods());
    rig.Block(0, 4, 14);
    rig.Block(1, 4, 24);
    EXPECT_TRUE(rig.m_Ring.IsOverrunNext(false));
    rig.m_Ring.TakeOverrun(false);
    EXPECT_EQ(Texts({"14 24"}), rig.Periods());
    EXPECT_EQ(0u, rig.m_Assembler.Gaps(0) + rig.m_Assembler.Gaps(1)) << "dropped periods are no gaps";
}

TEST(AssemblerTest, AJumpBeyondTheRingIsDroppedAtOnceAShorterOneIsSilence)
{
    struct CASE {
        std::int64_t llJump;
        std::uint64_t qwGaps;  // per channel
        std::uint64_t qwDropped;
    };
    for (const CASE c : {CASE{3, 2, 0}, CASE{1000000000000, 0, 1000000000000 - 1}}) {
        SCOPED_TRACE(c.llJump);
        CAssemblyRig rig(TWO, 1, true, 4);
        rig.Block(0, 0, 10);
        rig.Block(1, 0, 20);
        ASSERT_EQ(1u, rig.Periods().size());
        rig.Block(0, c.llJump, 11);
        rig.Block(1, c.llJump, 21);
        EXPECT_EQ(c.qwDropped, rig.m_Ring.DroppedPeriods());
        if (c.qwDropped != 0) {
            EXPECT_TRUE(rig.m_Ring.IsOverrunNext(false));
            rig.m_Ring.TakeOverrun(false);
        }
        const std::vector<std::string> periods = rig.Periods();
        ASSERT_FALSE(periods.empty());
        EXPECT_EQ("11 21", periods.back());
        EXPECT_EQ(c.qwGaps + 1, periods.size());
        EXPECT_EQ(c.qwGaps, rig.m_Assembler.Gaps(0));
        EXPECT_EQ(c.qwGaps, rig.m_Assembler.Gaps(1));
    }
}

}  // namespace
