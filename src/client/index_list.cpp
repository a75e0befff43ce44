// The board and channel list grammar and the virtual card's settings.
#include "client/index_list.h"

#include "audcap/audcap.h"

namespace {

// A decimal number is at most this long: anything longer is out of every range here, and
// the value cannot overflow.
constexpr std::size_t DIGITS_MAX = 6;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::string Trimmed(const std::string& strText, std::size_t nBegin, std::size_t nEnd)
{
    while (nBegin < nEnd && IsBlank(strText[nBegin])) {
        ++nBegin;
    }
    while (nEnd > nBegin && IsBlank(strText[nEnd - 1])) {
        --nEnd;
    }
    return strText.substr(nBegin, nEnd - nBegin);
}

// Accepts one to six digits and nothing else, so a sign or an inner blank fails. Leading zeros
// count towards the length: "0000001" is refused. After a failure dwValue may hold a partial
// number ("12x" leaves 12), so callers must test the result first.
bool ParseDecimal(const std::string& strText, std::uint32_t& dwValue)
{
    if (strText.empty() || strText.size() > DIGITS_MAX) {
        return false;
    }
    dwValue = 0;
    for (const char ch : strText) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        dwValue = dwValue * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    return true;
}

}  // namespace

// Builds the result in a local list and moves it out at the end, so a refused text leaves the
// caller's list as it was. "all" counts only as the whole text; in "all,1" it is an item and fails
// as a number.
bool ParseIndexList(const std::string& strText, std::uint32_t dwLimit, const char* pszWhat, INDEX_LIST& list,
                    std::string& strError)
{
    const std::string strWhat = pszWhat;
    if (Trimmed(strText, 0, strText.size()) == "all") {
        list = INDEX_LIST{true, {}};
        return true;
    }
    INDEX_LIST parsed;
    std::vector<bool> vecSeen(dwLimit, false);
    std::size_t nBegin = 0;
    // Equality is let in for a text that ends in a separator: its last item is empty and skipped.
    // After the final item nBegin is size + 1, which ends the loop.
    while (nBegin <= strText.size()) {
        std::size_t nEnd = strText.find_first_of(", \t", nBegin);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        const std::string strItem = strText.substr(nBegin, nEnd - nBegin);
        nBegin = nEnd + 1;
        if (strItem.empty()) {
            continue;
        }
        const std::size_t nDash = strItem.find('-');
        std::uint32_t dwFirst = 0;
        std::uint32_t dwLast = 0;
        // A single number is parsed into both ends, so "5" runs as the range 5-5. The split is at
        // the first dash: "-1" fails on its empty first half, "1-2-3" on "2-3".
        const bool bNumbers = nDash == std::string::npos
                                  ? ParseDecimal(strItem, dwFirst) && ParseDecimal(strItem, dwLast)
                                  : ParseDecimal(strItem.substr(0, nDash), dwFirst) &&
                                        ParseDecimal(strItem.substr(nDash + 1), dwLast);
        if (!bNumbers) {
            strError = "'" + strItem + "' is not a " + strWhat + " number or a range such as 0-3";
            return false;
        }
        if (dwLast < dwFirst) {
            strError = "the " + strWhat + " range '" + strItem + "' runs backwards";
            return false;
        }
        // With dwFirst <= dwLast already checked, this one test keeps the whole range inside
        // vecSeen, and must stay ahead of the loop that indexes it.
        if (dwLast >= dwLimit) {
            strError = strWhat + " " + std::to_string(dwLast) + " does not exist: " + strWhat + "s are numbered 0-" +
                       std::to_string(dwLimit - 1);
            return false;
        }
        for (std::uint32_t dw = dwFirst; dw <= dwLast; ++dw) {
            if (vecSeen[dw]) {
                strError = strWhat + " " + std::to_string(dw) + " is listed twice";
                return false;
            }
            vecSeen[dw] = true;
            parsed.vecIndices.push_back(dw);
        }
    }
    // Reached with nothing parsed when the text is empty or holds only separators.
    if (parsed.vecIndices.empty()) {
        strError = "no " + strWhat + " is listed";
        return false;
    }
    list = std::move(parsed);
    return true;
}

bool ParseVirtualBoards(const std::string& strText, std::uint32_t& dwBoards, std::string& strError)
{
    std::uint32_t dwValue = 0;
    // Blanks around the number are dropped for parsing, but the reason quotes the text as given.
    // dwBoards changes only on success.
    if (!ParseDecimal(Trimmed(strText, 0, strText.size()), dwValue) || dwValue < 1 || dwValue > AUD_BOARDS_MAX) {
        strError = "'" + strText + "' is not a board count from 1 to " + std::to_string(AUD_BOARDS_MAX);
        return false;
    }
    dwBoards = dwValue;
    return true;
}

bool ParseWholeNumber(const std::string& strText, std::int32_t nMin, std::int32_t nMax, std::int32_t& nValue,
                      std::string& strError)
{
    const std::string strValue = Trimmed(strText, 0, strText.size());
    const bool bNegative = !strValue.empty() && strValue[0] == '-';
    std::uint32_t dwMagnitude = 0;
    // The sign is cut off first, as ParseDecimal takes digits only; a lone "-" leaves an empty
    // string, which it refuses.
    const bool bNumber = ParseDecimal(strValue.substr(bNegative ? 1 : 0), dwMagnitude);
    // Widened before negating, because negating the unsigned magnitude would wrap: "-250" gives
    // 250, then -250.
    const std::int64_t llValue = bNegative ? -std::int64_t{dwMagnitude} : std::int64_t{dwMagnitude};
    if (!bNumber || llValue < nMin || llValue > nMax) {
        strError = "'" + strText + "' is not a whole number from " + std::to_string(nMin) + " to " + std::to_string(nMax);
        return false;
    }
    nValue = static_cast<std::int32_t>(llValue);
    return true;
}
