// The files of a capture, fed with frames whose every sample is known: segments put end to end
// are exactly the frames, channel by channel, whatever the sizes of the writes; every format
// holds the samples unchanged; headers are current every second while a file is still being
// written; a WAV file becomes RF64 rather than wrap its sizes at 4 GiB; a later segment never
// replaces a file; and the broadcast-WAV chunk carries the local time of the first sample.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>

#include "audio_file.h"
#include "file_set.h"
#include "stdout_sink.h"
#include "tool_run.h"
#include "support/time_zone_scope.h"

namespace {

constexpr std::int64_t NS_PER_SECOND = 1000000000;
// 2024-05-01T22:30:15.5Z
constexpr std::int64_t START_NS = 1714602615LL * NS_PER_SECOND + NS_PER_SECOND / 2;

// The sample of channel c at frame n: distinct across channels and frames, never silence.
std::uint16_t KnownSample(std::size_t nChannel, std::uint64_t qwFrame, std::uint32_t dwBits)
{
    const auto wValue = static_cast<std::uint16_t>(qwFrame * 7 + nChannel * 1009 + 1);
    return dwBits == 8 ? static_cast<std::uint16_t>(wValue & 0xFF) : wValue;
}

std::vector<std::uint8_t> KnownFrames(std::size_t nChannels, std::uint64_t qwFirst, std::uint32_t dwFrames,
                                      std::uint32_t dwBits)
{
    const std::size_t nSampleBytes = dwBits / 8;
    std::vector<std::uint8_t> vecFrames(dwFrames * nChannels * nSampleBytes);
    for (std::uint32_t f = 0; f < dwFrames; ++f) {
        for (std::size_t c = 0; c < nChannels; ++c) {
            const std::uint16_t wSample = KnownSample(c, qwFirst + f, dwBits);
            std::uint8_t* pbySample = &vecFrames[(f * nChannels + c) * nSampleBytes];
            pbySample[0] = static_cast<std::uint8_t>(wSample);
            if (nSampleBytes == 2) {
                pbySample[1] = static_cast<std::uint8_t>(wSample >> 8);
            }
        }
    }
    return vecFrames;
}

// A file's samples as 16-bit values the way libsndfile reads any integer format.
struct READ_BACK {
    bool bOpened = false;
    int nFormat = 0;
    int nChannels = 0;
    int nSampleFreq = 0;
    std::int64_t llFrames = 0;  // as the header counts them
    std::vector<short> vecSamples;
};

READ_BACK ReadBack(const std::string& strPath)
{
    READ_BACK back;
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    if (pFile == nullptr) {
        return back;
    }
    back.bOpened = true;
    back.nFormat = info.format;
    back.nChannels = info.channels;
    back.nSampleFreq = info.samplerate;
    back.llFrames = info.frames;
    // To the end, not to the frame count: a file still being written may not know it yet.
    short asChunk[4096];
    const sf_count_t llChunk = static_cast<sf_count_t>(std::size(asChunk)) / info.channels * info.channels;
    for (sf_count_t llRead = 0; (llRead = sf_read_short(pFile, asChunk, llChunk)) > 0;) {
        back.vecSamples.insert(back.vecSamples.end(), asChunk, asChunk + llRead);
    }
    sf_close(pFile);
    return back;
}

// What libsndfile makes of a known sample when it reads it as a 16-bit value.
short AsShort(std::uint16_t wSample, std::uint32_t dwBits)
{
    return dwBits == 8 ? static_cast<short>((wSample - 128) * 256) : static_cast<short>(wSample);
}

FILE_SET_LAYOUT Layout(const CScratchFolder& folder, std::size_t nChannels, std::uint32_t dwBits, bool bInterleave,
                       std::optional<std::uint64_t> optSegmentFrames, EFileFormat eFormat = EFileFormat::Wav)
{
    FILE_SET_LAYOUT layout{{}, {8000, dwBits}, eFormat, bInterleave, folder.Str(), {}, optSegmentFrames, {}};
    for (std::uint32_t c = 0; c < nChannels; ++c) {
        layout.vecChannels.push_back({c / 2, c % 2 + 3});
    }
    layout.strPattern = CNamePattern::Default(bInterleave, optSegmentFrames.has_value());
    return layout;
}

struct SEGMENT_CASE {
    const char* pszName;
    std::size_t nChannels;
    std::uint32_t dwBits;
    bool bInterleave;
    std::uint64_t qwSegmentFrames;
    std::vector<std::uint32_t> vecWrites;  // frames per write, repeated until the total
    std::uint64_t qwTotalFrames;
    // Into the files' room, channel by channel, wherever the set offers it, as a read apart
    // does; a read that fills less than the room leaves dwShortBy frames of it (made wrong).
    bool bApart = false;
    std::uint32_t dwShortBy = 0;
};

// Frames dwFirst on of the known ones into each channel's room, the last dwWrong made wrong.
void FillRoom(const CHANNEL_ROOM& room, std::size_t nChannels, std::uint64_t qwFirst, std::uint32_t dwWrong,
              std::uint32_t dwBits)
{
    const std::size_t nSampleBytes = dwBits / 8;
    for (std::size_t c = 0; c < nChannels; ++c) {
        auto* pbyRoom = static_cast<std::uint8_t*>(room.ppChannels[c]);
        for (std::uint32_t f = 0; f < room.dwFrames; ++f) {
            const std::uint16_t wSample = f + dwWrong < room.dwFrames ? KnownSample(c, qwFirst + f, dwBits) : 0xAAAA;
            std::memcpy(pbyRoom + f * nSampleBytes, &wSample, nSampleBytes);
        }
    }
}

class Segments : public ::testing::TestWithParam<SEGMENT_CASE> {};

TEST_P(Segments, PutEndToEndAreExactlyTheFrames)
{
    const SEGMENT_CASE& c = GetParam();
    CScratchFolder folder;
    std::vector<WRITTEN_FILE> vecFiles;
    {
        CFileSet files(Layout(folder, c.nChannels, c.dwBits, c.bInterleave, c.qwSegmentFrames),
                       [&](const WRITTEN_FILE& file) { vecFiles.push_back(file); });
        ASSERT_TRUE(files.Prepare());
        std::uint64_t qwWritten = 0;
        for (std::size_t i = 0; qwWritten < c.qwTotalFrames; ++i) {
            const auto dwFrames = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(c.vecWrites[i % c.vecWrites.size()], c.qwTotalFrames - qwWritten));
            const CHANNEL_ROOM room = c.bApart ? files.Room(dwFrames) : CHANNEL_ROOM{};
            if (room.dwFrames != 0) {
                ASSERT_LE(room.dwFrames, dwFrames);
                const std::uint32_t dwFilled = room.dwFrames - std::min(c.dwShortBy, room.dwFrames - 1);
                FillRoom(room, c.nChannels, qwWritten, room.dwFrames - dwFilled, c.dwBits);
                ASSERT_TRUE(files.Commit(dwFilled)) << files.Error();
                qwWritten += dwFilled;
                continue;
            }
            const std::vector<std::uint8_t> vecFrames = KnownFrames(c.nChannels, qwWritten, dwFrames, c.dwBits);
            ASSERT_TRUE(files.Write(vecFrames.data(), dwFrames, START_NS + static_cast<std::int64_t>(qwWritten) * NS_PER_SECOND / 8000))
                << files.Error();
            qwWritten += dwFrames;
        }
        ASSERT_TRUE(files.Finish()) << files.Error();
    }
    const std::size_t nStreams = c.bInterleave ? 1 : c.nChannels;
    const std::uint64_t qwSegments = (c.qwTotalFrames + c.qwSegmentFrames - 1) / c.qwSegmentFrames;
    ASSERT_EQ(vecFiles.size(), qwSegments * nStreams);
    for (std::size_t s = 0; s < nStreams; ++s) {
        SCOPED_TRACE(s);
        std::vector<short> vecJoined;
        for (std::uint64_t k = 0; k < qwSegments; ++k) {
            // Each segment's files are reported together, in channel order.
            const WRITTEN_FILE& file = vecFiles[k * nStreams + s];
            EXPECT_EQ(file.qwSegment, k);
            EXPECT_EQ(file.qwFirstFrame, k * c.qwSegmentFrames);
            EXPECT_EQ(file.qwFrames, std::min(c.qwSegmentFrames, c.qwTotalFrames - k * c.qwSegmentFrames));
            EXPECT_EQ(file.llStartNs, START_NS + static_cast<std::int64_t>(file.qwFirstFrame) * NS_PER_SECOND / 8000);
            EXPECT_EQ(file.optChannel.has_value(), !c.bInterleave);
            const READ_BACK back = ReadBack(file.strPath);
            ASSERT_TRUE(back.bOpened) << file.strPath;
            ASSERT_EQ(back.vecSamples.size(), file.qwFrames * (c.bInterleave ? c.nChannels : 1)) << file.strPath;
            vecJoined.insert(vecJoined.end(), back.vecSamples.begin(), back.vecSamples.end());
        }
        const std::size_t nWide = c.bInterleave ? c.nChannels : 1;
        ASSERT_EQ(vecJoined.size(), c.qwTotalFrames * nWide);
        for (std::uint64_t n = 0; n < c.qwTotalFrames; ++n) {
            for (std::size_t w = 0; w < nWide; ++w) {
                const std::size_t nChannel = c.bInterleave ? w : s;
                if (vecJoined[n * nWide + w] != AsShort(KnownSample(nChannel, n, c.dwBits), c.dwBits)) {
                    FAIL() << "frame " << n << " of channel " << nChannel << " is not the one written";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Segments,
    ::testing::Values(
        // Writes that end exactly on the boundaries, that cross them, and that are one frame.
        SEGMENT_CASE{"WritesOnTheBoundaries", 2, 16, false, 800, {800}, 4000},
        SEGMENT_CASE{"WritesAcrossTheBoundaries", 3, 16, false, 1000, {333, 777, 1}, 4321},
        SEGMENT_CASE{"SingleFrames8Bit", 2, 8, false, 10, {1}, 35},
        // Many channels taken apart, writes of many sizes.
        SEGMENT_CASE{"ManyChannelsWritesAcrossTheTiles", 19, 16, false, 1000, {333, 64, 7}, 2100},
        SEGMENT_CASE{"InterleavedOneWriteOfManySegments", 4, 8, true, 500, {2600}, 5200},
        SEGMENT_CASE{"InterleavedUnevenWrites", 3, 16, true, 8000, {4096, 3, 8191}, 20000},
        // Straight into the room, across the boundaries, filling less than it, and past the
        // files' pending blocks (8192 frames of 16 bits).
        SEGMENT_CASE{"ApartAcrossTheBoundaries", 3, 16, false, 1000, {333, 777, 1}, 4321, true},
        SEGMENT_CASE{"ApartFillingLessThanTheRoom8Bit", 2, 8, false, 500, {160, 37}, 2100, true, 5},
        SEGMENT_CASE{"ApartPastThePendingBlocks", 2, 16, false, 20000, {5000, 3000}, 41000, true, 1}),
    [](const ::testing::TestParamInfo<SEGMENT_CASE>& info) { return std::string(info.param.pszName); });

struct FORMAT_CASE {
    const char* pszName;
    EFileFormat eFormat;
    std::uint32_t dwBits;
    bool bBounded;       // the capture's length is known, so WAV can stay plain
    int nMajorFormat;    // as libsndfile reads the file back
    std::size_t nHeldBack;  // frames the encoder may hold past a refresh (FLAC: a block of 4096)
};

class Formats : public ::testing::TestWithParam<FORMAT_CASE> {};

// Every format holds the card's samples exactly, and its header is current every second while
// the file is still being written (a copy taken then, as a killed recorder would leave it).
TEST_P(Formats, HoldTheSamplesAndKeepTheHeaderCurrent)
{
    const FORMAT_CASE& c = GetParam();
    CScratchFolder folder;
    FILE_SET_LAYOUT layout = Layout(folder, 2, c.dwBits, false, std::nullopt, c.eFormat);
    if (c.bBounded) {
        layout.optTotalFrames = 3 * 8000;
    }
    std::vector<WRITTEN_FILE> vecFiles;
    const std::string strFirst = folder.Str() + "/board0_ch03" + FormatExtension(c.eFormat);
    {
        CFileSet files(layout, [&](const WRITTEN_FILE& file) { vecFiles.push_back(file); });
        ASSERT_TRUE(files.Prepare());
        // 2.5 s in writes of 100 ms: refreshed at 1 s and at 2 s.
        for (std::uint64_t n = 0; n < 20000; n += 800) {
            const std::vector<std::uint8_t> vecFrames = KnownFrames(2, n, 800, c.dwBits);
            ASSERT_TRUE(files.Write(vecFrames.data(), 800, START_NS)) << files.Error();
        }
        const std::string strCopy = folder.Str() + "/copy" + FormatExtension(c.eFormat);
        std::filesystem::copy_file(strFirst, strCopy);
        const READ_BACK copy = ReadBack(strCopy);
        ASSERT_TRUE(copy.bOpened) << "the file being written is readable";
        EXPECT_GE(copy.vecSamples.size(), 16000u - c.nHeldBack) << "the file holds the last refresh";
        EXPECT_GE(copy.llFrames, 16000 - static_cast<std::int64_t>(c.nHeldBack)) << "the header counts it";
        EXPECT_LE(copy.llFrames, static_cast<std::int64_t>(copy.vecSamples.size())) << "and no more";
        ASSERT_TRUE(files.Finish()) << files.Error();
    }
    ASSERT_EQ(vecFiles.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        const READ_BACK back = ReadBack(vecFiles[s].strPath);
        ASSERT_TRUE(back.bOpened) << vecFiles[s].strPath;
        EXPECT_EQ(back.nFormat & SF_FORMAT_TYPEMASK, c.nMajorFormat);
        EXPECT_EQ(back.nSampleFreq, 8000);
        ASSERT_EQ(back.vecSamples.size(), 20000u);
        for (std::uint64_t n = 0; n < 20000; ++n) {
            ASSERT_EQ(back.vecSamples[n], AsShort(KnownSample(s, n, c.dwBits), c.dwBits)) << "frame " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Formats,
    ::testing::Values(FORMAT_CASE{"Wav8", EFileFormat::Wav, 8, true, SF_FORMAT_WAV, 0},
                      FORMAT_CASE{"Wav16", EFileFormat::Wav, 16, true, SF_FORMAT_WAV, 0},
                      // Unbounded: RF64 that stays RIFF while small, with the plain format chunk too.
                      FORMAT_CASE{"WavUnbounded", EFileFormat::Wav, 16, false, SF_FORMAT_WAV, 0},
                      FORMAT_CASE{"WavUnbounded8", EFileFormat::Wav, 8, false, SF_FORMAT_WAV, 0},
                      FORMAT_CASE{"Rf64", EFileFormat::Rf64, 16, false, SF_FORMAT_RF64, 0},
                      FORMAT_CASE{"W64", EFileFormat::W64, 8, false, SF_FORMAT_W64, 0},
                      FORMAT_CASE{"Flac8", EFileFormat::Flac, 8, false, SF_FORMAT_FLAC, 4096},
                      FORMAT_CASE{"Flac16", EFileFormat::Flac, 16, false, SF_FORMAT_FLAC, 4096},
                      FORMAT_CASE{"Caf8", EFileFormat::Caf, 8, false, SF_FORMAT_CAF, 0},
                      FORMAT_CASE{"Caf16", EFileFormat::Caf, 16, false, SF_FORMAT_CAF, 0}),
    [](const ::testing::TestParamInfo<FORMAT_CASE>& info) { return std::string(info.param.pszName); });

TEST(ChooseContainer, WavStaysPlainOnlyWhenItCannotReachTheLimit)
{
    constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
    struct CASE {
        EFileFormat eFormat;
        std::optional<std::uint64_t> optMaxDataBytes;
        EContainer eExpected;
    };
    const CASE aCases[] = {
        {EFileFormat::Wav, std::nullopt, EContainer::Rf64Auto},          // until stopped
        {EFileFormat::Wav, 345600000, EContainer::Wav},                  // an hour of one 48 kHz 16-bit channel
        {EFileFormat::Wav, 64 * std::uint64_t{345600000}, EContainer::Rf64Auto},  // the same, 64 channels interleaved
        {EFileFormat::Wav, 4 * GIB - 1024 * 1024, EContainer::Wav},
        {EFileFormat::Wav, 4 * GIB - 1024, EContainer::Rf64Auto},        // no room left for the header
        {EFileFormat::Rf64, 100, EContainer::Rf64},
        {EFileFormat::W64, std::nullopt, EContainer::W64},
        {EFileFormat::Flac, std::nullopt, EContainer::Flac},
        {EFileFormat::Caf, std::nullopt, EContainer::Caf},
    };
    for (const CASE& c : aCases) {
        EXPECT_EQ(ChooseContainer(c.eFormat, c.optMaxDataBytes), c.eExpected)
            << "max bytes " << (c.optMaxDataBytes ? std::to_string(*c.optMaxDataBytes) : "none");
    }
}

// Keeps the first bytes of what is written (the header) and only counts the rest, so that a
// file can pass 4 GiB without any of it stored.
class CCountingOutput : public CByteOutput {
public:
    static constexpr std::size_t KEPT = 4096;

    bool Write(const void* pData, std::size_t nBytes) override
    {
        if (m_qwPosition < KEPT) {
            const std::size_t nKeep = std::min<std::size_t>(nBytes, KEPT - m_qwPosition);
            std::memcpy(m_abKept + m_qwPosition, pData, nKeep);
        }
        m_qwPosition += nBytes;
        m_qwLength = std::max(m_qwLength, m_qwPosition);
        return true;
    }
    bool Seek(std::uint64_t qwPosition) override
    {
        m_qwPosition = qwPosition;
        return true;
    }
    std::uint64_t Position() const override { return m_qwPosition; }
    std::uint64_t Length() const override { return m_qwLength; }
    bool Close() override { return true; }

    std::string Tag(std::size_t nAt) const { return std::string(reinterpret_cast<const char*>(m_abKept + nAt), 4); }
    std::uint64_t Word(std::size_t nAt, int nBytes) const
    {
        std::uint64_t qwValue = 0;
        for (int i = nBytes - 1; i >= 0; --i) {
            qwValue = qwValue << 8 | m_abKept[nAt + static_cast<std::size_t>(i)];
        }
        return qwValue;
    }
    // Where a chunk starts in the kept header, or KEPT.
    std::size_t Find(const char* pszTag) const
    {
        const std::uint8_t* pbyEnd = m_abKept + KEPT;
        const std::uint8_t* pbyAt = std::search(m_abKept, pbyEnd, pszTag, pszTag + 4);
        return static_cast<std::size_t>(pbyAt - m_abKept);
    }

private:
    std::uint8_t m_abKept[KEPT] = {};
    std::uint64_t m_qwPosition = 0;
    std::uint64_t m_qwLength = 0;
};

// The header of a file written past 4 GiB, at a refresh just below the limit and one past it:
// RIFF with exact sizes below, RF64 with exact 64-bit sizes above, never a wrapped size.
TEST(AudioFile, WavBecomesRf64PastFourGibibytes)
{
    auto pOwned = std::make_unique<CCountingOutput>();
    CCountingOutput& output = *pOwned;
    CAudioFile file;
    ASSERT_TRUE(file.Open(std::move(pOwned), "big.wav", {EContainer::Rf64Auto, 48000, 16, 2}, START_NS, "board 0",
                          1024 * 1024))
        << file.Error();
    const std::vector<std::uint8_t> vecChunk(64 * 1024 * 1024, 0);
    std::uint64_t qwData = 0;
    const auto WriteUpTo = [&](std::uint64_t qwTarget) {
        while (qwData < qwTarget) {
            const std::size_t nBytes = static_cast<std::size_t>(std::min<std::uint64_t>(vecChunk.size(), qwTarget - qwData));
            ASSERT_TRUE(file.Write(vecChunk.data(), nBytes)) << file.Error();
            qwData += nBytes;
        }
    };
    const auto ExpectExactSizes = [&](const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        const std::size_t nData = output.Find("data");
        ASSERT_LT(nData, CCountingOutput::KEPT);
        EXPECT_EQ(output.Length(), nData + 8 + qwData) << "the data chunk ends the file";
        const std::size_t nFormat = output.Find("fmt ");
        ASSERT_LT(nFormat, CCountingOutput::KEPT);
        if (output.Length() - 8 <= 0xFFFFFFFFu) {
            EXPECT_EQ(output.Tag(0), "RIFF");
            EXPECT_EQ(output.Word(nFormat + 8, 2), 1u) << "the plain format chunk, which every reader takes";
            EXPECT_EQ(output.Word(4, 4), output.Length() - 8);
            EXPECT_EQ(output.Word(nData + 4, 4), qwData);
            return;
        }
        EXPECT_EQ(output.Tag(0), "RF64");
        EXPECT_EQ(output.Word(nFormat + 8, 2), 0xFFFEu) << "RF64 as its writer makes it";
        EXPECT_EQ(output.Word(4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(output.Word(nData + 4, 4), 0xFFFFFFFFu);
        const std::size_t nDs64 = output.Find("ds64");
        ASSERT_LT(nDs64, CCountingOutput::KEPT);
        EXPECT_EQ(output.Word(nDs64 + 8, 8), output.Length() - 8) << "RIFF size";
        EXPECT_EQ(output.Word(nDs64 + 16, 8), qwData) << "data size";
    };
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 32;
    WriteUpTo(LIMIT - 64 * 1024 * 1024);
    ASSERT_TRUE(file.Refresh()) << file.Error();
    ExpectExactSizes("below the limit");
    WriteUpTo(LIMIT + 64 * 1024 * 1024);
    ASSERT_TRUE(file.Refresh()) << file.Error();
    ExpectExactSizes("past the limit");
    ASSERT_TRUE(file.Close()) << file.Error();
    ExpectExactSizes("closed");
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A later segment whose name is taken (its start falls in the same second as another's) gets
// a name of its own, as does a later segment whose name a file of an earlier run has.
TEST(FileSet, ALaterSegmentNeverReplacesAFile)
{
    CScratchFolder folder;
    FILE_SET_LAYOUT layout = Layout(folder, 2, 8, true, 100);
    layout.strPattern = "rec_{start}";
    layout.bOverwrite = true;  // for the first segment only
    const std::string strBase = folder.Str() + "/rec_20240501T223015Z";
    std::ofstream(strBase + ".wav") << "left from an earlier run";
    std::ofstream(strBase + "_1.wav") << "left from an earlier run";
    std::vector<std::string> vecPaths;
    {
        CFileSet files(layout, [&](const WRITTEN_FILE& file) { vecPaths.push_back(file.strPath); });
        ASSERT_TRUE(files.Prepare());
        for (std::uint64_t k = 0; k < 3; ++k) {
            const std::vector<std::uint8_t> vecFrames = KnownFrames(2, k * 100, 100, 8);
            ASSERT_TRUE(files.Write(vecFrames.data(), 100, START_NS)) << files.Error();
        }
        ASSERT_TRUE(files.Finish());
    }
    EXPECT_EQ(vecPaths, (std::vector<std::string>{strBase + ".wav", strBase + "_2.wav", strBase + "_3.wav"}));
    EXPECT_EQ(FileText(strBase + "_1.wav"), "left from an earlier run");
    for (std::size_t k = 0; k < vecPaths.size(); ++k) {
        const READ_BACK back = ReadBack(vecPaths[k]);
        ASSERT_TRUE(back.bOpened) << vecPaths[k];
        ASSERT_EQ(back.vecSamples.size(), 200u);
        EXPECT_EQ(back.vecSamples[0], AsShort(KnownSample(0, k * 100, 8), 8)) << vecPaths[k];
    }
}

// The chunk gives the local date and time of the first sample and the samples since the local
// midnight before it. The zone is set to a fixed offset of the test's own (UTC+3), so that
// the expected fields are plain arithmetic.
TEST(FileSet, BroadcastChunkCarriesTheLocalTimeOfTheFirstSample)
{
    const audcap_test::CTimeZoneScope zone("XYZ-3");
    CScratchFolder folder;
    FILE_SET_LAYOUT layout = Layout(folder, 1, 16, false, std::nullopt);
    layout.Format.dwSampleFreq = 48000;
    layout.optTotalFrames = 480;
    std::string strPath;
    {
        CFileSet files(layout, [&](const WRITTEN_FILE& file) { strPath = file.strPath; });
        ASSERT_TRUE(files.Prepare());
        const std::vector<std::uint8_t> vecFrames = KnownFrames(1, 0, 480, 16);
        ASSERT_TRUE(files.Write(vecFrames.data(), 480, START_NS));
        ASSERT_TRUE(files.Finish());
    }
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    ASSERT_NE(pFile, nullptr);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(pFile, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    sf_close(pFile);
    // 22:30:15.5 UTC is 01:30:15.5 the next day at UTC+3.
    EXPECT_EQ(std::string(bext.origination_date, 10), "2024-05-02");
    EXPECT_EQ(std::string(bext.origination_time, 8), "01:30:15");
    const std::uint64_t qwReference = (std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low;
    EXPECT_EQ(qwReference, (1 * 3600 + 30 * 60 + 15) * 48000u + 24000u);
    EXPECT_EQ(std::string(bext.description), "board 0 channel 3");
    EXPECT_EQ(std::string(bext.originator).rfind("audcap ", 0), 0u) << bext.originator;
}

TEST(StdoutSink, WavHeaderSaysUnknownLengthAsSoxDoes)
{
    CScratchFolder folder;
    const std::string strPath = folder.Str() + "/stream.wav";
    {
        // The sink writes to the descriptor it is given; a file stands in for standard output.
        const int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(nFd, 0);
        CStdoutSink sink(nFd, {16000, 16}, 3, true);
        const std::vector<std::uint8_t> vecFrames = KnownFrames(3, 0, 100, 16);
        ASSERT_TRUE(sink.Write(vecFrames.data(), 100, START_NS)) << sink.Error();
        ASSERT_TRUE(sink.Finish()) << sink.Error();
        close(nFd);
    }
    std::ifstream in(strPath, std::ios::binary);
    const std::vector<std::uint8_t> vecBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(vecBytes.size(), 44u + 100 * 3 * 2);
    const auto Word = [&](std::size_t nAt) {
        return static_cast<std::uint32_t>(vecBytes[nAt] | vecBytes[nAt + 1] << 8 | vecBytes[nAt + 2] << 16 |
                                          static_cast<std::uint32_t>(vecBytes[nAt + 3]) << 24);
    };
    EXPECT_EQ(std::string(vecBytes.begin(), vecBytes.begin() + 4), "RIFF");
    EXPECT_EQ(Word(4), 0x7FFFF000u + 36);
    EXPECT_EQ(std::string(vecBytes.begin() + 36, vecBytes.begin() + 40), "data");
    EXPECT_EQ(Word(40), 0x7FFFF000u);
    EXPECT_EQ(Word(24), 16000u);
    EXPECT_EQ(vecBytes[22], 3);                      // channels
    EXPECT_EQ(vecBytes[32], 6);                      // block align
    const std::vector<std::uint8_t> vecFrames = KnownFrames(3, 0, 100, 16);
    EXPECT_TRUE(std::equal(vecFrames.begin(), vecFrames.end(), vecBytes.begin() + 44));
}

}  // namespace
