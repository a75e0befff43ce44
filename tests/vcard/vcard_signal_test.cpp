// The virtual card's signal: every channel of 2, 3 and 4 boards carries its own documented tone
// at every rate and both sample sizes, and each channel's samples run on without a step across
// record edges, stops and runs, changes of interval and format, and dropped records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/events.h"
#include "vcard_fixture.h"

using namespace vcard_test;

namespace {

// The amplitude of the component of f Hz in the record's samples (Goertzel), for records that
// hold a whole number of its periods: the tone's amplitude for the record's own frequency, 0 for
// another one (the levels are taken around the format's silence).
double Amplitude(const DRIVER_AUDIO_DATA& record, std::uint32_t dwBits, std::uint32_t dwSampleFreq, std::uint32_t dwFreq)
{
    const std::size_t nSamples = record.dwBytes / (dwBits / 8);
    const double dblCoeff = 2 * std::cos(2 * std::numbers::pi * dwFreq / dwSampleFreq);
    double dblPrev = 0;
    double dblPrev2 = 0;
    for (std::size_t i = 0; i < nSamples; ++i) {
        const double dblSample = SampleOf(record.pBuffer, dwBits, i) - (dwBits == 8 ? 128 : 0);
        const double dblNext = dblSample + dblCoeff * dblPrev - dblPrev2;
        dblPrev2 = dblPrev;
        dblPrev = dblNext;
    }
    const double dblPower = dblPrev * dblPrev + dblPrev2 * dblPrev2 - dblCoeff * dblPrev * dblPrev2;
    return 2 * std::sqrt(std::max(dblPower, 0.0)) / static_cast<double>(nSamples);
}

// A card of dwBoards boards, set up with the event registered.
class VirtualCardSignalTest : public VirtualCardEventTest {
protected:
    explicit VirtualCardSignalTest(std::uint32_t dwBoards = 2) : VirtualCardEventTest(Boards(dwBoards)) {}

    static audcap::VirtualCardConfig Boards(std::uint32_t dwBoards)
    {
        audcap::VirtualCardConfig config;
        config.dwBoardCount = dwBoards;
        return config;
    }

    void SetupWith(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> channels)
    {
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
        ASSERT_TRUE(m_Calls.Register(m_hEvent));
        for (const auto& [dwBoard, dwChannel] : channels) {
            ASSERT_TRUE(m_Calls.Enable(dwBoard, dwChannel, 1));
        }
    }

    void SetFormat(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwBits, std::uint32_t dwSampleFreq)
    {
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, dwBoard, dwChannel, dwBits));
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_SAMPLE_FREQ, dwBoard, dwChannel, dwSampleFreq));
    }

};

// ---- Every channel its own tone ---------------------------------------------------------------

struct TONE_CASE {
    std::uint32_t dwBoards;
    std::uint32_t dwBits;
    std::uint32_t dwSampleFreq;
};

class VirtualCardToneTest : public VirtualCardSignalTest, public ::testing::WithParamInterface<TONE_CASE> {
protected:
    VirtualCardToneTest() : VirtualCardSignalTest(GetParam().dwBoards) {}
};

// Records of 40 ms hold whole periods of every channel's frequency (multiples of 25 Hz) and
// whole samples at every rate, so each frequency is exactly one bin of the others' spectrum.
TEST_P(VirtualCardToneTest, EveryChannelCarriesItsOwnDocumentedTone)
{
    const TONE_CASE& c = GetParam();
    const double dblAmplitude = c.dwBits == 8 ? AUDCAP_VCARD_AMPLITUDE_8 : AUDCAP_VCARD_AMPLITUDE_16;
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 40));
    for (std::uint32_t b = 0; b < c.dwBoards; ++b) {
        for (std::uint32_t ch = 0; ch < AUD_CHANNELS_PER_BOARD; ++ch) {
            SetFormat(b, ch, c.dwBits, c.dwSampleFreq);
        }
    }
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Register(m_hEvent));
    for (std::uint32_t b = 0; b < c.dwBoards; ++b) {
        for (std::uint32_t ch = 0; ch < AUD_CHANNELS_PER_BOARD; ++ch) {
            ASSERT_TRUE(m_Calls.Enable(b, ch, 1));
        }
    }
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    ASSERT_TRUE(m_Calls.Generate());
    const std::vector<DRIVER_AUDIO_DATA> records = m_Calls.TakeAll();
    ASSERT_EQ(c.dwBoards * AUD_CHANNELS_PER_BOARD, records.size());
    for (const DRIVER_AUDIO_DATA& record : records) {
        SCOPED_TRACE(testing::Message() << "board " << record.dwBoard << " channel " << record.dwChannel);
        ASSERT_EQ(c.dwSampleFreq / 25 * (c.dwBits / 8), record.dwBytes);
        EXPECT_TRUE(HoldsSignal(record, c.dwBits, c.dwSampleFreq, 0));
        const std::uint32_t dwOwn = AUDCAP_VCARD_SIGNAL_FREQ(record.dwBoard, record.dwChannel);
        EXPECT_NEAR(dblAmplitude, Amplitude(record, c.dwBits, c.dwSampleFreq, dwOwn), dblAmplitude * 0.01);
        // Every frequency of the 64 channels, of boards present or not.
        for (std::uint32_t dwOther = 0; dwOther < AUD_BOARDS_MAX * AUD_CHANNELS_PER_BOARD; ++dwOther) {
            const std::uint32_t dwFreq = AUDCAP_VCARD_SIGNAL_FREQ(0, dwOther);
            if (dwFreq != dwOwn) {
                EXPECT_LT(Amplitude(record, c.dwBits, c.dwSampleFreq, dwFreq), dblAmplitude * 0.01) << dwFreq << " Hz";
            }
        }
    }
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
}

INSTANTIATE_TEST_SUITE_P(
    VirtualCard, VirtualCardToneTest,
    ::testing::Values(TONE_CASE{4, 8, 8000}, TONE_CASE{4, 16, 8000}, TONE_CASE{4, 16, 11025}, TONE_CASE{3, 8, 16000},
                      TONE_CASE{2, 16, 22050}, TONE_CASE{4, 8, 32000}, TONE_CASE{3, 16, 44100},
                      TONE_CASE{4, 8, 48000}, TONE_CASE{4, 16, 48000}),
    [](const ::testing::TestParamInfo<TONE_CASE>& info) {
        return std::to_string(info.param.dwBoards) + "Boards" + std::to_string(info.param.dwBits) + "Bit" +
               std::to_string(info.param.dwSampleFreq);
    });

TEST(VirtualCardSignalFrequencyTest, FrequenciesAreDistinctWholeHertzFarBelowHalfTheLowestRate)
{
    EXPECT_EQ(100u, AUDCAP_VCARD_SIGNAL_FREQ(0, 0));
    EXPECT_EQ(125u, AUDCAP_VCARD_SIGNAL_FREQ(0, 1));
    EXPECT_EQ(500u, AUDCAP_VCARD_SIGNAL_FREQ(1, 0));
    EXPECT_EQ(1675u, AUDCAP_VCARD_SIGNAL_FREQ(AUD_BOARDS_MAX - 1, AUD_CHANNELS_PER_BOARD - 1));
    EXPECT_LT(1675u * 2, audcap::VCARD_SAMPLE_FREQS[0] / 2);
}

// ---- No step at any edge ----------------------------------------------------------------------

// Records whose length is no multiple of the sine's period, the longest record, and both sizes:
// record k of a channel holds its samples from k x the record's length on.
TEST_F(VirtualCardSignalTest, SamplesRunOnAcrossRecordEdges)
{
    const struct {
        std::uint32_t dwBits;
        std::uint32_t dwSampleFreq;
        std::uint32_t dwInterval;
        std::uint32_t dwSamples;
    } cases[] = {
        {16, 44100, 37, 1631},   // 1631.7 samples, rounded down
        {8, 22050, 10, 220},     // 220.5
        {16, 11025, 13, 143},    // 143.325
        {8, 48000, 1000, 48000}, // the longest record
        {16, 8000, 990, 7920},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwBits << " bits, " << c.dwSampleFreq << " Hz, " << c.dwInterval << " ms");
        for (const auto& [dwBoard, dwChannel] : {std::pair{0u, 0u}, std::pair{0u, 9u}, std::pair{1u, 15u}}) {
            SetFormat(dwBoard, dwChannel, c.dwBits, c.dwSampleFreq);
        }
        ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, c.dwInterval));
        SetupWith({{0, 0}, {0, 9}, {1, 15}});
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
        std::vector<DRIVER_AUDIO_DATA> records;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(m_Calls.Generate());
            for (const DRIVER_AUDIO_DATA& record : m_Calls.TakeAll()) {
                records.push_back(record);
            }
        }
        ASSERT_EQ(18u, records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(c.dwSamples * (c.dwBits / 8), records[i].dwBytes) << i;
            EXPECT_TRUE(HoldsSignal(records[i], c.dwBits, c.dwSampleFreq, i / 3 * std::uint64_t{c.dwSamples})) << i;
        }
        ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
        // The bytes handed out are never rewritten.
        EXPECT_TRUE(HoldsSignal(records[0], c.dwBits, c.dwSampleFreq, 0));
    }
}

// A channel's samples go on where they stopped, across a stop and a run with another interval
// and another sample size; a new set-up starts them at 0 again. The channel's 625 Hz repeat
// every 64 samples at 8000 Hz, and only the first record starts on a multiple of that.
TEST_F(VirtualCardSignalTest, SamplesRunOnAcrossStopRunAndIntervalChanges)
{
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 30));  // 240 samples at 8000 Hz
    SetupWith({{1, 5}});
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    ASSERT_TRUE(m_Calls.Generate());
    ASSERT_TRUE(m_Calls.Generate());
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 25));  // 200 samples
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, 1, 5, 16));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    ASSERT_TRUE(m_Calls.Generate());
    ASSERT_TRUE(m_Calls.Generate());
    const std::vector<DRIVER_AUDIO_DATA> records = m_Calls.TakeAll();
    ASSERT_EQ(4u, records.size());
    const struct {
        std::uint32_t dwBits;
        std::uint32_t dwBytes;
        std::uint64_t qwFirst;
    } expected[] = {{8, 240, 0}, {8, 240, 240}, {16, 400, 480}, {16, 400, 680}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(expected[i].dwBytes, records[i].dwBytes) << i;
        EXPECT_TRUE(HoldsSignal(records[i], expected[i].dwBits, 8000, expected[i].qwFirst)) << i;
    }

    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    SetupWith({{1, 5}});
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    ASSERT_TRUE(m_Calls.Generate());
    const std::vector<DRIVER_AUDIO_DATA> again = m_Calls.TakeAll();
    ASSERT_EQ(1u, again.size());
    EXPECT_TRUE(HoldsSignal(again[0], 16, 8000, 0));
}

// 16 channels for 9 intervals make 144 records; the 16 of the ninth interval find the ring
// full, and the next records of each channel start after the samples those would have held.
TEST_F(VirtualCardSignalTest, ADroppedRecordLeavesAGapOfItsSamples)
{
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 20));  // 160 samples at 8000 Hz
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Register(m_hEvent));
    for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
        ASSERT_TRUE(m_Calls.Enable(1, c, 1));
    }
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(m_Calls.Generate());
    }
    const std::vector<DRIVER_AUDIO_DATA> kept = m_Calls.TakeAll();
    ASSERT_EQ(128u, kept.size());
    EXPECT_TRUE(HoldsSignal(kept.back(), 8, 8000, 7 * 160));
    ASSERT_TRUE(m_Calls.Generate());
    const std::vector<DRIVER_AUDIO_DATA> after = m_Calls.TakeAll();
    ASSERT_EQ(16u, after.size());
    for (const DRIVER_AUDIO_DATA& record : after) {
        EXPECT_TRUE(HoldsSignal(record, 8, 8000, 9 * 160));
    }
}

}  // namespace

namespace {

TEST(VirtualCardSignalSkipTest, IntervalsSkippedAfterALongStallTakeTheirSamplesWithThem)
{
    CVcardSignal signal;
    ASSERT_TRUE(signal.Arm(0, 3, 16, 8000, 20));  // 160 samples a record
    DRIVER_AUDIO_DATA record{};
    record.dwBoard = 0;
    record.dwChannel = 3;
    signal.FillRecord(&record);
    EXPECT_TRUE(HoldsSignal(record, 16, 8000, 0));
    signal.SkipRecords(0, 3, 1000);
    signal.FillRecord(&record);
    EXPECT_TRUE(HoldsSignal(record, 16, 8000, 1001 * 160)) << "the sine ran on while no record was made";
}

}  // namespace
