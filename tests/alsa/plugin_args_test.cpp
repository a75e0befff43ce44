// The device's arguments: lists of boards and channels, the virtual card's size, and the
// frame's (board, channel) pairs they make on a card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_args.h"

namespace {

// Checks how argument text becomes the channels of a frame, in two stages. The parsers turn text
// into index lists or a board count and refuse bad input with a reason; PluginResolveChannels then
// combines the board and channel lists with the number of boards on the card. The parsers are
// tested with tables of inputs, the second stage with lists that the parser or the test itself
// fills in.
struct LIST_CASE {
    const char* pszText;
    bool bValid;
    std::vector<std::uint32_t> vecIndices;  // when valid and not "all"
    // Matched as a substring, so a row may give just the telling part of a longer message.
    const char* pszError;                   // a part of the reason when not valid
};

TEST(PluginArgs, ChannelListsInTheOrderWritten)
{
    // Commas and blanks both separate items, and empty items are skipped, but a list with no item
    // at all is refused. That is why "5 7" gives two channels while "2 - 4" fails on the lone "-".
    // Order is kept, so "15,0-1" gives 15, 0, 1, and a number repeated inside a range, as in
    // "1,0-2", counts as a duplicate.
    const LIST_CASE cases[] = {
        {"3", true, {3}, ""},
        {"0-3", true, {0, 1, 2, 3}, ""},
        {"0-3,8", true, {0, 1, 2, 3, 8}, ""},
        {"15,0-1", true, {15, 0, 1}, ""},
        {" 2-4 , 9 ", true, {2, 3, 4, 9}, ""},
        {"2 - 4", false, {}, "\"-\" is not a channel number"},
        {"5 7", true, {5, 7}, ""},
        {"1,,2,", true, {1, 2}, ""},
        {"all", true, {}, ""},
        {"16", false, {}, "channel 16 does not exist: channels are numbered 0-15"},
        {"14-16", false, {}, "channel 16 does not exist"},
        {"3-1", false, {}, "the channel range 3-1 runs backwards"},
        {"1,0-2", false, {}, "channel 1 is listed twice"},
        {"", false, {}, "no channel is listed"},
        {",", false, {}, "no channel is listed"},
        {"a", false, {}, "\"a\" is not a channel number"},
        {"-1", false, {}, "\"-1\" is not a channel number"},
        {"1-", false, {}, "\"1-\" is not a channel number"},
        {"99999999999", false, {}, "is not a channel number"},
        {"ALL", false, {}, "is not a channel number"},
    };
    for (const LIST_CASE& c : cases) {
        // The 42 is a marker no valid channel list can contain. After success it must be gone,
        // which shows that the parser replaces the list instead of adding to it, even for "all",
        // where the indices end up empty. After a refusal it must still be there.
        PluginIndexList list{false, {42}};
        std::string strError;
        const bool bValid = PluginParseIndexList(c.pszText, AUD_CHANNELS_PER_BOARD, "channel", list, strError);
        EXPECT_EQ(bValid, c.bValid) << '"' << c.pszText << "\": " << strError;
        if (bValid) {
            // Only the exact lower-case word sets bAll; "ALL" is refused in the table above.
            EXPECT_EQ(list.bAll, std::string(c.pszText) == "all") << c.pszText;
            EXPECT_EQ(list.vecIndices, c.vecIndices) << c.pszText;
        } else {
            EXPECT_NE(strError.find(c.pszError), std::string::npos) << '"' << c.pszText << "\" gave: " << strError;
            EXPECT_EQ(list.vecIndices, std::vector<std::uint32_t>{42}) << "a refused list leaves the old one";
        }
    }
}

TEST(PluginArgs, VirtualBoardCounts)
{
    const struct {
        const char* pszText;
        std::uint32_t dwBoards;  // 0: refused
    } cases[] = {{"1", 1}, {"4", 4}, {" 2 ", 2}, {"0", 0}, {"5", 0}, {"", 0}, {"two", 0}, {"-1", 0}};
    for (const auto& c : cases) {
        // Starts outside the valid range of 1 to 4, so a refused text that changed the value would
        // show.
        std::uint32_t dwBoards = 9;
        std::string strError;
        const bool bValid = PluginParseVirtualBoards(c.pszText, "VIRTUAL_BOARDS", dwBoards, strError);
        EXPECT_EQ(bValid, c.dwBoards != 0) << c.pszText;
        EXPECT_EQ(dwBoards, bValid ? c.dwBoards : 9u) << c.pszText;
        if (!bValid) {
            // The whole message is compared, including the text quoted exactly as it was passed
            // in.
            EXPECT_EQ(strError, std::string("VIRTUAL_BOARDS \"") + c.pszText + "\" is not a board count from 1 to 4");
        }
    }
}

// Reduces each channel to a plain pair, so a whole frame layout can be compared with a literal in
// one check.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Pairs(const std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> vecPairs;
    for (const AUDCAP_STREAM_CHANNEL& channel : vecChannels) {
        vecPairs.emplace_back(channel.dwBoard, channel.dwChannel);
    }
    return vecPairs;
}

TEST(PluginArgs, FramesAreBoardsInOrderThenTheirChannels)
{
    PluginArgs args;
    std::string strError;
    ASSERT_TRUE(PluginParseIndexList("2,0", AUD_BOARDS_MAX, "board", args.Boards, strError));
    ASSERT_TRUE(PluginParseIndexList("5,1", AUD_CHANNELS_PER_BOARD, "channel", args.Channels, strError));
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    // A card of three boards has boards 0 to 2, so board 2 is the highest one that resolves here.
    ASSERT_TRUE(PluginResolveChannels(args, 3, vecChannels, strError)) << strError;
    // The channel list is repeated for each board, and both lists keep their written order instead
    // of being sorted: board 2 gives channels 5 and 1, then board 0 gives the same two.
    EXPECT_EQ(Pairs(vecChannels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}, {2, 1}, {0, 5}, {0, 1}}));

    // The defaults: board 0, every channel.
    ASSERT_TRUE(PluginResolveChannels(PluginArgs{}, 1, vecChannels, strError)) << strError;
    // The vector still held four entries from the call before, so a size of 16 also shows that the
    // result is replaced. It is an ASSERT because the next lines index up to 15.
    ASSERT_EQ(vecChannels.size(), 16u);
    EXPECT_EQ(vecChannels[15].dwBoard, 0u);
    EXPECT_EQ(vecChannels[15].dwChannel, 15u);

    // "all" boards are the card's: 64 channels on four boards, two on two.
    PluginArgs all;
    all.Boards = PluginIndexList{true, {}};
    ASSERT_TRUE(PluginResolveChannels(all, 4, vecChannels, strError)) << strError;
    ASSERT_EQ(vecChannels.size(), 64u);
    // With 16 channels for each board, slot 16 is the first one of board 1.
    EXPECT_EQ(vecChannels[16].dwBoard, 1u);
    EXPECT_EQ(vecChannels[16].dwChannel, 0u);
    // Only the channel list changes here; the boards stay at "all", so the same arguments now
    // follow a card of two boards.
    ASSERT_TRUE(PluginParseIndexList("7", AUD_CHANNELS_PER_BOARD, "channel", all.Channels, strError));
    ASSERT_TRUE(PluginResolveChannels(all, 2, vecChannels, strError)) << strError;
    EXPECT_EQ(Pairs(vecChannels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 7}, {1, 7}}));
}

TEST(PluginArgs, ABoardTheCardLacksIsRefused)
{
    PluginArgs args;
    std::string strError;
    // Parsing accepts any board number up to the largest a card can have, since the card is not
    // known yet. The board count is compared only when the channels are resolved, so "0-1" parses
    // and then fails on a card with one board.
    ASSERT_TRUE(PluginParseIndexList("0-1", AUD_BOARDS_MAX, "board", args.Boards, strError));
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    EXPECT_FALSE(PluginResolveChannels(args, 1, vecChannels, strError));
    EXPECT_EQ(strError, "board 1 does not exist: the card has 1 board");
    ASSERT_TRUE(PluginParseIndexList("3", AUD_BOARDS_MAX, "board", args.Boards, strError));
    EXPECT_FALSE(PluginResolveChannels(args, 2, vecChannels, strError));
    // The same message as above but with the plural, so both forms of the word are covered.
    EXPECT_EQ(strError, "board 3 does not exist: the card has 2 boards");
    // Board 4 is beyond any card, so the parser already refuses it, and the message names the
    // numbering instead of a card's size.
    EXPECT_FALSE(PluginParseIndexList("4", AUD_BOARDS_MAX, "board", args.Boards, strError));
    EXPECT_EQ(strError, "board 4 does not exist: boards are numbered 0-3");
}

}  // namespace
