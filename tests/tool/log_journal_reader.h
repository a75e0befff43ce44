// Reading back what `audcap log` wrote, for its tests: the journal's events and segments, and
// each segment file's samples against the virtual card's signal at the file's frame indices.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_value.h"
#include "tool_process.h"
#include "tool_run.h"

struct JOURNAL_SEGMENT {
    std::string strPath;
    std::int64_t nChannel;  // -1: interleaved
    std::uint64_t qwFirstFrame;
    std::uint64_t qwFrames;
    std::int64_t llStartNs;
    std::string strEnd;
};

// The journal's complete lines (one being written is left out), each with its event.
inline std::vector<std::pair<CJsonValue, std::string>> ReadJournalLines(const std::filesystem::path& path)
{
    std::vector<std::pair<CJsonValue, std::string>> vecLines;
    const std::string strText = FileText(path);
    for (std::size_t nStart = 0, nEnd = 0; (nEnd = strText.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1) {
        const std::string strLine = strText.substr(nStart, nEnd - nStart);
        CJsonValue value;
        EXPECT_TRUE(CJsonValue::Parse(strLine, value)) << strLine;
        vecLines.emplace_back(value, strLine);
    }
    return vecLines;
}

inline std::vector<CJsonValue> ReadJournal(const std::filesystem::path& path)
{
    std::vector<CJsonValue> vecEvents;
    for (auto& line : ReadJournalLines(path)) {
        vecEvents.push_back(std::move(line.first));
    }
    return vecEvents;
}

inline std::string Text(const CJsonValue& event, const char* pszKey)
{
    const CJsonValue* pValue = event.Find(pszKey);
    return pValue == nullptr ? std::string() : pValue->m_strValue;
}

inline std::int64_t Number(const CJsonValue& event, const char* pszKey)
{
    const CJsonValue* pValue = event.Find(pszKey);
    return pValue == nullptr ? -1 : static_cast<std::int64_t>(pValue->m_dblNumber);
}

inline std::vector<JOURNAL_SEGMENT> Segments(const std::filesystem::path& journal)
{
    std::vector<JOURNAL_SEGMENT> vecSegments;
    for (const auto& [event, strText] : ReadJournalLines(journal)) {
        if (Text(event, "event") != "segment") {
            continue;
        }
        // Nanosecond times do not fit a double: taken from the text.
        const std::int64_t llStartNs = std::stoll(strText.substr(strText.find("\"start_ns\":") + 11));
        vecSegments.push_back({Text(event, "path"), event.Find("channel") ? Number(event, "channel") : -1,
                               static_cast<std::uint64_t>(Number(event, "first_frame")),
                               static_cast<std::uint64_t>(Number(event, "frames")), llStartNs, Text(event, "end")});
    }
    return vecSegments;
}

inline std::uint64_t TimeReference(const std::string& strPath)
{
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    SF_BROADCAST_INFO bext{};
    const bool bHas = pFile != nullptr && sf_command(pFile, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)) == SF_TRUE;
    if (pFile != nullptr) {
        sf_close(pFile);
    }
    return bHas ? (static_cast<std::uint64_t>(bext.time_reference_high) << 32 | bext.time_reference_low) : ~0ull;
}

// Where the stream put silence in for blocks the card lost: per channel, the periods (counted
// from frame 0, of SILENT_PERIODS::dwPeriodFrames frames) that hold it.
struct SILENT_PERIODS {
    std::uint32_t dwPeriodFrames = 0;
    std::map<std::int64_t, std::set<std::uint64_t>> mapByChannel;
};

// Every sample of the file is the card's signal at the file's frames (channels of board 0, one
// column each); reports the first that is not. With pSilent, a wrong sample that is silence
// is not a fault but puts its period into pSilent's set for the file's channel.
inline void ExpectCardSignal(const JOURNAL_SEGMENT& file, const std::vector<std::uint32_t>& vecColumns, std::uint32_t dwRate,
                             std::uint32_t dwBits, SILENT_PERIODS* pSilent = nullptr)
{
    const WAV_CONTENT wav = ReadWav(file.strPath);
    ASSERT_TRUE(wav.bOpened) << file.strPath;
    ASSERT_EQ(static_cast<std::uint64_t>(wav.llFrames), file.qwFrames) << file.strPath;
    const std::size_t nColumns = vecColumns.size();
    const std::size_t nSampleBytes = dwBits / 8;
    ASSERT_EQ(wav.vecData.size(), file.qwFrames * nColumns * nSampleBytes) << file.strPath;
    std::uint64_t qwWrong = 0;
    for (std::uint64_t f = 0; f < file.qwFrames; ++f) {
        for (std::size_t k = 0; k < nColumns; ++k) {
            const std::uint8_t* pbySample = wav.vecData.data() + (f * nColumns + k) * nSampleBytes;
            const int nActual = nSampleBytes == 1 ? *pbySample : static_cast<std::int16_t>(pbySample[0] | pbySample[1] << 8);
            const int nExpected = CardSample(vecColumns[k], file.qwFirstFrame + f, dwRate, dwBits);
            if (std::abs(nActual - nExpected) <= 1) {
                continue;
            }
            if (pSilent != nullptr && nActual == (dwBits == 8 ? 128 : 0)) {
                pSilent->mapByChannel[file.nChannel].insert((file.qwFirstFrame + f) / pSilent->dwPeriodFrames);
                continue;
            }
            if (qwWrong++ == 0) {
                ADD_FAILURE() << file.strPath << " frame " << f << " column " << k << ": " << nActual << ", the card's "
                              << nExpected;
            }
        }
    }
    EXPECT_EQ(qwWrong, 0u) << file.strPath;
}

// Per channel (one file each), the segments in order and the gaps between them cover the
// frames from 0 to the last segment's end exactly once, and every file holds the card's
// signal (or silence, collected in pSilent, see ExpectCardSignal). Returns the frames of the
// gaps, summed over the channels.
inline std::uint64_t ExpectCoverage(const std::filesystem::path& journal, const std::vector<std::uint32_t>& vecChannels,
                                    std::uint32_t dwRate, std::uint32_t dwBits, SILENT_PERIODS* pSilent = nullptr)
{
    const std::vector<CJsonValue> vecEvents = ReadJournal(journal);
    // Per channel (-1: a gap of every channel), first frame to frames.
    std::map<std::int64_t, std::map<std::uint64_t, std::uint64_t>> mapGaps;
    for (const CJsonValue& event : vecEvents) {
        if (Text(event, "event") == "gap") {
            mapGaps[event.Find("channel") ? Number(event, "channel") : -1]
                   [static_cast<std::uint64_t>(Number(event, "first_frame"))] = static_cast<std::uint64_t>(Number(event, "frames"));
        }
    }
    std::map<std::int64_t, std::vector<JOURNAL_SEGMENT>> mapByChannel;
    for (const JOURNAL_SEGMENT& segment : Segments(journal)) {
        mapByChannel[segment.nChannel].push_back(segment);
    }
    EXPECT_EQ(mapByChannel.size(), vecChannels.size());
    std::uint64_t qwGapFrames = 0;
    for (auto& [nChannel, vecFiles] : mapByChannel) {
        SCOPED_TRACE(nChannel);
        std::uint64_t qwNext = 0;
        for (const JOURNAL_SEGMENT& file : vecFiles) {
            SCOPED_TRACE(file.strPath);
            // A file that failed ends short of where the next begins, by a gap of the journal;
            // nothing lies between them that it does not account for.
            while (file.qwFirstFrame > qwNext) {
                auto gap = mapGaps[nChannel].find(qwNext);
                if (gap == mapGaps[nChannel].end()) {
                    gap = mapGaps[-1].find(qwNext);
                }
                if (gap == mapGaps[-1].end()) {
                    ADD_FAILURE() << "frames " << qwNext << " to " << file.qwFirstFrame << " unaccounted\n" << FileText(journal);
                    break;
                }
                qwGapFrames += gap->second;
                qwNext += gap->second;
            }
            EXPECT_EQ(file.qwFirstFrame, qwNext);
            qwNext = file.qwFirstFrame + file.qwFrames;
            ExpectCardSignal(file, {static_cast<std::uint32_t>(nChannel)}, dwRate, dwBits, pSilent);
        }
    }
    return qwGapFrames;
}
