// The capture's one-line progress display.
#include "progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "level_meter.h"

namespace {

constexpr const char* LINE_START = "\r";
constexpr const char* CLEAR_TO_END = "\x1b[K";

std::string Elapsed(double dblSeconds)
{
    const auto llTenths = static_cast<long long>(dblSeconds * 10);
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%02lld:%02lld.%lld", llTenths / 600, llTenths / 10 % 60, llTenths % 10);
    return szText;
}

std::string Bytes(std::uint64_t qwBytes)
{
    char szText[32];
    if (qwBytes < 1000000) {
        std::snprintf(szText, sizeof(szText), "%llu B", static_cast<unsigned long long>(qwBytes));
    } else if (qwBytes < 1000000000) {
        std::snprintf(szText, sizeof(szText), "%.2f MB", static_cast<double>(qwBytes) / 1e6);
    } else {
        std::snprintf(szText, sizeof(szText), "%.2f GB", static_cast<double>(qwBytes) / 1e9);
    }
    return szText;
}

}  // namespace

CProgressDisplay::CProgressDisplay(std::ostream& err, bool bEnabled, const std::vector<CAPTURE_CHANNEL>& vecChannels)
    : m_Err(err), m_bEnabled(bEnabled), m_vecChannels(vecChannels), m_bDrawn(false)
{
}

std::string CProgressDisplay::FormatLine(const CAPTURE_STATS& stats, const std::vector<CAPTURE_CHANNEL>& vecChannels)
{
    std::string strLine = Elapsed(stats.dblElapsed) + "  " + std::to_string(stats.qwRecords) + " records  " +
                          Bytes(stats.qwBytes);
    if (stats.qwDropped != 0) {
        strLine += "  " + std::to_string(stats.qwDropped) + " dropped";
    }
    // Wide bars for a few channels, one level digit each for many, so the line stays short.
    const std::size_t nChannels = std::min(vecChannels.size(), stats.vecLevels.size());
    const std::size_t nWidth = nChannels <= 4 ? 10 : nChannels <= 8 ? 5 : 0;
    strLine += " ";
    for (std::size_t i = 0; i < nChannels; ++i) {
        const float fLevel = stats.vecLevels[i];
        if (nWidth == 0) {
            const long lDigit = std::lround(std::min(1.0f, std::max(0.0f, fLevel)) * 9);
            strLine += static_cast<char>('0' + lDigit);
            continue;
        }
        strLine += " b" + std::to_string(vecChannels[i].dwBoard) + "c" + std::to_string(vecChannels[i].dwChannel) +
                   " " + LevelBar(fLevel, nWidth);
    }
    return strLine;
}

void CProgressDisplay::Update(const CAPTURE_STATS& stats)
{
    if (!m_bEnabled) {
        return;
    }
    m_Err << LINE_START << FormatLine(stats, m_vecChannels) << CLEAR_TO_END << std::flush;
    m_bDrawn = true;
}

void CProgressDisplay::Finish()
{
    if (m_bDrawn) {
        m_Err << "\n" << std::flush;
        m_bDrawn = false;
    }
}
