// File names of a capture from a pattern.
#include "name_pattern.h"

#include <algorithm>
#include <cstdio>

#include "capture_time.h"

namespace {

// Turns a name pattern into a list of literal and field parts once, then builds each file name
// from that list. Parse first checks the path between slashes, then splits the text at braces and
// looks the fields up in the table below; Expand walks the parts in order. Expand relies on a
// Parse that returned true, since a refused pattern can leave some parts behind.
struct FIELD_NAME {
    const char* pszName;
    unsigned uField;
};

constexpr FIELD_NAME FIELD_NAMES[] = {
    {"board", CNamePattern::FIELD_BOARD},
    {"channel", CNamePattern::FIELD_CHANNEL},
    {"start", CNamePattern::FIELD_START},
    {"segment", CNamePattern::FIELD_SEGMENT},
};

}  // namespace

std::string CNamePattern::Default(bool bInterleaved, bool bSegmented)
{
    // Interleaved channels share one file, so its name needs no board or channel; separate files
    // need both to differ. Segments add the start time for the same reason.
    const std::string strBase = bInterleaved ? "capture" : "board{board}_ch{channel}";
    return bSegmented ? strBase + "_{start}" : strBase;
}

bool CNamePattern::Parse(const std::string& strPattern, std::string& strError)
{
    m_vecParts.clear();
    m_uFields = 0;
    if (strPattern.empty()) {
        strError = "the pattern is empty";
        return false;
    }
    // The names stay inside the output folder: no absolute path, no way up, and a file at the end.
    if (strPattern.front() == '/') {
        strError = "'" + strPattern + "' is an absolute path: a name is a path inside the output folder (--out)";
        return false;
    }
    // The bound is inclusive so that a trailing slash is seen: for "a/" the second round starts at
    // 2, the size, and yields an empty last part, which is refused. Without a further slash, nEnd
    // is the size and the next start ends the loop.
    for (std::size_t nStart = 0; nStart <= strPattern.size();) {
        const std::size_t nEnd = std::min(strPattern.find('/', nStart), strPattern.size());
        const std::string strPart = strPattern.substr(nStart, nEnd - nStart);
        if (strPart == "..") {
            strError = "'" + strPattern + "' leads out of the output folder: a name is a path inside it, without '..'";
            return false;
        }
        if (nEnd == strPattern.size() && (strPart.empty() || strPart == ".")) {
            strError = "'" + strPattern + "' ends in a folder: it names no file";
            return false;
        }
        nStart = nEnd + 1;
    }
    std::size_t nPos = 0;
    while (nPos < strPattern.size()) {
        const std::size_t nOpen = strPattern.find_first_of("{}", nPos);
        // Text before the next brace, or up to the end when no brace is left, becomes one literal
        // part. After this branch nOpen equals nPos and points at a brace.
        if (nOpen != nPos) {
            const std::size_t nEnd = nOpen == std::string::npos ? strPattern.size() : nOpen;
            m_vecParts.push_back({0, strPattern.substr(nPos, nEnd - nPos)});
            nPos = nEnd;
            continue;
        }
        const std::size_t nClose = strPattern.find('}', nOpen);
        if (strPattern[nOpen] == '}' || nClose == std::string::npos) {
            strError = "'" + strPattern + "' has a brace that opens or closes no field";
            return false;
        }
        const std::string strName = strPattern.substr(nOpen + 1, nClose - nOpen - 1);
        unsigned uField = 0;
        for (const FIELD_NAME& field : FIELD_NAMES) {
            // A match sets the field's bit and other names keep the value, so 0 after the loop
            // means an unknown name.
            uField = strName == field.pszName ? field.uField : uField;
        }
        if (uField == 0) {
            strError = "'{" + strName + "}' is not a field: the fields are {board}, {channel}, {start} and {segment}";
            return false;
        }
        m_vecParts.push_back({uField, {}});
        m_uFields |= uField;
        nPos = nClose + 1;
    }
    return true;
}

std::string CNamePattern::Expand(std::uint32_t dwBoard, std::uint32_t dwChannel, std::int64_t llStartNs,
                                 std::uint64_t qwSegment) const
{
    std::string strName;
    for (const PART& part : m_vecParts) {
        char szField[32] = {};
        switch (part.uField) {
        case 0:
            // The continue skips the append below, which is for formatted fields; literals may be
            // longer than szField.
            strName += part.strText;
            continue;
        case FIELD_BOARD:
            std::snprintf(szField, sizeof(szField), "%u", static_cast<unsigned>(dwBoard));
            break;
        case FIELD_CHANNEL:
            std::snprintf(szField, sizeof(szField), "%02u", static_cast<unsigned>(dwChannel));
            break;
        case FIELD_START:
            std::snprintf(szField, sizeof(szField), "%s", CompactUtcTime(llStartNs).c_str());
            break;
        case FIELD_SEGMENT:
            // Four digits are a minimum width: segment 7 gives 0007, segment 12345 keeps its five
            // digits.
            std::snprintf(szField, sizeof(szField), "%04llu", static_cast<unsigned long long>(qwSegment));
            break;
        }
        strName += szField;
    }
    return strName;
}
