// Shared pieces of the tool's tests: running the tool in-process, a scratch folder per test,
// and reading back the WAV files it writes.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audcap/virtual_card.h"
#include "audcap_tool.h"
#include "options.h"

struct TOOL_RUN {
    int nExit;
    std::string strOut;
    std::string strErr;
};

// How a run sees its surroundings; the defaults are a run without a terminal or
// AUDCAP_VIRTUAL_BOARDS, whose `-o -` stream goes nowhere.
struct TOOL_SURROUNDINGS {
    const char* pszVirtualBoards = nullptr;
    int nAudioOut = -1;
    std::function<void(const CAPTURE_STATS&)> fnOnProgress;
};

// Runs the tool as `audcap <args...>` with its output captured.
inline TOOL_RUN RunTool(const std::vector<std::string>& vecArgs, TOOL_SURROUNDINGS surroundings = {})
{
    std::vector<const char*> vecArgv{"audcap"};
    for (const std::string& strArg : vecArgs) {
        vecArgv.push_back(strArg.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    const TOOL_CONTEXT context{&out, nullptr, &err, surroundings.nAudioOut, false, {}, surroundings.pszVirtualBoards,
                               std::move(surroundings.fnOnProgress)};
    const int nExit = RunAudcap(static_cast<int>(vecArgv.size()), vecArgv.data(), context);
    return {nExit, out.str(), err.str()};
}

inline std::string Describe(const TOOL_RUN& run)
{
    return "exit " + std::to_string(run.nExit) + "\n--- stdout\n" + run.strOut + "--- stderr\n" + run.strErr;
}

// An empty folder of the test's own, removed afterwards.
class CScratchFolder {
public:
    CScratchFolder()
    {
        const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strName = std::string(pInfo->test_suite_name()) + "_" + pInfo->name();
        for (char& ch : strName) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        // A random part keeps runs of several builds on one machine apart.
        char szUnique[24];
        std::snprintf(szUnique, sizeof(szUnique), "_%016llx",
                      static_cast<unsigned long long>(std::random_device{}()) << 32 | std::random_device{}());
        m_Path = std::filesystem::path(::testing::TempDir()) / ("audcap_tool_" + strName + szUnique);
        std::filesystem::remove_all(m_Path);
        std::filesystem::create_directories(m_Path);
    }
    ~CScratchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_Path, error);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string Str() const { return m_Path.string(); }

private:
    std::filesystem::path m_Path;
};

struct WAV_CONTENT {
    bool bOpened = false;
    int nSampleFreq = 0;
    int nChannels = 0;
    int nSubFormat = 0;  // SF_FORMAT_PCM_*
    int nMajorFormat = 0;
    std::int64_t llFrames = 0;
    std::vector<std::uint8_t> vecData;  // the data chunk's bytes
};

inline WAV_CONTENT ReadWav(const std::filesystem::path& path)
{
    WAV_CONTENT content;
    SF_INFO info{};
    SNDFILE* pFile = sf_open(path.string().c_str(), SFM_READ, &info);
    if (pFile == nullptr) {
        return content;
    }
    content.bOpened = true;
    content.nSampleFreq = info.samplerate;
    content.nChannels = info.channels;
    content.nSubFormat = info.format & SF_FORMAT_SUBMASK;
    content.nMajorFormat = info.format & SF_FORMAT_TYPEMASK;
    content.llFrames = info.frames;
    const int nSampleBytes = content.nSubFormat == SF_FORMAT_PCM_U8 ? 1 : content.nSubFormat == SF_FORMAT_PCM_16 ? 2 : 0;
    if (nSampleBytes != 0) {
        content.vecData.resize(static_cast<std::size_t>(info.frames * info.channels * nSampleBytes));
        const sf_count_t llRead = sf_read_raw(pFile, content.vecData.data(), static_cast<sf_count_t>(content.vecData.size()));
        content.vecData.resize(static_cast<std::size_t>(llRead < 0 ? 0 : llRead));
    }
    sf_close(pFile);
    return content;
}

// The virtual card's signal (audcap/virtual_card.h): sample n of board 0's channel since
// set-up at dwSampleFreq Hz, as a number: 0-255 for 8 bits, signed for 16.
inline int CardSample(std::uint32_t dwChannel, std::uint64_t qwSample, std::uint32_t dwSampleFreq, std::uint32_t dwBits)
{
    const std::uint64_t qwPhase = AUDCAP_VCARD_SIGNAL_FREQ(0, dwChannel) * qwSample % dwSampleFreq;
    const double dblValue = std::sin(2 * std::numbers::pi * static_cast<double>(qwPhase) / dwSampleFreq);
    return dwBits == 8 ? 128 + static_cast<int>(std::lround(AUDCAP_VCARD_AMPLITUDE_8 * dblValue))
                       : static_cast<int>(std::lround(AUDCAP_VCARD_AMPLITUDE_16 * dblValue));
}

// The tests' interval: records of 250 ms, 2000 frames at the card's default 8000 Hz.
inline constexpr const char* RECORD_INTERVAL = "250";
