// The card a stream captures from: with AUDCAP_STREAM_CARD_ANY the boards when the library
// opens them, else the built-in virtual card, installed for the stream and removed after it;
// AUDCAP_STREAM_CARD_VIRTUAL with the boards asked for and the environment's test settings; a
// board asked for and none there says what to do. A configuration and an information record of the first layout still serve.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream_fixture.h"

namespace stream_test {
namespace {

class StreamCardTest : public StreamTest {
protected:
    void SetUp() override
    {
        UnsetVariables();
        StreamTest::SetUp();
    }
    void TearDown() override
    {
        StreamTest::TearDown();
        UnsetVariables();
    }

    static void UnsetVariables()
    {
        for (const char* pszVariable : {"AUDCAP_VIRTUAL_BOARDS", "AUDCAP_VIRTUAL_CLOCK_PPM", "AUDCAP_VIRTUAL_JITTER_US"}) {
            unsetenv(pszVariable);
        }
    }

    static AUDCAP_STREAM_CONFIG CardConfig(const std::vector<AUDCAP_STREAM_CHANNEL>& channels, std::uint32_t dwCard,
                                           std::uint32_t dwVirtualBoards = 0)
    {
        AUDCAP_STREAM_CONFIG config = Config(channels);
        config.dwCard = dwCard;
        config.dwVirtualBoards = dwVirtualBoards;
        return config;
    }

    AUDCAP_STREAM_INFO Info() const
    {
        AUDCAP_STREAM_INFO info{};
        info.dwSize = sizeof(info);
        EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.GetInfo(&info));
        return info;
    }

    // Nothing is installed under the device name.
    static bool NameIsFree()
    {
        return audcap::InstallVirtualCard({}, AUD_DEVICE_NAME) && audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
    }
};

const std::vector<AUDCAP_STREAM_CHANNEL> TWO = {{0, 0}, {0, 1}};

TEST_F(StreamCardTest, AnyCardWithoutABoardIsTheVirtualCardForTheStreamsLife)
{
    for (const std::uint32_t dwMethod : {CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT}) {
        SCOPED_TRACE(dwMethod);
        AUDCAP_STREAM_CONFIG config = CardConfig(TWO, AUDCAP_STREAM_CARD_ANY);
        config.dwMethod = dwMethod;
        std::string strError;
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(config, &strError)) << strError;
        EXPECT_EQ(1u, Info().dwVirtual);
        ReadFrames(Info().dwPeriodFrames, Info().dwBytesPerFrame);
        m_Stream.Close();
        EXPECT_TRUE(NameIsFree()) << "the close removed the virtual card";
    }
}

TEST_F(StreamCardTest, TheVirtualCardHasTheBoardsAskedForElseTheEnvironmentsElseOne)
{
    const struct {
        const char* pszVariable;  // null: unset
        std::uint32_t dwVirtualBoards;
        std::uint32_t dwBoard;  // the board captured: the last of the card
    } cases[] = {{nullptr, 0, 0}, {nullptr, 2, 1}, {"3", 0, 2}, {"3", 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwVirtualBoards);
        if (c.pszVariable != nullptr) {
            setenv("AUDCAP_VIRTUAL_BOARDS", c.pszVariable, 1);
        }
        std::string strError;
        ASSERT_EQ(AUDCAP_STREAM_OK,
                  m_Stream.Open(CardConfig({{c.dwBoard, 5}}, AUDCAP_STREAM_CARD_VIRTUAL, c.dwVirtualBoards), &strError))
            << strError;
        EXPECT_EQ(1u, Info().dwVirtual);
        m_Stream.Close();
        // One board more than the card has is refused.
        EXPECT_EQ(AUDCAP_STREAM_INVALID,
                  m_Stream.Open(CardConfig({{c.dwBoard + 1, 5}}, AUDCAP_STREAM_CARD_VIRTUAL, c.dwVirtualBoards), &strError));
        EXPECT_TRUE(NameIsFree());
    }
    setenv("AUDCAP_VIRTUAL_BOARDS", "9", 1);
    std::string strError;
    EXPECT_EQ(AUDCAP_STREAM_FAILED, m_Stream.Open(CardConfig(TWO, AUDCAP_STREAM_CARD_ANY), &strError));
    EXPECT_EQ("AUDCAP_VIRTUAL_BOARDS: '9' is not a board count from 1 to 4", strError);
}

// The virtual card's clock setting reaches the card a stream installs: the stream's clock model
// finds the card that much fast.
TEST_F(StreamCardTest, TheVirtualCardRunsOnTheClockTheEnvironmentSets)
{
    setenv("AUDCAP_VIRTUAL_CLOCK_PPM", "1000", 1);
    setenv("AUDCAP_VIRTUAL_JITTER_US", "500", 1);
    std::string strError;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(CardConfig(TWO, AUDCAP_STREAM_CARD_ANY), &strError)) << strError;
    for (int i = 0; i < 150; ++i) {
        ReadFrames(Info().dwPeriodFrames, Info().dwBytesPerFrame);
    }
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetClock(&clock));
    EXPECT_NEAR(1000.0, clock.dblRatePpm, 100.0);
}

TEST_F(StreamCardTest, ABoardAskedForAndNoneThereSaysWhatToDo)
{
    for (const bool bFirstLayout : {false, true}) {
        SCOPED_TRACE(bFirstLayout);
        AUDCAP_STREAM_CONFIG config = CardConfig(TWO, AUDCAP_STREAM_CARD_BOARD);
        if (bFirstLayout) {
            config.dwSize = AUDCAP_STREAM_CONFIG_SIZE_V1;
            config.dwCard = 77;  // not read
        }
        std::string strError;
        EXPECT_EQ(AUDCAP_STREAM_FAILED, m_Stream.Open(config, &strError));
        EXPECT_EQ(0u, strError.find("Aud3Setup failed: ")) << strError;
        for (const char* pszPart : {"no kernel device could be opened", "AUDCAP_STREAM_CARD_ANY",
                                    "AUDCAP_STREAM_CARD_VIRTUAL", "--virtual"}) {
            EXPECT_NE(std::string::npos, strError.find(pszPart)) << strError;
        }
        EXPECT_TRUE(NameIsFree()) << "nothing was installed";
    }
}

// A card the application installed itself is a card the library opens: any card takes it as it
// is and leaves it installed.
TEST_F(StreamCardTest, ACardTheLibraryOpensIsTakenAsItIs)
{
    ASSERT_TRUE(audcap::InstallVirtualCard({}, AUD_DEVICE_NAME));
    for (const std::uint32_t dwCard : {AUDCAP_STREAM_CARD_ANY, AUDCAP_STREAM_CARD_BOARD}) {
        SCOPED_TRACE(dwCard);
        std::string strError;
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(CardConfig(TWO, dwCard), &strError)) << strError;
        EXPECT_EQ(0u, Info().dwVirtual);
        m_Stream.Close();
    }
    AUDCAP_STREAM_CONFIG config = CardConfig(TWO, AUDCAP_STREAM_CARD_BOARD);
    config.dwSize = AUDCAP_STREAM_CONFIG_SIZE_V1;
    std::string strError;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(config, &strError)) << strError;

    // An information record of the first layout gets that much, and not dwVirtual.
    struct {
        AUDCAP_STREAM_INFO info;
        std::uint32_t dwGuard;
    } block;
    std::memset(&block, 0xEE, sizeof(block));
    block.info.dwSize = AUDCAP_STREAM_INFO_SIZE_V1;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetInfo(&block.info));
    EXPECT_EQ(AUDCAP_STREAM_INFO_SIZE_V1, block.info.dwSize);
    EXPECT_EQ(2u, block.info.dwChannelCount);
    EXPECT_EQ(0xEEEEEEEEu, block.info.dwVirtual);
    m_Stream.Close();
    EXPECT_TRUE(audcap::UninstallVirtualCard(AUD_DEVICE_NAME)) << "the application's card stays";
}

}  // namespace
}  // namespace stream_test
