// The clients' card choice: a board when the library opens one, else the virtual card; made by
// the first user, shared and counted by the others, removed with the last; the environment's
// board count and test settings; a board that refuses is reported, not replaced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "client/card_choice.h"
#include "client/index_list.h"
#include "support/scripted_driver.h"

namespace {

using audcap_test::ANSWER;
using audcap_test::CScopedDevice;
using audcap_test::CScriptedDriver;

// AUDCAP_VIRTUAL_BOARDS for the length of a test, and unset otherwise.
class CardChoiceTest : public ::testing::Test {
protected:
    // Clearing at both ends keeps a value set in the shell that runs the tests out of the first
    // test, and a value set by one test out of the next, even when a failed ASSERT leaves the test
    // early.
    CardChoiceTest() { UnsetVariables(); }
    ~CardChoiceTest() override { UnsetVariables(); }

    static void UnsetVariables()
    {
        for (const char* pszVariable : {VIRTUAL_BOARDS_VARIABLE, VIRTUAL_CLOCK_PPM_VARIABLE, VIRTUAL_JITTER_US_VARIABLE}) {
            unsetenv(pszVariable);
        }
    }

    static bool Acquire(ECardWanted eWanted, std::uint32_t dwVirtualBoards, CARD_HELD& held, CARD_REFUSAL& refusal)
    {
        return CCardChoice::Acquire({eWanted, dwVirtualBoards}, held, refusal);
    }

    // Nothing is installed under the device name: the virtual card could be installed anew.
    static bool NameIsFree()
    {
        // The name is tested by taking it: a refused install means something is still there. An
        // install that succeeds is undone at once, so the check leaves the name as it found it.
        if (!audcap::InstallVirtualCard({}, AUD_DEVICE_NAME)) {
            return false;
        }
        return audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
    }
};

// A scripted card of dwBoards boards that takes the set-up and reports them.
std::shared_ptr<CScriptedDriver> BoardDriver(std::uint32_t dwBoards)
{
    auto pDriver = std::make_shared<CScriptedDriver>();
    pDriver->AllowLifecycle();
    AUD3_SYSTEM_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.dwDriverWord0 = sizeof(info);
    info.dwBoardCount = dwBoards;
    // Set as the default answer, so every system information request gets the same board count,
    // however often the library asks.
    pDriver->SetDefault(AUD_IOCTL(AUD_CMD_GET_SYSTEM_INFO), ANSWER{true, audcap_test::Bytes(&info, sizeof(info)), std::nullopt});
    return pDriver;
}

// The count of users goes 0, 1, 2, stays at 2 through the refused request, then returns through 1
// to 0, where the card is removed.
TEST_F(CardChoiceTest, WithoutABoardTheFirstUserInstallsTheVirtualCardAndTheLastRemovesIt)
{
    CARD_HELD first;
    CARD_REFUSAL refusal;
    // Zero asks for no particular board count; with the variable unset as well, the card gets one
    // board.
    ASSERT_TRUE(Acquire(ECardWanted::Any, 0, first, refusal)) << refusal.strText;
    EXPECT_TRUE(first.bVirtual);
    EXPECT_TRUE(first.bStandIn);
    // True only for the user whose call made the choice; the second user below joins the same card
    // and gets false.
    EXPECT_TRUE(first.bChosen);
    EXPECT_EQ(first.dwBoardCount, 1u);
    // The card answers as a card the library opens.
    ASSERT_NE(0, Aud3Setup());
    // Ended up again before the next user comes: holding the card and setting it up are separate
    // steps, each with its own counterpart.
    EXPECT_NE(0, Aud3Endup());

    CARD_HELD second;
    ASSERT_TRUE(Acquire(ECardWanted::Virtual, 1, second, refusal)) << refusal.strText;
    EXPECT_TRUE(second.bVirtual);
    EXPECT_FALSE(second.bChosen);
    EXPECT_EQ(second.dwBoardCount, 1u);

    // A request the choice cannot serve is refused, and holds nothing.
    CARD_HELD other;
    // Two boards are asked of a card that has one. Had this refusal been counted as a user, the
    // two releases below would leave the card installed.
    EXPECT_FALSE(Acquire(ECardWanted::Virtual, 2, other, refusal));
    EXPECT_EQ(refusal.strText, "a virtual card of 1 board is in use by another audcap user of this process");

    CCardChoice::Release();
    EXPECT_FALSE(NameIsFree()) << "one user is left";
    CCardChoice::Release();
    EXPECT_TRUE(NameIsFree());
}

TEST_F(CardChoiceTest, TheVirtualCardsBoardsComeFromTheRequestElseTheEnvironmentElseOne)
{
    // The request is looked at first: with "9" in the environment, a request for 4 boards
    // succeeds, while a request of 0 falls back to the variable and is refused. An empty variable
    // counts as unset.
    const struct {
        const char* pszVariable;  // null: unset
        std::uint32_t dwRequested;
        std::uint32_t dwBoards;  // 0: refused
        const char* pszError;
    } cases[] = {
        {nullptr, 0, 1, ""},
        {"3", 0, 3, ""},
        {"", 0, 1, ""},
        {"3", 2, 2, ""},
        {"9", 4, 4, ""},
        {"9", 0, 0, "AUDCAP_VIRTUAL_BOARDS: '9' is not a board count from 1 to 4"},
        {"two", 0, 0, "AUDCAP_VIRTUAL_BOARDS: 'two' is not a board count from 1 to 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszVariable != nullptr ? c.pszVariable : "(unset)") + ", request " +
                     std::to_string(c.dwRequested));
        // The environment outlives each round, so a null row has to unset the variable actively or
        // it would see the value of the row before.
        if (c.pszVariable != nullptr) {
            setenv(VIRTUAL_BOARDS_VARIABLE, c.pszVariable, 1);
        } else {
            unsetenv(VIRTUAL_BOARDS_VARIABLE);
        }
        CARD_HELD held;
        CARD_REFUSAL refusal;
        const bool bHeld = Acquire(ECardWanted::Any, c.dwRequested, held, refusal);
        ASSERT_EQ(bHeld, c.dwBoards != 0) << refusal.strText;
        if (!bHeld) {
            EXPECT_EQ(refusal.strText, c.pszError);
            // A refused user holds nothing, so this path skips the release and the name must
            // already be free.
            EXPECT_TRUE(NameIsFree());
            continue;
        }
        EXPECT_EQ(held.dwBoardCount, c.dwBoards);
        AUD3_SYSINFO_REQUEST request{sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
        AUD3_SYSTEM_INFO info{};
        // The count is checked a second time through the library, to show that the installed card
        // really has the boards that Acquire reported. The card is ended up before the release
        // that removes it.
        ASSERT_NE(0, Aud3Setup());
        EXPECT_NE(0, Aud3GetSystemInfoEx(&request, &info));
        EXPECT_EQ(info.dwBoardCount, c.dwBoards);
        EXPECT_NE(0, Aud3Endup());
        CCardChoice::Release();
    }
}

// The test settings of the virtual card's clock and stamps; a bad one refuses the card.
TEST_F(CardChoiceTest, TheVirtualCardsTestSettingsComeFromTheEnvironment)
{
    // Both ends of a range are accepted, so -10000 passes and 10001 does not. Text after a number
    // refuses the whole value: "2 ms" is not read as 2.
    const struct {
        const char* pszVariable;
        const char* pszValue;
        const char* pszError;  // empty: taken
    } cases[] = {
        {VIRTUAL_CLOCK_PPM_VARIABLE, "200", ""},
        {VIRTUAL_CLOCK_PPM_VARIABLE, "-10000", ""},
        {VIRTUAL_CLOCK_PPM_VARIABLE, "", ""},
        {VIRTUAL_CLOCK_PPM_VARIABLE, "fast", "AUDCAP_VIRTUAL_CLOCK_PPM: 'fast' is not a whole number from -10000 to 10000"},
        {VIRTUAL_CLOCK_PPM_VARIABLE, "10001", "AUDCAP_VIRTUAL_CLOCK_PPM: '10001' is not a whole number from -10000 to 10000"},
        {VIRTUAL_JITTER_US_VARIABLE, "2000", ""},
        {VIRTUAL_JITTER_US_VARIABLE, "100000", ""},
        {VIRTUAL_JITTER_US_VARIABLE, "-1", "AUDCAP_VIRTUAL_JITTER_US: '-1' is not a whole number from 0 to 100000"},
        {VIRTUAL_JITTER_US_VARIABLE, "2 ms", "AUDCAP_VIRTUAL_JITTER_US: '2 ms' is not a whole number from 0 to 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszVariable) + "=" + c.pszValue);
        // Without this the refused clock value "10001" would still be set when the jitter rows
        // run, and "2000" would fail because of the wrong variable.
        UnsetVariables();
        setenv(c.pszVariable, c.pszValue, 1);
        CARD_HELD held;
        CARD_REFUSAL refusal;
        const bool bHeld = Acquire(ECardWanted::Virtual, 0, held, refusal);
        EXPECT_EQ(bHeld, *c.pszError == '\0') << refusal.strText;
        if (bHeld) {
            CCardChoice::Release();
        } else {
            EXPECT_EQ(refusal.strText, c.pszError);
        }
        // Holds on both paths: a refusal installed nothing, and a user who was admitted was the
        // only one and has released.
        EXPECT_TRUE(NameIsFree());
    }
}

TEST_F(CardChoiceTest, ABoardThatOpensIsChosenAndKeptFromTheVirtualCard)
{
    const auto pDriver = BoardDriver(2);
    CScopedDevice device(pDriver);
    CARD_HELD held;
    CARD_REFUSAL refusal;
    // The same request as in the first test, but now a driver answers under the device name, so
    // the two boards come from its system information.
    ASSERT_TRUE(Acquire(ECardWanted::Any, 0, held, refusal)) << refusal.strText;
    EXPECT_FALSE(held.bVirtual);
    EXPECT_FALSE(held.bStandIn);
    EXPECT_EQ(held.dwBoardCount, 2u);
    const std::vector<std::uint32_t> vecCodes = pDriver->Codes();
    ASSERT_FALSE(vecCodes.empty());
    EXPECT_EQ(vecCodes.front(), AUD_IOCTL(AUD_CMD_SETUP));
    EXPECT_EQ(vecCodes.back(), AUD_IOCTL(AUD_CMD_ENDUP)) << "the probe leaves the card ended up";

    CARD_HELD other;
    // Refused although the board has been ended up: what counts is that the first user has not
    // released it yet.
    EXPECT_FALSE(Acquire(ECardWanted::Virtual, 0, other, refusal));
    EXPECT_EQ(refusal.strText,
              "a board is in use by another audcap user of this process; the virtual card cannot be used with it");
    CCardChoice::Release();
}

TEST_F(CardChoiceTest, ABoardThatRefusesTheSetUpIsReportedWithItsRecordsNotReplaced)
{
    auto pDriver = BoardDriver(1);
    // Only the set-up request fails; the queued error is the record that the library then reads,
    // and the refusal text joins the failed call, the code and the message.
    pDriver->Script(AUD_IOCTL(AUD_CMD_SETUP), ANSWER{false, {}, std::nullopt});
    pDriver->QueueError(0x44010300u, "the board's firmware did not answer");
    CScopedDevice device(pDriver);
    CARD_HELD held;
    CARD_REFUSAL refusal;
    EXPECT_FALSE(Acquire(ECardWanted::Any, 0, held, refusal));
    EXPECT_EQ(refusal.strCall, "Aud3Setup");
    ASSERT_EQ(refusal.Records.Records().size(), 1u);
    EXPECT_EQ(refusal.strText, "Aud3Setup failed: 0x44010300 the board's firmware did not answer");
    CARD_HELD again;
    // The next set-up succeeds, so the same request must now reach the board. A virtual card left
    // by the refused attempt would show in bVirtual.
    pDriver->Script(AUD_IOCTL(AUD_CMD_SETUP), ANSWER{});
    ASSERT_TRUE(Acquire(ECardWanted::Any, 0, again, refusal)) << refusal.strText;
    EXPECT_FALSE(again.bVirtual) << "nothing was installed over the board";
    CCardChoice::Release();
}

// Users come and go on several threads at once: every one is admitted to the one card, and
// the last one out removes it.
TEST_F(CardChoiceTest, UsersOnSeveralThreadsShareOneCard)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 50;
    std::vector<std::thread> vecThreads;
    // One slot for each thread, sized beforehand, so no two threads write the same element and no
    // lock is needed; the slots are read after the joins.
    std::vector<int> vecRefused(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        vecThreads.emplace_back([t, &vecRefused] {
            for (int i = 0; i < ROUNDS; ++i) {
                CARD_HELD held;
                CARD_REFUSAL refusal;
                // All threads ask for the same two boards, so no request can clash with the card
                // in use. Any round may be the first user or the last, which mixes installs and
                // removals with joins.
                if (!CCardChoice::Acquire({ECardWanted::Any, 2}, held, refusal) || !held.bVirtual ||
                    held.dwBoardCount != 2) {
                    ++vecRefused[t];
                    continue;
                }
                CCardChoice::Release();
            }
        });
    }
    for (std::thread& thread : vecThreads) {
        thread.join();
    }
    EXPECT_EQ(vecRefused, std::vector<int>(THREADS, 0));
    // Meaningful only after the joins, since a thread still holding the card would keep the name
    // taken.
    EXPECT_TRUE(NameIsFree());
}

}  // namespace
