// Parsing of the tool's option values.
#include "value_parse.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char can hold.
    const char chLower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (chLower >= 'a' && chLower <= 'f') {
        return chLower - 'a' + 10;
    }
    return -1;
}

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

bool ParseUnsigned(const std::string& strText, std::uint32_t dwMax, std::uint32_t& dwValue, std::string& strError)
{
    const std::string strValue = Trim(strText);
    std::uint64_t qwValue = 0;
    std::size_t nPos = 0;
    unsigned uBase = 10;
    // A bare "0x" is too short for the prefix, so it is read as decimal and refused at the 'x'.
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
        // HexDigit also accepts a to f, so the base check is what refuses "1a" without a prefix.
        if (nDigit < 0 || static_cast<unsigned>(nDigit) >= uBase) {
            strError = "'" + strText + "' is not a number";
            return false;
        }
        qwValue = qwValue * uBase + static_cast<unsigned>(nDigit);
        // Checked after each digit, so the value before a step never exceeds dwMax and the 64-bit
        // product cannot overflow. With dwMax 255, "256" runs 2, 25, 256 and is refused.
        if (qwValue > dwMax) {
            strError = "'" + strText + "' is above " + std::to_string(dwMax);
            return false;
        }
    }
    dwValue = static_cast<std::uint32_t>(qwValue);
    return true;
}

bool ParseSeconds(const std::string& strText, double& dblSeconds, std::string& strError)
{
    const std::string strValue = Trim(strText);
    char* pEnd = nullptr;
    const double dblValue = std::strtod(strValue.c_str(), &pEnd);
    // strtod stops at the first character it cannot use, so "3s" leaves pEnd on the 's'. It also
    // accepts "inf" and "nan", which isfinite refuses before the range check.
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

bool ParseHexBytes(const std::string& strText, std::vector<std::uint8_t>& vecBytes, std::string& strError)
{
    // Cleared up front, so after a failure the vector holds the pairs read before the error; empty
    // text succeeds with no bytes.
    vecBytes.clear();
    // The first digit of an unfinished pair, or -1 between pairs.
    int nHigh = -1;
    for (const char ch : strText) {
        // Separators may repeat or lead, but not split a pair: "0 0" fails while "00::11" passes.
        if (ch == ' ' || ch == '\t' || ch == ':' || ch == '-') {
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
            // "1f" gives 1 * 16 + 15 = 31.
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
