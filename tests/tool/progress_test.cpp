// The progress line and its level meter: the line fits every terminal width for 1 to 64
// channels and never holds a line break; it shows each channel's peak and hold in dBFS as a
// bar while they fit, as figures after that, then as one mark each with a legend shown once;
// it follows a change of width at the next redraw. The meter takes peaks of interleaved frames
// or of the channels apart and holds the highest for its hold time of audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "level_meter.h"
#include "progress_display.h"

namespace {

std::vector<CAPTURE_CHANNEL> Channels(std::size_t nCount)
{
    std::vector<CAPTURE_CHANNEL> vecChannels;
    for (std::uint32_t i = 0; i < nCount; ++i) {
        vecChannels.push_back({i / 16, i % 16});
    }
    return vecChannels;
}

float FromDbfs(double dblDb) { return static_cast<float>(std::pow(10.0, dblDb / 20.0)); }

// Levels spread from silence to full scale, so that every kind of mark and figure appears.
std::vector<CHANNEL_LEVEL> SpreadLevels(std::size_t nCount)
{
    std::vector<CHANNEL_LEVEL> vecLevels;
    for (std::size_t i = 0; i < nCount; ++i) {
        const float fLevel = i % 5 == 0 ? 0.0f : FromDbfs(-63.0 + 63.0 * static_cast<double>(i % 5) / 4);
        vecLevels.push_back({fLevel * 0.5f, fLevel});
    }
    return vecLevels;
}

TEST(ProgressLine, FitsEveryTerminalForOneToSixtyFourChannels)
{
    CAPTURE_STATS busy;
    busy.dblElapsed = 3 * 3600 + 17.4;
    busy.qwBytes = 123456789012;
    busy.qwOverruns = 12;
    busy.qwGaps = 345;
    for (const CAPTURE_STATS& stats : {CAPTURE_STATS{}, busy}) {
        for (const std::size_t nColumns : {std::size_t{20}, std::size_t{40}, std::size_t{80}, std::size_t{132},
                                           std::size_t{250}, std::size_t{0}}) {
            for (const std::size_t nChannels : {1, 2, 4, 8, 16, 32, 64}) {
                bool bMarks = false;
                const std::string strLine = CProgressDisplay::FormatLine(stats, SpreadLevels(nChannels), Channels(nChannels),
                                                                         nColumns, &bMarks);
                const std::size_t nWidth = nColumns == 0 ? CProgressDisplay::DEFAULT_COLUMNS : nColumns;
                EXPECT_LT(strLine.size(), nWidth) << nChannels << " channels at " << nColumns << ": " << strLine;
                EXPECT_EQ(strLine.find_first_of("\r\n"), std::string::npos) << strLine;
            }
        }
    }
}

TEST(ProgressLine, ShowsBarsThenFiguresThenMarks)
{
    const CAPTURE_STATS stats;
    bool bMarks = false;
    // Two channels at 120 columns: bars of 20 cells. Peak -12 dBFS fills 48/60 of the bar;
    // the hold at -6 dBFS sits at 54/60.
    const std::vector<CHANNEL_LEVEL> vecTwo{{FromDbfs(-12), FromDbfs(-6)}, {0.0f, 0.0f}};
    std::string strLine = CProgressDisplay::FormatLine(stats, vecTwo, Channels(2), 120, &bMarks);
    EXPECT_FALSE(bMarks);
    EXPECT_NE(strLine.find(" c0 ################.|..  -6.0"), std::string::npos) << strLine;
    EXPECT_NE(strLine.find(" c1 ....................  -inf"), std::string::npos) << strLine;

    // Four channels of one board at 80 columns: still bars, labelled by the channel alone.
    strLine = CProgressDisplay::FormatLine(stats, std::vector<CHANNEL_LEVEL>(4, {FromDbfs(-30), FromDbfs(-30)}),
                                           Channels(4), 80, &bMarks);
    EXPECT_NE(strLine.find(" c3 ###... -30.0"), std::string::npos) << strLine;

    // Eight channels at 80 columns: the holds as figures.
    strLine = CProgressDisplay::FormatLine(stats, std::vector<CHANNEL_LEVEL>(8, {FromDbfs(-20), FromDbfs(-9.6)}),
                                           Channels(8), 80, &bMarks);
    EXPECT_FALSE(bMarks);
    EXPECT_NE(strLine.find(" c7 -10"), std::string::npos) << strLine;

    // Sixty-four channels: one mark each, boards apart, and at 120 columns the loudest hold.
    std::vector<CHANNEL_LEVEL> vecMany(64, {0.0f, 0.0f});
    vecMany[17] = {0.5f, 1.0f};
    const std::string strMarks = "[" + std::string(16, ' ') + "| !" + std::string(14, ' ') + "|";
    strLine = CProgressDisplay::FormatLine(stats, vecMany, Channels(64), 120, &bMarks);
    EXPECT_TRUE(bMarks);
    EXPECT_NE(strLine.find(strMarks), std::string::npos) << strLine;
    EXPECT_NE(strLine.find("] max   0.0 b1c1"), std::string::npos) << strLine;
    // At 80 columns every mark still shows, whole.
    strLine = CProgressDisplay::FormatLine(stats, vecMany, Channels(64), 80, &bMarks);
    EXPECT_NE(strLine.find(strMarks + std::string(16, ' ') + "|" + std::string(16, ' ') + "]"), std::string::npos) << strLine;
}

TEST(ProgressLine, MarksStepSixDecibelsFromTheFloor)
{
    const struct {
        double dblDb;
        char chMark;
    } aCases[] = {{-HUGE_VAL, ' '}, {-61, ' '}, {-59, '.'}, {-53, ':'}, {-47, '-'}, {-41, '='}, {-35, '+'},
                  {-29, '*'},       {-23, '#'}, {-17, '%'}, {-11, '@'}, {-1, '@'},  {0, '!'}};
    for (const auto& c : aCases) {
        bool bMarks = false;
        const float fLevel = std::isinf(c.dblDb) ? 0.0f : FromDbfs(c.dblDb);
        // Twenty channels at 60 columns are shown as marks.
        const std::string strLine = CProgressDisplay::FormatLine({}, std::vector<CHANNEL_LEVEL>(20, {fLevel, fLevel}),
                                                                 Channels(20), 60, &bMarks);
        ASSERT_TRUE(bMarks) << strLine;
        const std::size_t nOpen = strLine.find('[');
        ASSERT_NE(nOpen, std::string::npos) << strLine;
        EXPECT_EQ(strLine[nOpen + 1], c.chMark) << c.dblDb << " dBFS: " << strLine;
    }
}

TEST(ProgressLine, FollowsTheWidthAndShowsTheLegendOnce)
{
    std::ostringstream err;
    std::size_t nColumns = 200;
    const std::vector<CAPTURE_CHANNEL> vecChannels = Channels(16);
    CProgressDisplay progress(err, true, vecChannels, [&] { return nColumns; });
    const std::vector<CHANNEL_LEVEL> vecLevels = SpreadLevels(16);
    progress.Update({}, vecLevels);
    nColumns = 40;
    progress.Update({}, vecLevels);
    progress.Update({}, vecLevels);
    progress.Finish();
    const std::string strText = err.str();
    // The legend once, on a line of its own; then redraws in place.
    const std::string strLegend = CProgressDisplay::Legend(vecChannels);
    ASSERT_EQ(strText.find(strLegend), strText.rfind(strLegend)) << strText;
    std::vector<std::string> vecDraws;
    std::size_t nStart = 0;
    for (std::size_t nAt; (nAt = strText.find('\r', nStart)) != std::string::npos; nStart = nAt + 1) {
        vecDraws.push_back(strText.substr(nAt + 1, strText.find_first_of("\x1b", nAt) - nAt - 1));
    }
    // The wide terminal's line with figures, then the legend once the marks are needed.
    ASSERT_EQ(vecDraws.size(), 4u) << strText;
    EXPECT_LT(vecDraws[0].size(), 200u);
    EXPECT_GT(vecDraws[0].size(), 40u) << "the wide terminal's line uses its room";
    EXPECT_EQ(vecDraws[1], strLegend);
    EXPECT_LT(vecDraws[2].size(), 40u);
    EXPECT_LT(vecDraws[3].size(), 40u);
    EXPECT_EQ(strText.back(), '\n') << "what follows starts on a fresh line";
}

TEST(LevelMeter, TakesPeaksAndHoldsTheHighest)
{
    // Two 16-bit channels at 1000 Hz: the hold lasts 2000 frames.
    CLevelMeter meter(2, 16, 1000);
    const auto Frames = [](std::int16_t nLeft, std::int16_t nRight, std::uint32_t dwFrames) {
        std::vector<std::uint8_t> vecFrames;
        for (std::uint32_t i = 0; i < dwFrames; ++i) {
            for (const std::int16_t nValue : {i == dwFrames / 2 ? nLeft : std::int16_t{0}, nRight}) {
                vecFrames.push_back(static_cast<std::uint8_t>(nValue & 0xFF));
                vecFrames.push_back(static_cast<std::uint8_t>((nValue >> 8) & 0xFF));
            }
        }
        return vecFrames;
    };
    std::vector<std::uint8_t> vecFrames = Frames(-32768, 8192, 500);
    meter.Add(vecFrames.data(), 500);
    std::vector<CHANNEL_LEVEL> vecLevels = meter.Take();
    EXPECT_FLOAT_EQ(vecLevels[0].fPeak, 1.0f) << "the most negative sample is full scale";
    EXPECT_FLOAT_EQ(vecLevels[1].fPeak, 0.25f);
    EXPECT_NEAR(CLevelMeter::ToDbfs(vecLevels[1].fPeak), -12.04, 0.01);
    // Looks between two blocks (the line is redrawn more often than blocks come) show the
    // last block's peaks, not silence.
    for (int nLook = 0; nLook < 4; ++nLook) {
        vecLevels = meter.Take();
        EXPECT_FLOAT_EQ(vecLevels[0].fPeak, 1.0f);
        EXPECT_FLOAT_EQ(vecLevels[1].fPeak, 0.25f);
    }
    // Quieter audio: the peaks follow at once, the holds stay for 2000 frames of audio.
    vecFrames = Frames(16384, 0, 1000);
    meter.Add(vecFrames.data(), 1000);
    vecLevels = meter.Take();
    EXPECT_FLOAT_EQ(vecLevels[0].fPeak, 0.5f);
    EXPECT_FLOAT_EQ(vecLevels[0].fHold, 1.0f);
    EXPECT_FLOAT_EQ(vecLevels[1].fHold, 0.25f);
    meter.Add(vecFrames.data(), 1000);
    vecLevels = meter.Take();
    EXPECT_FLOAT_EQ(vecLevels[0].fHold, 0.5f) << "held for 2000 frames, then the current peak";
    EXPECT_FLOAT_EQ(vecLevels[1].fHold, 0.0f);

    // 8-bit samples are unsigned around 128.
    CLevelMeter meter8(1, 8, 1000);
    const std::uint8_t abSamples[] = {128, 160, 0, 128};
    meter8.Add(abSamples, 4);
    EXPECT_FLOAT_EQ(meter8.Take()[0].fPeak, 1.0f);
    EXPECT_EQ(CLevelMeter::ToDbfs(0.0f), -HUGE_VAL);
}

// The channels apart give each channel the levels its samples in the frames give it.
TEST(LevelMeter, TheChannelsApartMeasureAsTheFrames)
{
    for (const std::uint32_t dwBits : {8u, 16u}) {
        SCOPED_TRACE(dwBits);
        constexpr std::size_t CHANNELS = 3;
        constexpr std::uint32_t FRAMES = 50;
        const std::size_t nSampleBytes = dwBits / 8;
        std::vector<std::uint8_t> vecFrames(FRAMES * CHANNELS * nSampleBytes);
        std::vector<std::vector<std::uint8_t>> vecChannels(CHANNELS, std::vector<std::uint8_t>(FRAMES * nSampleBytes));
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            for (std::size_t c = 0; c < CHANNELS; ++c) {
                // A different peak per channel, at a different frame.
                const std::uint16_t wSample = static_cast<std::uint16_t>(
                    f == 7 * c + 3 ? (dwBits == 8 ? 20 * c : 0x8000 - 0x1000 * c) : (dwBits == 8 ? 128 : 0));
                std::memcpy(&vecFrames[(f * CHANNELS + c) * nSampleBytes], &wSample, nSampleBytes);
                std::memcpy(&vecChannels[c][f * nSampleBytes], &wSample, nSampleBytes);
            }
        }
        CLevelMeter frames(CHANNELS, dwBits, 1000);
        CLevelMeter apart(CHANNELS, dwBits, 1000);
        frames.Add(vecFrames.data(), FRAMES);
        const void* const apChannels[] = {vecChannels[0].data(), vecChannels[1].data(), vecChannels[2].data()};
        apart.AddChannels(apChannels, FRAMES);
        const std::vector<CHANNEL_LEVEL> vecExpected = frames.Take();
        const std::vector<CHANNEL_LEVEL> vecGot = apart.Take();
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            EXPECT_GT(vecExpected[c].fPeak, 0.5f) << c;
            EXPECT_FLOAT_EQ(vecGot[c].fPeak, vecExpected[c].fPeak) << c;
        }
        EXPECT_NE(vecGot[0].fPeak, vecGot[2].fPeak);
    }
}

}  // namespace
