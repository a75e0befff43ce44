// The one list grammar of the clients: boards and channels in the order written, repeats
// refused, every refusal naming the value; and the virtual card's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "client/index_list.h"

namespace {

// Runs tables of texts through the list, board count and number parsers and checks the result, the
// value written and the exact wording of a refusal. The table tests load the output with a value
// that no row expects before each call, so a parser that writes first and refuses afterwards is
// caught. Rows are checked with EXPECT, so one bad row does not hide those after it.
struct LIST_CASE {
    const char* pszText;
    bool bValid;
    // For "all" this is empty and is compared too, so the parser has to drop the indices the list
    // held before.
    std::vector<std::uint32_t> vecIndices;  // when valid and not "all"
    const char* pszError;                   // the reason when not valid
};

TEST(IndexList, ChannelListsInTheOrderWritten)
{
    // Blanks separate as commas do, so "2 - 4" falls into three pieces and the lone dash is the
    // one refused. Repeats are looked for inside ranges as well: "1,0-2" meets channel 1 again
    // within 0-2. Eleven nines are refused as not a number, whereas 16 is read as a number and
    // refused as out of range.
    const LIST_CASE cases[] = {
        {"3", true, {3}, ""},
        {"0-3", true, {0, 1, 2, 3}, ""},
        {"0-3,8", true, {0, 1, 2, 3, 8}, ""},
        {"15,0-1", true, {15, 0, 1}, ""},
        {"3,1", true, {3, 1}, ""},
        {" 2-4 , 9 ", true, {2, 3, 4, 9}, ""},
        {"5 7", true, {5, 7}, ""},
        {"5\t7", true, {5, 7}, ""},
        {"1,,2,", true, {1, 2}, ""},
        {"all", true, {}, ""},
        {" all ", true, {}, ""},
        {"2 - 4", false, {}, "'-' is not a channel number or a range such as 0-3"},
        {"16", false, {}, "channel 16 does not exist: channels are numbered 0-15"},
        {"14-16", false, {}, "channel 16 does not exist: channels are numbered 0-15"},
        {"3-1", false, {}, "the channel range '3-1' runs backwards"},
        {"0,0", false, {}, "channel 0 is listed twice"},
        {"1,0-2", false, {}, "channel 1 is listed twice"},
        {"", false, {}, "no channel is listed"},
        {",", false, {}, "no channel is listed"},
        {"a", false, {}, "'a' is not a channel number or a range such as 0-3"},
        {"-1", false, {}, "'-1' is not a channel number or a range such as 0-3"},
        {"1-", false, {}, "'1-' is not a channel number or a range such as 0-3"},
        {"0x3", false, {}, "'0x3' is not a channel number or a range such as 0-3"},
        {"99999999999", false, {}, "'99999999999' is not a channel number or a range such as 0-3"},
        {"ALL", false, {}, "'ALL' is not a channel number or a range such as 0-3"},
        {"all,1", false, {}, "'all' is not a channel number or a range such as 0-3"},
    };
    for (const LIST_CASE& c : cases) {
        INDEX_LIST list{false, {42}};
        std::string strError;
        // The count is an exclusive limit: with 16 channels, 15 passes and 16 is refused.
        const bool bValid = ParseIndexList(c.pszText, AUD_CHANNELS_PER_BOARD, "channel", list, strError);
        EXPECT_EQ(bValid, c.bValid) << '"' << c.pszText << "\": " << strError;
        if (bValid) {
            // The text itself tells whether bAll is due; "all,1" holds the word too, but it is
            // refused and takes the other branch.
            EXPECT_EQ(list.bAll, std::string(c.pszText).find("all") != std::string::npos) << c.pszText;
            EXPECT_EQ(list.vecIndices, c.vecIndices) << c.pszText;
        } else {
            EXPECT_EQ(strError, c.pszError) << '"' << c.pszText << '"';
            EXPECT_EQ(list.vecIndices, std::vector<std::uint32_t>{42}) << "a refused list leaves the old one";
        }
    }
}

TEST(IndexList, BoardsAreNamedAsBoards)
{
    INDEX_LIST list;
    std::string strError;
    // The 0-3 in this message is a fixed example, worded the same for the 16 channels; in the next
    // refusal 0-3 is the real range, ending one below the limit.
    EXPECT_FALSE(ParseIndexList("-1", AUD_BOARDS_MAX, "board", list, strError));
    EXPECT_EQ(strError, "'-1' is not a board number or a range such as 0-3");
    EXPECT_FALSE(ParseIndexList("4", AUD_BOARDS_MAX, "board", list, strError));
    EXPECT_EQ(strError, "board 4 does not exist: boards are numbered 0-3");
    ASSERT_TRUE(ParseIndexList("2,0", AUD_BOARDS_MAX, "board", list, strError)) << strError;
    EXPECT_EQ(list.vecIndices, (std::vector<std::uint32_t>{2, 0}));
}

TEST(IndexList, VirtualBoardCounts)
{
    const struct {
        const char* pszText;
        std::uint32_t dwBoards;  // 0: refused
    } cases[] = {{"1", 1}, {"4", 4}, {" 2 ", 2}, {"0", 0}, {"5", 0}, {"", 0}, {"two", 0}, {"-1", 0}, {"0x2", 0}};
    for (const auto& c : cases) {
        // 9 is above the highest valid count, 4, so finding it after a refusal shows that the
        // output was left alone.
        std::uint32_t dwBoards = 9;
        std::string strError;
        const bool bValid = ParseVirtualBoards(c.pszText, dwBoards, strError);
        EXPECT_EQ(bValid, c.dwBoards != 0) << c.pszText;
        EXPECT_EQ(dwBoards, bValid ? c.dwBoards : 9u) << c.pszText;
        if (!bValid) {
            EXPECT_EQ(strError, std::string("'") + c.pszText + "' is not a board count from 1 to 4");
        }
    }
}

TEST(IndexList, WholeNumbersOfTheVirtualCardsSettings)
{
    // Both ends belong to the range: 10000 passes and 10001 does not. A leading minus is accepted,
    // a leading plus is not. The nValue of a refused row is a filler that no check reads.
    const struct {
        const char* pszText;
        bool bValid;
        std::int32_t nValue;
    } cases[] = {{"200", true, 200},       {"-10000", true, -10000}, {" 0 ", true, 0},   {"10000", true, 10000},
                 {"10001", false, 0},      {"-10001", false, 0},     {"+5", false, 0},   {"1.5", false, 0},
                 {"", false, 0},           {"-", false, 0},          {"--1", false, 0},  {"99999999999", false, 0}};
    for (const auto& c : cases) {
        std::int32_t nValue = 42;
        std::string strError;
        EXPECT_EQ(ParseWholeNumber(c.pszText, -10000, 10000, nValue, strError), c.bValid) << c.pszText;
        EXPECT_EQ(nValue, c.bValid ? c.nValue : 42) << c.pszText;
        if (!c.bValid) {
            EXPECT_EQ(strError, std::string("'") + c.pszText + "' is not a whole number from -10000 to 10000");
        }
    }
}

}  // namespace
