// The one grammar of board and channel lists, for every client (the tool's --boards and
// --channels, the ALSA device's BOARD and CHANNELS), and of the virtual card's settings.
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

// The environment variables of the virtual card that card_choice.h reads: its board count,
// and the test settings of its clock (ppm fast against the system's, below 0 slow) and of its
// stamps' jitter (microseconds late at most).
inline constexpr const char* VIRTUAL_BOARDS_VARIABLE = "AUDCAP_VIRTUAL_BOARDS";
inline constexpr const char* VIRTUAL_CLOCK_PPM_VARIABLE = "AUDCAP_VIRTUAL_CLOCK_PPM";
inline constexpr const char* VIRTUAL_JITTER_US_VARIABLE = "AUDCAP_VIRTUAL_JITTER_US";

// A virtual card's board count, 1 to AUD_BOARDS_MAX, in decimal: "'9' is not a board count
// from 1 to 4" otherwise. The caller names the setting before the reason.
bool ParseVirtualBoards(const std::string& strText, std::uint32_t& dwBoards, std::string& strError);

// A whole decimal number from nMin to nMax, with a '-' when below 0: "'1.5' is not a whole
// number from -10000 to 10000" otherwise. The caller names the setting before the reason.
bool ParseWholeNumber(const std::string& strText, std::int32_t nMin, std::int32_t nMax, std::int32_t& nValue,
                      std::string& strError);
