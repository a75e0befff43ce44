// Parsing of the tool's option values.
#include "value_parse.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Returns 0 to 15, or -1 for any other character. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF.
int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    const char chLower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (chLower >= 'a' && chLower <= 'f') {
        return chLower - 'a' + 10;
    }
    return -1;
}

// Strips spaces and tabs only, and turns blank text into an empty string, which the number parsers
// reject.
std::string Trim(const std::string& strText)
{
    const auto nFirst = strText.find_first_not_of(" \t");
    if (nFirst == std::string::npos) {
        return {};
    }
    const auto nLast = strText.find_last_not_of(" \t");
    return strText.substr(nFirst, nLast - nFirst + 1);
}

}  // namespace

// Takes decimal digits or hex after 0x, without a sign: "0x1F" gives 31. dwValue changes only on
// success.
bool ParseUnsigned(const std::string& strText, std::uint32_t dwMax, std::uint32_t& dwValue, std::string& strError)
{
    const std::string strValue = Trim(strText);
    std::uint64_t qwValue = 0;
    std::size_t nPos = 0;
    unsigned uBase = 10;
    // A bare "0x" is too short for the prefix, so it is read as decimal and fails at the x.
    if (strValue.size() > 2 && strValue[0] == '0' && (strValue[1] == 'x' || strValue[1] == 'X')) {
        uBase = 16;
        nPos = 2;
    }
    if (nPos >= strValue.size()) {
        strError = "'" + strText + "' is not a number";
        return false;
    }
    for (; nPos < strValue.size(); ++nPos) {
        const int nDigit = HexDigit(strValue[nPos]);
        // HexDigit also accepts letters, so the comparison with the base is what rejects "1f" as a
        // decimal number.
        if (nDigit < 0 || static_cast<unsigned>(nDigit) >= uBase) {
            strError = "'" + strText + "' is not a number";
            return false;
        }
        qwValue = qwValue * uBase + static_cast<unsigned>(nDigit);
        // Checked after each digit: the value stays within 32 bits before the next multiplication,
        // so the 64-bit sum cannot overflow however long the text is.
        if (qwValue > dwMax) {
            strError = "'" + strText + "' is above " + std::to_string(dwMax);
            return false;
        }
    }
    dwValue = static_cast<std::uint32_t>(qwValue);
    return true;
}

// Accepts "all", or indices and ranges separated by commas: "3,0-2,2" gives 0, 1, 2, 3. For "all"
// the list stays empty and only bAll tells the caller. After a failure vecValues may hold the
// items before the bad one.
bool ParseIndexList(const std::string& strText, std::uint32_t dwLimit, bool& bAll, std::vector<std::uint32_t>& vecValues,
                    std::string& strError)
{
    vecValues.clear();
    bAll = Trim(strText) == "all";
    if (bAll) {
        return true;
    }
    // dwLimit is a count and must be at least 1, or the subtraction wraps.
    const std::uint32_t dwMax = dwLimit - 1;
    std::size_t nStart = 0;
    // The loop also runs with nStart at the very end, so empty text or a trailing comma, as in
    // "1,", yields an empty item that ParseUnsigned refuses. After the last item nStart is one
    // past the size and the loop ends.
    while (nStart <= strText.size()) {
        const std::size_t nComma = std::min(strText.find(',', nStart), strText.size());
        const std::string strItem = strText.substr(nStart, nComma - nStart);
        // Only the first dash splits: "1-2-3" leaves "2-3" as the upper end, which is not a
        // number.
        const std::size_t nDash = strItem.find('-');
        std::uint32_t dwFirst = 0;
        std::uint32_t dwLast = 0;
        std::string strWhy;
        if (nDash == std::string::npos) {
            if (!ParseUnsigned(strItem, dwMax, dwFirst, strWhy)) {
                strError = strWhy + " (indices are 0-" + std::to_string(dwMax) + ")";
                return false;
            }
            dwLast = dwFirst;
        } else if (!ParseUnsigned(strItem.substr(0, nDash), dwMax, dwFirst, strWhy) ||
                   !ParseUnsigned(strItem.substr(nDash + 1), dwMax, dwLast, strWhy)) {
            strError = strWhy + " (indices are 0-" + std::to_string(dwMax) + ")";
            return false;
        } else if (dwLast < dwFirst) {
            strError = "range '" + strItem + "' runs backwards";
            return false;
        }
        for (std::uint32_t i = dwFirst; i <= dwLast; ++i) {
            vecValues.push_back(i);
        }
        nStart = nComma + 1;
    }
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(vecValues.begin(), vecValues.end());
    vecValues.erase(std::unique(vecValues.begin(), vecValues.end()), vecValues.end());
    return true;
}

bool ParseSeconds(const std::string& strText, double& dblSeconds, std::string& strError)
{
    const std::string strValue = Trim(strText);
    char* pEnd = nullptr;
    const double dblValue = std::strtod(strValue.c_str(), &pEnd);
    // The text must be used up, which rejects "10s". The check for finite values catches "inf",
    // "nan" and numbers too large for a double, such as "1e999".
    if (strValue.empty() || pEnd == nullptr || *pEnd != '\0' || !std::isfinite(dblValue)) {
        strError = "'" + strText + "' is not a number of seconds";
        return false;
    }
    if (dblValue <= 0 || dblValue > 1e6) {
        strError = "'" + strText + "' must be above 0 and at most 1000000 seconds";
        return false;
    }
    dblSeconds = dblValue;
    return true;
}

// Reads pairs of hex digits with optional separators between bytes: "de:ad BE" gives DE AD BE.
// Empty text succeeds with no bytes. After a failure vecBytes may hold the bytes read so far.
bool ParseHexBytes(const std::string& strText, std::vector<std::uint8_t>& vecBytes, std::string& strError)
{
    vecBytes.clear();
    // The first digit of a pair waits here for its second; -1 means that no pair is open.
    int nHigh = -1;
    for (const char ch : strText) {
        if (ch == ' ' || ch == '\t' || ch == ':' || ch == '-') {
            // A separator inside a pair is an error, so "1 2" is not taken for the byte 12.
            if (nHigh >= 0) {
                strError = "'" + strText + "': a byte needs two hex digits";
                return false;
            }
            continue;
        }
        const int nDigit = HexDigit(ch);
        if (nDigit < 0) {
            strError = "'" + strText + "' holds '" + std::string(1, ch) + "', which is not a hex digit";
            return false;
        }
        if (nHigh < 0) {
            nHigh = nDigit;
        } else {
            vecBytes.push_back(static_cast<std::uint8_t>(nHigh * 16 + nDigit));
            nHigh = -1;
        }
    }
    if (nHigh >= 0) {
        strError = "'" + strText + "' has an odd number of hex digits";
        return false;
    }
    return true;
}
