// Segment file names from a pattern of strftime and brace fields.
#include "log_name_pattern.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct PRESET {
    const char* pszName;
    const char* pszPattern;  // without the channel part
};

// Radio loggers' layouts, to the second (segments shorter than an hour get names of their own).
constexpr PRESET PRESETS_TABLE[] = {
    {"flat", "%Y-%m-%d-%H-%M-%S"},
    {"hierarchy", "%Y/%m/%d/%H/%M-%S"},
    {"dailydir", "%Y-%m-%d/%Y-%m-%d-%H-%M-%S"},
    {"accurate", "%Y-%m-%d/%Y-%m-%d-%H-%M-%S-{cs}"},
};

// The strftime conversions whose output is a fixed calendar field, without '/': those that
// name a time, never a locale's whole date (%c, %x, %D would put blanks or folders in a name).
constexpr const char* CONVERSIONS = "aAbBCdeFgGhHIjmMpsSuUVwWyYzZ%";

}  // namespace

std::string CLogNamePattern::Preset(const std::string& strPreset, bool bInterleaved)
{
    for (const PRESET& preset : PRESETS_TABLE) {
        if (strPreset == preset.pszName) {
            return std::string(preset.pszPattern) + (bInterleaved ? "" : "_b{board}c{channel}");
        }
    }
    return {};
}

bool CLogNamePattern::Parse(const std::string& strPattern, std::string& strError)
{
    m_strPattern.clear();
    m_bBoard = m_bChannel = false;
    const std::string strQuoted = "'" + strPattern + "'";
    if (strPattern.empty()) {
        strError = "the pattern is empty";
        return false;
    }
    if (strPattern.front() == '/' || strPattern.back() == '/') {
        strError = strQuoted + " must name a file inside the folder (no leading or trailing '/')";
        return false;
    }
    std::size_t nStart = 0;
    while (nStart <= strPattern.size()) {
        const std::size_t nEnd = std::min(strPattern.find('/', nStart), strPattern.size());
        const std::string strPart = strPattern.substr(nStart, nEnd - nStart);
        if (strPart.empty() || strPart == "." || strPart == "..") {
            strError = strQuoted + " has a folder '" + strPart + "': names stay inside the logger's folder";
            return false;
        }
        nStart = nEnd + 1;
    }
    for (std::size_t i = 0; i < strPattern.size(); ++i) {
        const char ch = strPattern[i];
        if (ch == '%') {
            if (i + 1 == strPattern.size() || std::strchr(CONVERSIONS, strPattern[i + 1]) == nullptr) {
                strError = strQuoted + ": '%" + (i + 1 < strPattern.size() ? std::string(1, strPattern[i + 1]) : "") +
                           "' is not a time field (%Y %m %d %H %M %S %j ... as in strftime)";
                return false;
            }
            ++i;
        } else if (ch == '{') {
            const std::size_t nClose = strPattern.find('}', i);
            const std::string strField = nClose == std::string::npos ? "" : strPattern.substr(i + 1, nClose - i - 1);
            if (strField == "board") {
                m_bBoard = true;
            } else if (strField == "channel") {
                m_bChannel = true;
            } else if (strField != "cs") {
                strError = strQuoted + " has '" + strPattern.substr(i, nClose == std::string::npos ? 1 : nClose - i + 1) +
                           "': the fields are {board}, {channel} and {cs}";
                return false;
            }
            i = nClose;
        } else if (ch == '}') {
            strError = strQuoted + " has a brace that closes no field";
            return false;
        }
    }
    m_strPattern = strPattern;
    return true;
}

std::string CLogNamePattern::Expand(const std::tm& fields, unsigned nHundredths, std::uint32_t dwBoard,
                                    std::uint32_t dwChannel) const
{
    // The brace fields first (digits only, so strftime sees them as text), then the time.
    std::string strFormat;
    for (std::size_t i = 0; i < m_strPattern.size(); ++i) {
        if (m_strPattern[i] == '%') {
            strFormat.append(m_strPattern, i, 2);
            ++i;
            continue;
        }
        if (m_strPattern[i] != '{') {
            strFormat += m_strPattern[i];
            continue;
        }
        const std::size_t nClose = m_strPattern.find('}', i);
        const std::string strField = m_strPattern.substr(i + 1, nClose - i - 1);
        char szValue[16];
        if (strField == "board") {
            std::snprintf(szValue, sizeof(szValue), "%u", static_cast<unsigned>(dwBoard));
        } else if (strField == "channel") {
            std::snprintf(szValue, sizeof(szValue), "%02u", static_cast<unsigned>(dwChannel));
        } else {
            std::snprintf(szValue, sizeof(szValue), "%02u", nHundredths % 100);
        }
        strFormat += szValue;
        i = nClose;
    }
    std::vector<char> vecName(strFormat.size() * 4 + 64);
    // strftime gives 0 for an empty result as for a short buffer: a pattern of only "%p" in
    // a locale without it would be empty, which Parse cannot see; grow once, then give up.
    std::size_t nLength = std::strftime(vecName.data(), vecName.size(), strFormat.c_str(), &fields);
    if (nLength == 0) {
        vecName.resize(vecName.size() * 8);
        nLength = std::strftime(vecName.data(), vecName.size(), strFormat.c_str(), &fields);
    }
    return nLength == 0 ? std::string("segment") : std::string(vecName.data(), nLength);
}
