// The files of a capture, per channel or interleaved, in segments.
#include "file_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file_output.h"

namespace {

// The pending block of a file: two seconds of its audio, so that the refresh every second
// empties it before it fills, within bounds for very small and very wide files.
constexpr double PENDING_SECONDS = 2.0;
constexpr std::size_t PENDING_BYTES_MIN = 16 * 1024;
constexpr std::size_t PENDING_BYTES_MAX = 4 * 1024 * 1024;
// A later segment's name that is taken gets _1, _2 ... up to this.
constexpr int NAME_SUFFIXES_MAX = 1000;
constexpr std::int64_t NS_PER_SECOND = 1000000000;
// Frames taken apart at a time: 64 channels of 16-bit samples make 8 KiB, well within the cache.
constexpr std::size_t TILE_FRAMES = 64;

// One channel's samples out of nFrames interleaved frames, packed. The sample size is known
// here and the stride is a local, so the loop is a load and a store per sample, unrolled;
// members would be reloaded at every store, which may alias them.
template <std::size_t SAMPLE_BYTES>
void GatherSamples(std::uint8_t* pbyOut, const std::uint8_t* pbyIn, std::size_t nFrameBytes, std::size_t nFrames)
{
#pragma GCC unroll 8
    for (std::size_t f = 0; f < nFrames; ++f) {
        std::memcpy(pbyOut + f * SAMPLE_BYTES, pbyIn + f * nFrameBytes, SAMPLE_BYTES);
    }
}

// Eight 16-bit samples in one register.
using SAMPLES_8 = std::uint16_t __attribute__((vector_size(16)));

// Eight channels' 16-bit samples of eight frames, nFrameBytes apart, to byte nAt of the eight
// channels' rooms: the block turned round in registers, 8 loads and 8 stores for 64 samples.
// Pairs of frames are interleaved sample by sample, then pairs of those two samples at a time,
// then four.
void Transpose8(std::uint8_t* const* ppbyRoom, std::size_t nAt, const std::uint8_t* pbyFrames, std::size_t nFrameBytes)
{
    const auto Load = [&](std::size_t nFrame) {
        SAMPLES_8 samples;
        std::memcpy(&samples, pbyFrames + nFrame * nFrameBytes, sizeof(samples));
        return samples;
    };
    const auto Store = [&](std::size_t nChannel, SAMPLES_8 samples) {
        std::memcpy(ppbyRoom[nChannel] + nAt, &samples, sizeof(samples));
    };
    const SAMPLES_8 f0 = Load(0), f1 = Load(1), f2 = Load(2), f3 = Load(3);
    const SAMPLES_8 f4 = Load(4), f5 = Load(5), f6 = Load(6), f7 = Load(7);
    const SAMPLES_8 a0 = __builtin_shufflevector(f0, f1, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a1 = __builtin_shufflevector(f0, f1, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 a2 = __builtin_shufflevector(f2, f3, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a3 = __builtin_shufflevector(f2, f3, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 a4 = __builtin_shufflevector(f4, f5, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a5 = __builtin_shufflevector(f4, f5, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 a6 = __builtin_shufflevector(f6, f7, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a7 = __builtin_shufflevector(f6, f7, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 b0 = __builtin_shufflevector(a0, a2, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b1 = __builtin_shufflevector(a0, a2, 4, 5, 12, 13, 6, 7, 14, 15);
    const SAMPLES_8 b2 = __builtin_shufflevector(a1, a3, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b3 = __builtin_shufflevector(a1, a3, 4, 5, 12, 13, 6, 7, 14, 15);
    const SAMPLES_8 b4 = __builtin_shufflevector(a4, a6, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b5 = __builtin_shufflevector(a4, a6, 4, 5, 12, 13, 6, 7, 14, 15);
    const SAMPLES_8 b6 = __builtin_shufflevector(a5, a7, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b7 = __builtin_shufflevector(a5, a7, 4, 5, 12, 13, 6, 7, 14, 15);
    Store(0, __builtin_shufflevector(b0, b4, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(1, __builtin_shufflevector(b0, b4, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(2, __builtin_shufflevector(b1, b5, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(3, __builtin_shufflevector(b1, b5, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(4, __builtin_shufflevector(b2, b6, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(5, __builtin_shufflevector(b2, b6, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(6, __builtin_shufflevector(b3, b7, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(7, __builtin_shufflevector(b3, b7, 4, 5, 6, 7, 12, 13, 14, 15));
}

// Every channel's samples out of nFrames interleaved frames, each into its own room, a tile of
// frames at a time: the tile stays in the cache while every channel takes its samples from it.
// 16-bit samples go eight channels and eight frames at a time where there are eight of each.
template <std::size_t SAMPLE_BYTES>
void Deinterleave(std::uint8_t* const* ppbyRoom, std::size_t nChannels, const std::uint8_t* pbyFrames,
                  std::size_t nFrames)
{
    const std::size_t nFrameBytes = nChannels * SAMPLE_BYTES;
    for (std::size_t nTile = 0; nTile < nFrames; nTile += TILE_FRAMES) {
        const std::size_t nTileFrames = std::min(TILE_FRAMES, nFrames - nTile);
        const std::uint8_t* pbyTile = pbyFrames + nTile * nFrameBytes;
        std::size_t c = 0;
        if constexpr (SAMPLE_BYTES == 2) {
            for (; c + 8 <= nChannels; c += 8) {
                std::size_t f = 0;
                for (; f + 8 <= nTileFrames; f += 8) {
                    Transpose8(ppbyRoom + c, (nTile + f) * 2, pbyTile + f * nFrameBytes + c * 2, nFrameBytes);
                }
                for (std::size_t k = c; k < c + 8; ++k) {
                    GatherSamples<2>(ppbyRoom[k] + (nTile + f) * 2, pbyTile + f * nFrameBytes + k * 2, nFrameBytes,
                                     nTileFrames - f);
                }
            }
        }
        for (; c < nChannels; ++c) {
            GatherSamples<SAMPLE_BYTES>(ppbyRoom[c] + nTile * SAMPLE_BYTES, pbyTile + c * SAMPLE_BYTES, nFrameBytes,
                                        nTileFrames);
        }
    }
}

std::string ChannelText(const CAPTURE_CHANNEL& channel)
{
    return "b" + std::to_string(channel.dwBoard) + "c" + std::to_string(channel.dwChannel);
}

}  // namespace

CFileSet::CFileSet(FILE_SET_LAYOUT layout, FN_FINISHED fnFinished)
    : m_Layout(std::move(layout)), m_fnFinished(std::move(fnFinished)), m_nSampleBytes(m_Layout.Format.dwBitsPerSample / 8),
      m_nFrameBytes(m_nSampleBytes * m_Layout.vecChannels.size()), m_vecRoom(m_Layout.vecChannels.size(), nullptr),
      m_qwFrames(0), m_qwSegment(0), m_qwSinceRefresh(0)
{
    std::string strIgnored;
    m_Pattern.Parse(m_Layout.strPattern, strIgnored);  // checked with the options
}

CFileSet::~CFileSet() { Finish(); }

bool CFileSet::Fail(const std::string& strReason)
{
    if (m_strError.empty()) {
        m_strError = strReason;
    }
    return false;
}

bool CFileSet::Prepare()
{
    std::error_code error;
    std::filesystem::create_directories(m_Layout.strFolder, error);
    return !error || Fail(m_Layout.strFolder + ": " + error.message());
}

std::unique_ptr<CFileOutput> CFileSet::CreateOutput(const std::string& strBase, std::string& strPath)
{
    const char* pszExtension = FormatExtension(m_Layout.eFormat);
    auto pOutput = std::make_unique<CFileOutput>();
    strPath = strBase + pszExtension;
    CFileOutput::ECreate eCreate = pOutput->Create(strPath, m_qwSegment == 0);
    for (int nSuffix = 1; eCreate == CFileOutput::ECreate::Exists && nSuffix <= NAME_SUFFIXES_MAX; ++nSuffix) {
        strPath = strBase + "_" + std::to_string(nSuffix) + pszExtension;
        eCreate = pOutput->Create(strPath, false);
    }
    if (eCreate != CFileOutput::ECreate::Created) {
        Fail(eCreate == CFileOutput::ECreate::Exists ? strPath + ": every name of the segment is taken" : pOutput->Error());
        return nullptr;
    }
    return pOutput;
}

bool CFileSet::OpenFile(const std::optional<CAPTURE_CHANNEL>& optChannel, std::int64_t llStartNs)
{
    const std::uint32_t dwChannels = optChannel ? 1 : static_cast<std::uint32_t>(m_Layout.vecChannels.size());
    const std::size_t nFileFrameBytes = m_nSampleBytes * dwChannels;
    std::optional<std::uint64_t> optMaxFrames = m_Layout.optTotalFrames;
    if (m_Layout.optSegmentFrames) {
        optMaxFrames = std::min(*m_Layout.optSegmentFrames, optMaxFrames.value_or(*m_Layout.optSegmentFrames));
    }
    std::optional<std::uint64_t> optMaxDataBytes;
    if (optMaxFrames) {
        optMaxDataBytes = *optMaxFrames * nFileFrameBytes;
    }
    const AUDIO_FILE_FORMAT format{ChooseContainer(m_Layout.eFormat, optMaxDataBytes), m_Layout.Format.dwSampleFreq,
                                   m_Layout.Format.dwBitsPerSample, dwChannels};

    const std::string strBase =
        (std::filesystem::path(m_Layout.strFolder) /
         m_Pattern.Expand(optChannel ? optChannel->dwBoard : 0, optChannel ? optChannel->dwChannel : 0, llStartNs,
                          m_qwSegment))
            .string();
    std::string strPath;
    std::unique_ptr<CFileOutput> pOutput = CreateOutput(strBase, strPath);
    if (!pOutput) {
        return false;
    }

    std::string strDescription;
    if (optChannel) {
        strDescription = "board " + std::to_string(optChannel->dwBoard) + " channel " + std::to_string(optChannel->dwChannel);
    } else {
        strDescription = "channels";
        for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
            strDescription += " " + ChannelText(channel);
        }
    }
    const auto nPending = std::clamp(
        static_cast<std::size_t>(PENDING_SECONDS * m_Layout.Format.dwSampleFreq) * nFileFrameBytes, PENDING_BYTES_MIN,
        PENDING_BYTES_MAX);
    auto pFile = std::make_unique<CAudioFile>();
    if (!pFile->Open(std::move(pOutput), strPath, format, llStartNs, strDescription, nPending)) {
        return Fail(pFile->Error());
    }
    m_vecOpen.push_back({std::move(pFile), WRITTEN_FILE{strPath, optChannel, m_qwSegment, m_qwFrames, 0, llStartNs}});
    return true;
}

bool CFileSet::OpenSegment(std::int64_t llStartNs)
{
    if (m_Layout.bInterleave) {
        return OpenFile(std::nullopt, llStartNs);
    }
    for (const CAPTURE_CHANNEL& channel : m_Layout.vecChannels) {
        if (!OpenFile(channel, llStartNs)) {
            return false;
        }
    }
    return true;
}

bool CFileSet::CloseSegment()
{
    bool bClosed = true;
    for (OPEN_FILE& open : m_vecOpen) {
        if (!open.pFile->Close()) {
            bClosed = Fail(open.pFile->Error());
            continue;
        }
        open.Written.qwFrames = open.pFile->Frames();
        if (m_fnFinished) {
            m_fnFinished(open.Written);
        }
    }
    m_vecOpen.clear();
    ++m_qwSegment;
    return bClosed;
}

bool CFileSet::WriteToFiles(const std::uint8_t* pbyFrames, std::uint32_t dwFrames)
{
    if (m_Layout.bInterleave) {
        CAudioFile& file = *m_vecOpen.front().pFile;
        return file.Write(pbyFrames, static_cast<std::size_t>(dwFrames) * m_nFrameBytes) || Fail(file.Error());
    }
    // Each channel's samples straight into its file's pending block, as many at a time as fit
    // (every file of a segment has the same room).
    const std::size_t nChannels = m_Layout.vecChannels.size();
    const std::size_t nPieceFrames = m_vecOpen.front().pFile->PendingCapacity() / m_nSampleBytes;
    for (std::size_t nDone = 0; nDone < dwFrames;) {
        const std::size_t nFrames = std::min<std::size_t>(nPieceFrames, dwFrames - nDone);
        for (std::size_t c = 0; c < nChannels; ++c) {
            m_vecRoom[c] = m_vecOpen[c].pFile->Reserve(nFrames * m_nSampleBytes);
            if (m_vecRoom[c] == nullptr) {
                return Fail(m_vecOpen[c].pFile->Error());
            }
        }
        const std::uint8_t* pbyPiece = pbyFrames + nDone * m_nFrameBytes;
        if (m_nSampleBytes == 1) {
            Deinterleave<1>(m_vecRoom.data(), nChannels, pbyPiece, nFrames);
        } else {
            Deinterleave<2>(m_vecRoom.data(), nChannels, pbyPiece, nFrames);
        }
        nDone += nFrames;
    }
    return true;
}

bool CFileSet::Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs)
{
    const std::uint32_t dwRate = m_Layout.Format.dwSampleFreq;
    std::uint32_t dwDone = 0;
    while (dwDone < dwFrames && m_strError.empty()) {
        if (m_vecOpen.empty() &&
            !OpenSegment(llFirstFrameNs + static_cast<std::int64_t>(dwDone) * NS_PER_SECOND / dwRate)) {
            return false;
        }
        std::uint64_t qwFrames = dwFrames - dwDone;
        bool bSegmentEnds = false;
        if (m_Layout.optSegmentFrames) {
            const std::uint64_t qwLeft = *m_Layout.optSegmentFrames - (m_qwFrames - m_vecOpen.front().Written.qwFirstFrame);
            bSegmentEnds = qwLeft <= qwFrames;
            qwFrames = std::min(qwFrames, qwLeft);
        }
        if (!WriteToFiles(pbyFrames + static_cast<std::size_t>(dwDone) * m_nFrameBytes, static_cast<std::uint32_t>(qwFrames))) {
            return false;
        }
        m_qwFrames += qwFrames;
        dwDone += static_cast<std::uint32_t>(qwFrames);
        m_qwSinceRefresh += qwFrames;
        if (bSegmentEnds) {
            m_qwSinceRefresh = 0;
            if (!CloseSegment()) {
                return false;
            }
        } else if (m_qwSinceRefresh >= dwRate) {
            m_qwSinceRefresh = 0;
            for (OPEN_FILE& open : m_vecOpen) {
                if (!open.pFile->Refresh()) {
                    return Fail(open.pFile->Error());
                }
            }
        }
    }
    return m_strError.empty();
}

bool CFileSet::Finish()
{
    if (m_vecOpen.empty()) {
        return m_strError.empty();
    }
    return CloseSegment() && m_strError.empty();
}
