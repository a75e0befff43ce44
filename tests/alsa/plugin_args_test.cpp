// The device's arguments: the frame's (board, channel) pairs that its lists make on a card (the
// lists' grammar is the toolkit's, tests/client/index_list_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_args.h"

namespace {

// Flattens the resolved channels into standard pairs with their order and any repeats kept, so one
// EXPECT_EQ can compare a whole frame with a literal list.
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
    ASSERT_TRUE(ParseIndexList("2,0", AUD_BOARDS_MAX, "board", args.Boards, strError));
    ASSERT_TRUE(ParseIndexList("5,1", AUD_CHANNELS_PER_BOARD, "channel", args.Channels, strError));
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    // A card of 3 boards is the smallest that has board 2, the highest one listed.
    ASSERT_TRUE(PluginResolveChannels(args, 3, vecChannels, strError)) << strError;
    // The board list is the outer loop and the channel list the inner one, both in the order
    // written, not sorted: board 2 gives 5 then 1, and only then does board 0 give the same.
    EXPECT_EQ(Pairs(vecChannels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}, {2, 1}, {0, 5}, {0, 1}}));

    // The defaults: board 0, every channel.
    ASSERT_TRUE(PluginResolveChannels(PluginArgs{}, 1, vecChannels, strError)) << strError;
    // The vector still held four pairs from the call before, so 16 rather than 20 shows that
    // resolving replaces its contents.
    ASSERT_EQ(vecChannels.size(), 16u);
    EXPECT_EQ(vecChannels[15].dwBoard, 0u);
    EXPECT_EQ(vecChannels[15].dwChannel, 15u);

    // "all" boards are the card's: 64 channels on four boards, two on two.
    PluginArgs all;
    // The flag stands for every board and the index list stays empty, so the number of boards
    // comes from the card size passed to the resolver.
    all.Boards = INDEX_LIST{true, {}};
    ASSERT_TRUE(PluginResolveChannels(all, 4, vecChannels, strError)) << strError;
    ASSERT_EQ(vecChannels.size(), 64u);
    // Board 0 fills places 0 to 15, so place 16 is the first channel of board 1.
    EXPECT_EQ(vecChannels[16].dwBoard, 1u);
    EXPECT_EQ(vecChannels[16].dwChannel, 0u);
    ASSERT_TRUE(ParseIndexList("7", AUD_CHANNELS_PER_BOARD, "channel", all.Channels, strError));
    ASSERT_TRUE(PluginResolveChannels(all, 2, vecChannels, strError)) << strError;
    EXPECT_EQ(Pairs(vecChannels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 7}, {1, 7}}));
}

// A board can be refused at two points: by the parser when no card could have it, and by the
// resolver when this card does not.
TEST(PluginArgs, ABoardTheCardLacksIsRefused)
{
    PluginArgs args;
    std::string strError;
    // The range passes the parser because both ends are below AUD_BOARDS_MAX; on a one-board card
    // only index 0 exists, so resolving fails at 1.
    ASSERT_TRUE(ParseIndexList("0-1", AUD_BOARDS_MAX, "board", args.Boards, strError));
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    EXPECT_FALSE(PluginResolveChannels(args, 1, vecChannels, strError));
    EXPECT_EQ(strError, "board 1 does not exist: the card has 1 board");
    ASSERT_TRUE(ParseIndexList("3", AUD_BOARDS_MAX, "board", args.Boards, strError));
    EXPECT_FALSE(PluginResolveChannels(args, 2, vecChannels, strError));
    EXPECT_EQ(strError, "board 3 does not exist: the card has 2 boards");
    EXPECT_FALSE(ParseIndexList("4", AUD_BOARDS_MAX, "board", args.Boards, strError));
    EXPECT_EQ(strError, "board 4 does not exist: boards are numbered 0-3");
}

}  // namespace

namespace {

TEST(PluginArgs, FieldsOfTheDefinition)
{
    const struct {
        // In these rows the last member is 1 or 0 where the value reads as a boolean, and -1 where
        // it does not.
        PLUGIN_FIELD field;
        const char* pszError;  // empty: applied
    } cases[] = {
        {{"BOARD", true, "3,1", -1}, ""},
        {{"CHANNELS", true, "all", -1}, ""},
        {{"VIRTUAL", false, "", 1}, ""},
        {{"QUIET", true, "yes", 1}, ""},
        {{"VERBOSE", false, "", 0}, ""},
        {{"EXACT", false, "", 1}, ""},
        {{"VIRTUAL_BOARDS", true, "2", -1}, ""},
        {{"VIRTUAL_BOARDS", true, "0", 0}, ""},
        {{"VIRTUAL", true, "maybe", -1}, "VIRTUAL is not a boolean (0 or 1)"},
        {{"BOARD", false, "", -1}, "BOARD has a value of the wrong type"},
        {{"CHANNELS", true, "0,0", -1}, "channel 0 is listed twice"},
        {{"VIRTUAL_BOARDS", true, "5", -1}, "VIRTUAL_BOARDS: '5' is not a board count from 1 to 4"},
        {{"RATE", true, "48000", -1}, "unknown field RATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.strId + "=" + c.field.strText);
        // Fresh arguments for each row, so no row depends on what an earlier one set.
        PluginArgs args;
        std::string strError;
        // The error column gives both expectations: an empty text means the call returns true and
        // leaves strError empty.
        EXPECT_EQ(PluginApplyField(c.field, args, strError), *c.pszError == '\0');
        EXPECT_EQ(strError, c.pszError);
    }
    // The rows above check only acceptance; here three fields go into one object, to show where
    // each value lands and that later fields leave earlier ones alone.
    PluginArgs args;
    std::string strError;
    ASSERT_TRUE(PluginApplyField({"BOARD", true, "3,1", -1}, args, strError));
    ASSERT_TRUE(PluginApplyField({"VIRTUAL", false, "", 1}, args, strError));
    ASSERT_TRUE(PluginApplyField({"VIRTUAL_BOARDS", true, "4", -1}, args, strError));
    EXPECT_EQ(args.Boards.vecIndices, (std::vector<std::uint32_t>{3, 1}));
    EXPECT_TRUE(args.bForceVirtual);
    EXPECT_EQ(args.dwVirtualBoards, 4u);
}

}  // namespace
