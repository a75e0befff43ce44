// The device's arguments: lists of boards and channels, the virtual card's size.
#include "plugin_args.h"

#include <cctype>
#include <cstdlib>

namespace {

// Works on the half-open range from nBegin to nEnd. Text of nothing but white space ends with both
// equal and gives an empty string.
std::string Trimmed(const std::string& strText, std::size_t nBegin, std::size_t nEnd)
{
    // The cast is needed because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    while (nBegin < nEnd && std::isspace(static_cast<unsigned char>(strText[nBegin]))) {
        ++nBegin;
    }
    while (nEnd > nBegin && std::isspace(static_cast<unsigned char>(strText[nEnd - 1]))) {
        --nEnd;
    }
    return strText.substr(nBegin, nEnd - nBegin);
}

// A decimal number of at most six digits (anything longer is out of every range here).
bool ParseNumber(const std::string& strText, std::uint32_t& dwValue)
{
    // Six digits give at most 999999, so the sum below cannot overflow 32 bits.
    if (strText.empty() || strText.size() > 6) {
        return false;
    }
    dwValue = 0;
    for (const char c : strText) {
        // Signs and inner spaces fail here too. A refusal can leave dwValue partly built ("12x"
        // leaves 12), so callers use it only after true.
        if (c < '0' || c > '9') {
            return false;
        }
        dwValue = dwValue * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

}  // namespace

// The numbers are gathered in a local list, and the caller's list is replaced only on success, so
// a refusal leaves it as it was.
bool PluginParseIndexList(const std::string& strText, std::uint32_t dwLimit, const char* pszWhat,
                          PluginIndexList& list, std::string& strError)
{
    // "all" must stand alone: in "all,1" it is taken as an item and refused as not a number.
    const std::string strAll = Trimmed(strText, 0, strText.size());
    if (strAll == "all") {
        list = PluginIndexList{true, {}};
        return true;
    }
    PluginIndexList parsed;
    std::vector<bool> vecSeen(dwLimit, false);
    std::size_t nBegin = 0;
    // For "0-3,8" the items start at 0 and 4, then nBegin becomes 6, past the size of 5, and the
    // loop ends. Empty text makes one pass and reaches the "no ... is listed" refusal.
    while (nBegin <= strText.size()) {
        // A space separates items, so "0 - 3" is not a range: its lone "-" is refused.
        std::size_t nEnd = strText.find_first_of(", ", nBegin);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        const std::string strItem = Trimmed(strText, nBegin, nEnd);
        nBegin = nEnd + 1;
        if (strItem.empty()) {
            continue;  // repeated or trailing separators
        }
        const std::size_t nDash = strItem.find('-');
        std::uint32_t dwFirst = 0;
        std::uint32_t dwLast = 0;
        // A single number is parsed into both ends and so becomes a range of one. In "1-2-3" the
        // part after the first dash is "2-3", which is no number, so it fails.
        const bool bNumbers = nDash == std::string::npos
                                  ? ParseNumber(strItem, dwFirst) && ParseNumber(strItem, dwLast)
                                  : ParseNumber(Trimmed(strItem, 0, nDash), dwFirst) &&
                                        ParseNumber(Trimmed(strItem, nDash + 1, strItem.size()), dwLast);
        if (!bNumbers) {
            strError = std::string("\"") + strItem + "\" is not a " + pszWhat + " number or a range like 0-3";
            return false;
        }
        if (dwLast < dwFirst) {
            strError = std::string("the ") + pszWhat + " range " + strItem + " runs backwards";
            return false;
        }
        // dwFirst is not above dwLast by now, so this one test bounds the whole range and keeps
        // every vecSeen index below its size.
        if (dwLast >= dwLimit) {
            strError = std::string(pszWhat) + " " + std::to_string(dwLast) + " does not exist: " + pszWhat +
                       "s are numbered 0-" + std::to_string(dwLimit - 1);
            return false;
        }
        for (std::uint32_t dw = dwFirst; dw <= dwLast; ++dw) {
            // Overlapping ranges count as duplicates: "0-2,1" is refused for 1.
            if (vecSeen[dw]) {
                strError = std::string(pszWhat) + " " + std::to_string(dw) + " is listed twice";
                return false;
            }
            vecSeen[dw] = true;
            parsed.vecIndices.push_back(dw);
        }
    }
    if (parsed.vecIndices.empty()) {
        strError = std::string("no ") + pszWhat + " is listed";
        return false;
    }
    list = std::move(parsed);
    return true;
}

bool PluginParseVirtualBoards(const std::string& strText, const char* pszWhere, std::uint32_t& dwBoards,
                              std::string& strError)
{
    std::uint32_t dwValue = 0;
    // The parse comes first, so dwValue is compared only once it is complete. dwBoards changes
    // only on success.
    if (!ParseNumber(Trimmed(strText, 0, strText.size()), dwValue) || dwValue < 1 || dwValue > AUD_BOARDS_MAX) {
        strError = std::string(pszWhere) + " \"" + strText + "\" is not a board count from 1 to " +
                   std::to_string(AUD_BOARDS_MAX);
        return false;
    }
    dwBoards = dwValue;
    return true;
}

bool PluginResolveChannels(const PluginArgs& args, std::uint32_t dwBoardCount,
                           std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels, std::string& strError)
{
    // "all" boards expands to the boards this card has, whereas "all" channels expands to the
    // fixed number per board.
    std::vector<std::uint32_t> vecBoards = args.Boards.vecIndices;
    if (args.Boards.bAll) {
        vecBoards.clear();
        for (std::uint32_t dw = 0; dw < dwBoardCount; ++dw) {
            vecBoards.push_back(dw);
        }
    }
    std::vector<std::uint32_t> vecBoardChannels = args.Channels.vecIndices;
    if (args.Channels.bAll) {
        vecBoardChannels.clear();
        for (std::uint32_t dw = 0; dw < AUD_CHANNELS_PER_BOARD; ++dw) {
            vecBoardChannels.push_back(dw);
        }
    }
    vecChannels.clear();
    for (const std::uint32_t dwBoard : vecBoards) {
        // Parsing checked listed boards only against AUD_BOARDS_MAX; here the real count decides,
        // so board 2 is refused on a card of two boards. On refusal vecChannels may already hold
        // the pairs of earlier boards.
        if (dwBoard >= dwBoardCount) {
            strError = "board " + std::to_string(dwBoard) + " does not exist: the card has " +
                       std::to_string(dwBoardCount) + (dwBoardCount == 1 ? " board" : " boards");
            return false;
        }
        for (const std::uint32_t dwChannel : vecBoardChannels) {
            // Boards "1,0" with channels "0-1" give (1,0), (1,1), (0,0), (0,1).
            vecChannels.push_back(AUDCAP_STREAM_CHANNEL{dwBoard, dwChannel});
        }
    }
    return true;
}
