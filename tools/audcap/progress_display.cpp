// The capture's progress line, fitted to the terminal.
#include "progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Shows the capture's state on one terminal line that is rewritten in place. Each Update asks for
// the terminal's width, lets FormatLine pick the richest layout that fits (bars, then figures,
// then single marks) and draws it over the last one. The first line with marks is preceded by a
// legend. Levels and channels are parallel lists, so index i must mean the same channel in both.
// Finish comes after the last Update and leaves the line.
constexpr const char* LINE_START = "\r";
// Erases what a longer earlier line left to the right of the new text.
constexpr const char* CLEAR_TO_END = "\x1b[K";
constexpr std::size_t BAR_WIDTH_MAX = 20;
// The bar spans 60 dB, so a cell stands for 3 dB at 20 cells and 12 dB at 5.
constexpr std::size_t BAR_WIDTH_MIN = 5;
// One mark per channel: silence, then one mark per 6 dB from the floor, the last for the top
// 12 dB, and full scale.
constexpr const char MARKS[] = " .:-=+*#%@";
constexpr char MARK_FULL_SCALE = '!';
constexpr double MARK_STEP_DB = 6.0;
// Slightly below 0 because positive samples cannot reach full scale: the 8-bit maximum, 127/128,
// is about -0.07 dBFS.
constexpr double FULL_SCALE_DBFS = -0.1;

std::string Elapsed(double dblSeconds)
{
    // Cut to tenths before minutes and seconds are split off, so that nothing rounds up to 60:
    // 59.96 s shows as 00:59.9. From one hour on the tenths are dropped, and 3725 s shows as
    // 1:02:05.
    const auto llTenths = static_cast<long long>(dblSeconds * 10);
    const long long llSeconds = llTenths / 10;
    char szText[32];
    if (llSeconds < 3600) {
        std::snprintf(szText, sizeof(szText), "%02lld:%02lld.%lld", llSeconds / 60, llSeconds % 60, llTenths % 10);
    } else {
        std::snprintf(szText, sizeof(szText), "%lld:%02lld:%02lld", llSeconds / 3600, llSeconds / 60 % 60, llSeconds % 60);
    }
    return szText;
}

std::string Bytes(std::uint64_t qwBytes)
{
    char szText[32];
    // Units are decimal: 1536 bytes show as "1.5 kB".
    if (qwBytes < 1000) {
        std::snprintf(szText, sizeof(szText), "%llu B", static_cast<unsigned long long>(qwBytes));
    } else if (qwBytes < 1000000) {
        std::snprintf(szText, sizeof(szText), "%.1f kB", static_cast<double>(qwBytes) / 1e3);
    } else if (qwBytes < 1000000000) {
        std::snprintf(szText, sizeof(szText), "%.2f MB", static_cast<double>(qwBytes) / 1e6);
    } else {
        std::snprintf(szText, sizeof(szText), "%.2f GB", static_cast<double>(qwBytes) / 1e9);
    }
    return szText;
}

// The elapsed time, the bytes unless bShort, and any losses.
std::string Status(const CAPTURE_STATS& stats, bool bShort)
{
    std::string strStatus = Elapsed(stats.dblElapsed) + (bShort ? "" : "  " + Bytes(stats.qwBytes));
    // Losses show in the short form too; they lengthen the status and can thus push the meter into
    // a narrower layout.
    if (stats.qwOverruns != 0) {
        strStatus += "  " + std::to_string(stats.qwOverruns) + " overruns";
    }
    if (stats.qwGaps != 0) {
        strStatus += "  " + std::to_string(stats.qwGaps) + " gaps";
    }
    return strStatus;
}

// "b1c3"; "c3" where every channel is on one board.
std::string Label(const CAPTURE_CHANNEL& channel, bool bOneBoard = false)
{
    return (bOneBoard ? "" : "b" + std::to_string(channel.dwBoard)) + "c" + std::to_string(channel.dwChannel);
}

bool OnOneBoard(const std::vector<CAPTURE_CHANNEL>& vecChannels)
{
    // An empty list never enters the loop, so front() is not touched and the result is true.
    for (const CAPTURE_CHANNEL& channel : vecChannels) {
        if (channel.dwBoard != vecChannels.front().dwBoard) {
            return false;
        }
    }
    return true;
}

// "-12.3", " -inf" below the floor: five characters.
std::string Dbfs(float fLevel, int nDecimals)
{
    const double dblDb = CLevelMeter::ToDbfs(fLevel);
    char szText[16];
    if (dblDb <= CLevelMeter::FLOOR_DBFS) {
        // The width is a minimum: without decimals "-inf" takes four characters, not three.
        std::snprintf(szText, sizeof(szText), "%*s", nDecimals == 0 ? 3 : 5, "-inf");
    } else {
        std::snprintf(szText, sizeof(szText), "%*.*f", nDecimals == 0 ? 3 : 5, nDecimals, dblDb);
    }
    return szText;
}

// The level's place on a bar of nWidth cells, 0 at the floor.
std::size_t BarCells(float fLevel, std::size_t nWidth)
{
    const double dblFraction = (CLevelMeter::ToDbfs(fLevel) - CLevelMeter::FLOOR_DBFS) / -CLevelMeter::FLOOR_DBFS;
    // Silence makes the fraction minus infinity, so it is clamped before the conversion. The
    // result never exceeds nWidth, which BarMeter needs for its subtraction. At 20 cells, -30 dBFS
    // fills 10.
    return static_cast<std::size_t>(std::lround(std::clamp(dblFraction, 0.0, 1.0) * static_cast<double>(nWidth)));
}

char Mark(float fLevel)
{
    const double dblDb = CLevelMeter::ToDbfs(fLevel);
    if (dblDb >= FULL_SCALE_DBFS) {
        return MARK_FULL_SCALE;
    }
    if (dblDb <= CLevelMeter::FLOOR_DBFS) {
        return MARKS[0];
    }
    // Levels at or below the floor have returned already, so the difference is positive. For -50
    // dBFS, 10 / 6 cuts to 1, plus 1 gives index 2, ':'.
    const auto nStep = static_cast<std::size_t>((dblDb - CLevelMeter::FLOOR_DBFS) / MARK_STEP_DB) + 1;
    // The last index skips the terminating zero. At -3 dBFS the step is 10 and is held at 9, so
    // '@' covers everything from -12 up to the full-scale mark.
    return MARKS[std::min(nStep, sizeof(MARKS) - 2)];
}

// Each channel as "c3 #####|.... -12.3": the bar shows the peak, '|' the hold, the figure the
// hold in dBFS.
std::string BarMeter(const std::vector<CHANNEL_LEVEL>& vecLevels, const std::vector<CAPTURE_CHANNEL>& vecChannels,
                     std::size_t nWidth)
{
    const bool bOneBoard = OnOneBoard(vecChannels);
    std::string strMeter;
    for (std::size_t i = 0; i < vecChannels.size(); ++i) {
        const std::size_t nPeak = BarCells(vecLevels[i].fPeak, nWidth);
        const std::size_t nHold = BarCells(vecLevels[i].fHold, nWidth);
        std::string strBar = std::string(nPeak, '#') + std::string(nWidth - nPeak, '.');
        // A hold on the same cell as the peak stays hidden in the bar. Being above nPeak, nHold is
        // at least 1, so the index is valid: a hold of 15 cells marks the 15th.
        if (nHold > nPeak) {
            strBar[nHold - 1] = '|';
        }
        strMeter += " " + Label(vecChannels[i], bOneBoard) + " " + strBar + " " + Dbfs(vecLevels[i].fHold, 1);
    }
    return strMeter;
}

// Each channel as "c3 -12": the hold in whole dBFS.
std::string FigureMeter(const std::vector<CHANNEL_LEVEL>& vecLevels, const std::vector<CAPTURE_CHANNEL>& vecChannels)
{
    const bool bOneBoard = OnOneBoard(vecChannels);
    std::string strMeter;
    for (std::size_t i = 0; i < vecChannels.size(); ++i) {
        strMeter += " " + Label(vecChannels[i], bOneBoard) + " " + Dbfs(vecLevels[i].fHold, 0);
    }
    return strMeter;
}

// One mark per channel, boards apart by '|' when bBoards; then, with bLoudest, the loudest hold.
std::string MarkMeter(const std::vector<CHANNEL_LEVEL>& vecLevels, const std::vector<CAPTURE_CHANNEL>& vecChannels,
                      bool bBoards, bool bLoudest)
{
    std::string strMarks = " [";
    std::size_t nLoudest = 0;
    for (std::size_t i = 0; i < vecChannels.size(); ++i) {
        // Compares neighbours only, so channels of one board must stand together in the list to
        // share one section.
        if (bBoards && i != 0 && vecChannels[i].dwBoard != vecChannels[i - 1].dwBoard) {
            strMarks += '|';
        }
        strMarks += Mark(vecLevels[i].fHold);
        // The first of equally loud channels is kept. Starting from index 0 needs at least one
        // channel, which FormatLine has made sure of.
        nLoudest = vecLevels[i].fHold > vecLevels[nLoudest].fHold ? i : nLoudest;
    }
    strMarks += "]";
    return bLoudest ? strMarks + " max " + Dbfs(vecLevels[nLoudest].fHold, 1) + " " + Label(vecChannels[nLoudest])
                    : strMarks;
}

}  // namespace

CProgressDisplay::CProgressDisplay(std::ostream& err, bool bEnabled, const std::vector<CAPTURE_CHANNEL>& vecChannels,
                                   std::function<std::size_t()> fnColumns)
    : m_Err(err), m_bEnabled(bEnabled), m_vecChannels(vecChannels), m_fnColumns(std::move(fnColumns)),
      m_bDrawn(false), m_bLegendShown(false)
{
}

// Tries the layouts from richest to barest and returns the first that fits. pbMarks must not be
// null; it is set to true only when the marks are used, which tells Update that the legend is
// needed.
std::string CProgressDisplay::FormatLine(const CAPTURE_STATS& stats, const std::vector<CHANNEL_LEVEL>& vecLevels,
                                         const std::vector<CAPTURE_CHANNEL>& vecChannels, std::size_t nColumns,
                                         bool* pbMarks)
{
    // The last column stays free: a line that fills it makes some terminals wrap.
    const std::size_t nRoom = (nColumns == 0 ? DEFAULT_COLUMNS : nColumns) - 1;
    const std::string strStatus = Status(stats, false);
    *pbMarks = false;
    // The meters read a level for each channel unchecked, so with too few levels, or no channels,
    // the status stands alone.
    if (vecChannels.empty() || vecLevels.size() < vecChannels.size()) {
        return strStatus.substr(0, nRoom);
    }
    // Each step takes one cell from every channel's bar. At 80 columns with the status "00:12.3
    // 1.54 MB", 63 columns remain; four channels of one board with one-digit numbers need 10 plus
    // the width each, so they fit at 5 cells. The unsigned counter ends the loop only because
    // BAR_WIDTH_MIN is above 0.
    for (std::size_t nWidth = BAR_WIDTH_MAX; nWidth >= BAR_WIDTH_MIN; --nWidth) {
        const std::string strLine = strStatus + BarMeter(vecLevels, vecChannels, nWidth);
        if (strLine.size() <= nRoom) {
            return strLine;
        }
    }
    const std::string strFigures = strStatus + FigureMeter(vecLevels, vecChannels);
    if (strFigures.size() <= nRoom) {
        return strFigures;
    }
    // The marks stay whole: first the loudest hold goes, then the bytes, then the boards' bars.
    *pbMarks = true;
    const std::string strShort = Status(stats, true);
    const std::string astrCandidates[] = {
        strStatus + MarkMeter(vecLevels, vecChannels, true, true),
        strStatus + MarkMeter(vecLevels, vecChannels, true, false),
        strShort + MarkMeter(vecLevels, vecChannels, true, true),
        strShort + MarkMeter(vecLevels, vecChannels, true, false),
        strShort + MarkMeter(vecLevels, vecChannels, false, false),
    };
    // The third candidate brings the loudest hold back, since dropping the bytes may have made
    // room for it.
    for (const std::string& strLine : astrCandidates) {
        if (strLine.size() <= nRoom) {
            return strLine;
        }
    }
    // Not even the barest line fits, so its end is cut off; index 4 must stay the last candidate.
    return astrCandidates[4].substr(0, nRoom);
}

std::string CProgressDisplay::Legend(const std::vector<CAPTURE_CHANNEL>& vecChannels)
{
    std::string strLegend = "levels: one mark per channel";
    if (!vecChannels.empty()) {
        strLegend += ", " + Label(vecChannels.front()) + " to " + Label(vecChannels.back());
    }
    // The marks come from MARKS: eight of them cover -60 to -12 dBFS in steps of 6, and the last
    // one is named apart. The "6 dB" and "-12" are plain text and must be changed along with
    // MARK_STEP_DB or MARKS.
    return strLegend + ", boards apart by |; the peak of the last " +
           std::to_string(static_cast<int>(CLevelMeter::HOLD_SECONDS)) + " s: blank below " +
           std::to_string(static_cast<int>(CLevelMeter::FLOOR_DBFS)) + " dBFS, then " +
           std::string(MARKS + 1, sizeof(MARKS) - 3) + " for each 6 dB, " + MARKS[sizeof(MARKS) - 2] +
           " above -12, " + MARK_FULL_SCALE + " at full scale";
}

void CProgressDisplay::Update(const CAPTURE_STATS& stats, const std::vector<CHANNEL_LEVEL>& vecLevels)
{
    // m_bDrawn stays false here, so Finish prints nothing either.
    if (!m_bEnabled) {
        return;
    }
    bool bMarks = false;
    const std::string strLine = FormatLine(stats, vecLevels, m_vecChannels, m_fnColumns ? m_fnColumns() : 0, &bMarks);
    if (bMarks && !m_bLegendShown) {
        m_bLegendShown = true;
        // The legend takes the place of the progress line, and its newline moves the drawing one
        // row down. It is printed once, even if the layout changes back and forth with the
        // terminal's width.
        m_Err << LINE_START << Legend(m_vecChannels) << CLEAR_TO_END << "\n";
    }
    // Without a newline the text could wait in the stream's buffer, hence the flush.
    m_Err << LINE_START << strLine << CLEAR_TO_END << std::flush;
    m_bDrawn = true;
}

void CProgressDisplay::Finish()
{
    // Moves the cursor off the progress line, so that later messages start on a row of their own.
    // Clearing the flag makes a second call do nothing, while another Update can start a new line.
    if (m_bDrawn) {
        m_Err << "\n" << std::flush;
        m_bDrawn = false;
    }
}
