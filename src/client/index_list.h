// The one grammar of board and channel lists, for every client (the tool's --boards and
// --channels, the ALSA device's BOARD and CHANNELS), and of the virtual card's board count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Numbers in the order listed ("3,0-1" is 3, 0, 1), or every one there is ("all": known only
// to the card, so none are held).
struct INDEX_LIST {
    bool bAll = false;
    std::vector<std::uint32_t> vecIndices;
};

// "all", or items separated by commas or blanks (repeated and trailing separators are
// ignored), each a decimal number or a range "a-b" with a <= b; every number below dwLimit,
// none twice, at least one. pszWhat names the kind ("board", "channel") in the reason, which
// names the value refused: "'-1' is not a board number or a range such as 0-3", "channel 16
// does not exist: channels are numbered 0-15", "the channel range '3-1' runs backwards",
// "channel 1 is listed twice".
bool ParseIndexList(const std::string& strText, std::uint32_t dwLimit, const char* pszWhat, INDEX_LIST& list,
                    std::string& strError);

// The environment variable of the virtual card's board count (see card_choice.h).
inline constexpr const char* VIRTUAL_BOARDS_VARIABLE = "AUDCAP_VIRTUAL_BOARDS";

// A virtual card's board count, 1 to AUD_BOARDS_MAX, in decimal: "'9' is not a board count
// from 1 to 4" otherwise. The caller names the setting before the reason.
bool ParseVirtualBoards(const std::string& strText, std::uint32_t& dwBoards, std::string& strError);
