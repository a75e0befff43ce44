// The state check: allowed masks per state, and the texts for states and masks, including
// an unattached check and states outside the three.
#include "lifecycle/state_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t UNATTACHED = 0xDEADu;  // marks the row of a check with no component

struct ALLOWED_CASE {
    std::uint32_t dwState;
    std::uint32_t dwAllowedMasks;  // bit m set: IsAllowed(m) is 1, for masks m = 0 to 7
    const char* pszStateName;
};

class StateCheckTest : public ::testing::TestWithParam<ALLOWED_CASE> {};

TEST_P(StateCheckTest, AllowedMasksAndStateName)
{
    const ALLOWED_CASE& c = GetParam();
    CCapComponent component("?");
    CStateCheck check;
    if (c.dwState != UNATTACHED) {
        component.SetState(c.dwState);
        check.Attach(&component);
    }
    for (std::uint32_t dwMask = 0; dwMask < 8; ++dwMask) {
        EXPECT_EQ(static_cast<int>((c.dwAllowedMasks >> dwMask) & 1u), check.IsAllowed(dwMask)) << "mask " << dwMask;
    }
    // Bits above the three states never make a state allowed.
    EXPECT_EQ(0, check.IsAllowed(0xFFFFFFF8u));
    EXPECT_STREQ(c.pszStateName, check.CurrentStateName());
}

// Masks allowed per state: NONE in 1, 3, 5, 7; SETUP in 2, 3, 6, 7; RUN in 4, 5, 6, 7.
INSTANTIATE_TEST_SUITE_P(States, StateCheckTest,
                         ::testing::Values(ALLOWED_CASE{CAP_STATE_NONE, 0xAAu, "NONE"},
                                           ALLOWED_CASE{CAP_STATE_SETUP, 0xCCu, "SETUP"},
                                           ALLOWED_CASE{CAP_STATE_RUN, 0xF0u, "RUN"},
                                           ALLOWED_CASE{3, 0x00u, "XX"},
                                           ALLOWED_CASE{0xFFFFFFFFu, 0x00u, "XX"},
                                           ALLOWED_CASE{UNATTACHED, 0x00u, "X"}));

TEST(StateCheckMaskTest, MaskNames)
{
    const struct {
        std::uint32_t dwMask;
        const char* pszName;
    } cases[] = {{0, "X"},          {CAP_MASK_NONE, "NONE"},       {CAP_MASK_SETUP, "SETUP"},
                 {3, "X"},          {CAP_MASK_RUN, "RUN"},         {5, "X"},
                 {CAP_MASK_SETUP_RUN, "SETUP & RUN"}, {CAP_MASK_ALL, "ALL"}, {8, "X"},
                 {0xFFFFFFFFu, "X"}};
    CStateCheck unattached;
    CCapComponent component("?");
    CStateCheck attached;
    attached.Attach(&component);
    for (const auto& c : cases) {
        EXPECT_STREQ(c.pszName, unattached.MaskName(c.dwMask)) << c.dwMask;
        EXPECT_STREQ(c.pszName, attached.MaskName(c.dwMask)) << c.dwMask;
    }
}

TEST(StateCheckMaskTest, FollowsTheComponentThroughItsTransitions)
{
    CCapComponent component("?");
    CStateCheck check;
    check.Attach(&component);
    EXPECT_EQ(0, check.IsAllowed(CAP_MASK_SETUP_RUN));
    ASSERT_EQ(1, component.Setup());
    EXPECT_EQ(1, check.IsAllowed(CAP_MASK_SETUP_RUN));
    EXPECT_STREQ("SETUP", check.CurrentStateName());
    ASSERT_EQ(1, component.Run());
    EXPECT_EQ(1, check.IsAllowed(CAP_MASK_SETUP_RUN));
    EXPECT_EQ(0, check.IsAllowed(CAP_MASK_SETUP));
    ASSERT_EQ(1, component.Endup());
    EXPECT_EQ(1, check.IsAllowed(CAP_MASK_NONE));
}

// Another thread reads the state without a lock while transitions change it: it sees one of
// the three states every time, and the thread sanitizer sees no race.
TEST(StateCheckMaskTest, ReadsFromAnotherThreadDuringTransitions)
{
    CCapComponent component("?");
    CStateCheck check;
    check.Attach(&component);
    std::atomic<bool> bReaderDone{false};
    int nUnknown = 0;
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const std::string name = check.CurrentStateName();
            if (name != "NONE" && name != "SETUP" && name != "RUN") {
                ++nUnknown;
            }
            if (check.IsAllowed(CAP_MASK_ALL) != 1) {
                ++nUnknown;
            }
        }
        bReaderDone.store(true);
    });
    while (!bReaderDone.load()) {
        component.Setup();
        component.Run();
        component.Endup();
    }
    reader.join();
    EXPECT_EQ(0, nUnknown);
}

}  // namespace
