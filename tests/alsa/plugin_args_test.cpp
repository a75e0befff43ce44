// The device's arguments: the frame's (board, channel) pairs that its lists make on a card (the
// lists' grammar is the toolkit's, tests/client/index_list_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_args.h"

namespace {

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
    ASSERT_TRUE(PluginResolveChannels(args, 3, vecChannels, strError)) << strError;
    EXPECT_EQ(Pairs(vecChannels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}, {2, 1}, {0, 5}, {0, 1}}));

    // The defaults: board 0, every channel.
    ASSERT_TRUE(PluginResolveChannels(PluginArgs{}, 1, vecChannels, strError)) << strError;
    ASSERT_EQ(vecChannels.size(), 16u);
    EXPECT_EQ(vecChannels[15].dwBoard, 0u);
    EXPECT_EQ(vecChannels[15].dwChannel, 15u);

    // "all" boards are the card's: 64 channels on four boards, two on two.
    PluginArgs all;
    all.Boards = INDEX_LIST{true, {}};
    ASSERT_TRUE(PluginResolveChannels(all, 4, vecChannels, strError)) << strError;
    ASSERT_EQ(vecChannels.size(), 64u);
    EXPECT_EQ(vecChannels[16].dwBoard, 1u);
    EXPECT_EQ(vecChannels[16].dwChannel, 0u);
    ASSERT_TRUE(ParseIndexList("7", AUD_CHANNELS_PER_BOARD, "channel", all.Channels, strError));
    ASSERT_TRUE(PluginResolveChannels(all, 2, vecChannels, strError)) << strError;
    EXPECT_EQ(Pairs(vecChannels), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 7}, {1, 7}}));
}

TEST(PluginArgs, ABoardTheCardLacksIsRefused)
{
    PluginArgs args;
    std::string strError;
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
