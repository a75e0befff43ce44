// The virtual card's own state: which lifecycle requests each state allows, the requests that
// need a set-up card, and what open and close do.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/events.h"
#include "platform/last_error.h"
#include "vcard_fixture.h"

using namespace vcard_test;

namespace {

// Moves one virtual card through NONE, SETUP and RUN and checks what it accepts, keeps and drops
// on the way. Requests go through the fixture's m_Calls, while Open and Close are called directly
// on m_pCard, which is already open when a test starts. Refusals queue error records on the card
// until they are popped, so a check that counts them needs the queue emptied first. Audio records,
// the event registration and enable flags are also card state, and the later tests follow them
// across stop, end-up and close.
class VirtualCardLifecycleTest : public VirtualCardTest {};

TEST_F(VirtualCardLifecycleTest, EachStateAllowsOnlyItsTransitions)
{
    // The rows form one sequence: each starts in the state the row before left, so they cannot be
    // reordered or dropped singly. Together they try all four requests in all three states. SETUP
    // and RUN appear twice so that ENDUP is also reached from RUN.
    const struct {
        std::uint32_t dwCommand;
        const char* pszName;
        bool bResult;
        // 0 is NONE, 1 is SETUP and 2 is RUN. A refused request leaves the number of the row
        // before.
        std::uint32_t dwStateAfter;
        const char* pszRefusal;  // null when it succeeds
    } steps[] = {
        {AUD_CMD_STOP, "AUD_CMD_STOP", false, 0, "Refused in state NONE, allowed in RUN"},
        {AUD_CMD_RUN, "AUD_CMD_RUN", false, 0, "Refused in state NONE, allowed in SETUP"},
        {AUD_CMD_ENDUP, "AUD_CMD_ENDUP", false, 0, "Refused in state NONE, allowed in SETUP or RUN"},
        {AUD_CMD_SETUP, "AUD_CMD_SETUP", true, 1, nullptr},
        {AUD_CMD_SETUP, "AUD_CMD_SETUP", false, 1, "Refused in state SETUP, allowed in NONE"},
        {AUD_CMD_STOP, "AUD_CMD_STOP", false, 1, "Refused in state SETUP, allowed in RUN"},
        {AUD_CMD_RUN, "AUD_CMD_RUN", true, 2, nullptr},
        {AUD_CMD_RUN, "AUD_CMD_RUN", false, 2, "Refused in state RUN, allowed in SETUP"},
        {AUD_CMD_SETUP, "AUD_CMD_SETUP", false, 2, "Refused in state RUN, allowed in NONE"},
        {AUD_CMD_STOP, "AUD_CMD_STOP", true, 1, nullptr},
        {AUD_CMD_ENDUP, "AUD_CMD_ENDUP", true, 0, nullptr},
        {AUD_CMD_SETUP, "AUD_CMD_SETUP", true, 1, nullptr},
        {AUD_CMD_RUN, "AUD_CMD_RUN", true, 2, nullptr},
        {AUD_CMD_ENDUP, "AUD_CMD_ENDUP", true, 0, nullptr},  // stops first
    };
    int nStep = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << nStep++ << " " << step.pszName);
        EXPECT_EQ(step.bResult, m_Calls.Lifecycle(step.dwCommand));
        EXPECT_EQ(step.dwStateAfter, m_Calls.State());
        // Popping empties the queue for the next step. The state query just before must queue
        // nothing itself, or the empty check would fail.
        std::vector<ERROR_RECORD> records = m_Calls.PopErrors();
        if (step.pszRefusal == nullptr) {
            EXPECT_TRUE(records.empty());
        } else {
            // Stops the test on a wrong count, because the lines below index the first record.
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ(audcap::VCARD_ERR_STATE, records[0].dwCode);
            EXPECT_STREQ(step.pszRefusal, records[0].szMessage);
            EXPECT_STREQ(step.pszName, records[0].szFunction);
        }
    }
}

TEST_F(VirtualCardLifecycleTest, CaptureRequestsNeedASetUpCard)
{
    const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
    ASSERT_NE(PLAT_NULL_HANDLE, hEvent);
    audcap::VCARD_DIRECT_BLOCK generate{audcap::VCARD_DIRECT_GENERATE, {}, 0};
    // Each request is a callable so the same table can run again in every state. Helpers that
    // return data instead of success are judged by the value they give on refusal: 0xFFFFFFFF as
    // the record's state for get data, ~0u for get property. Order matters a little: generate runs
    // after unregister, so in RUN it succeeds with no event registered.
    const struct {
        const char* pszName;
        std::function<bool()> request;
        // Bit 0 stands for NONE, bit 1 for SETUP and bit 2 for RUN. So 6 (binary 110) means SETUP
        // or RUN, 4 only RUN, 3 NONE or SETUP, and 7 any state.
        std::uint32_t dwAllowedStates;  // bit per state
    } cases[] = {
        {"register", [&] { return m_Calls.Register(hEvent); }, 6},
        {"unregister", [&] { return m_Calls.Lifecycle(AUD_CMD_UNREGISTER_EVENT); }, 6},
        {"get data", [&] { return m_Calls.GetData().dwState != 0xFFFFFFFFu; }, 6},
        {"enable", [&] { return m_Calls.Enable(0, 0, 1); }, 6},
        {"generate", [&] { return m_Calls.Call(AUD_CMD_DIRECT, &generate, sizeof(generate)); }, 4},
        {"gain", [&] { return m_Calls.SetProperty(AUD_PROP_GAIN, 0, 0, 10); }, 7},
        {"bits", [&] { return m_Calls.SetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, 0, 16); }, 3},
        {"frequency", [&] { return m_Calls.SetProperty(AUD_PROP_SAMPLE_FREQ, 0, 0, 16000); }, 3},
        {"interval", [&] { return m_Calls.SetProperty(AUD_PROP_INTERVAL, 0, 0, 20); }, 3},
        {"get gain", [&] { return m_Calls.GetProperty(AUD_PROP_GAIN, 0, 0) != ~0u; }, 7},
        {"eeprom", [&] {
             AUD3_EEPROM_BLOCK block = EepromBlock(0, 0);
             return m_Calls.Call(AUD_CMD_READ_USER_EEPROM, &block, sizeof(block), &block, sizeof(block));
         }, 7},
    };
    // Entry n takes the card from state n-1 to n. Entry 0 is not sent, because the card starts in
    // NONE.
    const std::uint32_t adwToState[] = {AUD_CMD_ENDUP, AUD_CMD_SETUP, AUD_CMD_RUN};
    for (std::uint32_t dwState = 0; dwState < 3; ++dwState) {
        if (dwState > 0) {
            ASSERT_TRUE(m_Calls.Lifecycle(adwToState[dwState]));
        }
        ASSERT_EQ(dwState, m_Calls.State());
        // Clears anything left so that each case below sees only its own record.
        m_Calls.PopErrors();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.pszName << " in state " << dwState);
            // For a mask of 6, state 0 gives 6 >> 0 = 6, whose low bit is 0: refused. State 2
            // gives 6 >> 2 = 1: allowed.
            const bool bAllowed = (c.dwAllowedStates >> dwState) & 1;
            EXPECT_EQ(bAllowed, c.request());
            std::vector<ERROR_RECORD> records = m_Calls.PopErrors();
            // One record for a refusal and none for a success; a wrong count ends the test before
            // the first record is indexed.
            ASSERT_EQ(bAllowed ? 0u : 1u, records.size());
            if (!bAllowed) {
                EXPECT_EQ(audcap::VCARD_ERR_STATE, records[0].dwCode);
            }
        }
    }
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    PlatCloseHandle(hEvent);
}

TEST_F(VirtualCardLifecycleTest, FormatChangesInRunNameTheValue)
{
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    // All three values would be accepted outside RUN, so the state is the only ground for refusal.
    const struct {
        std::uint32_t dwMask;
        std::uint32_t dwValue;
        const char* pszMessage;
    } cases[] = {
        {AUD_PROP_BITS_PER_SAMPLE, 16, "Bits per sample 16 refused in state RUN"},
        {AUD_PROP_SAMPLE_FREQ, 48000, "Sample frequency 48000 refused in state RUN"},
        {AUD_PROP_INTERVAL, 20, "Interval 20 ms refused in state RUN"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(m_Calls.SetProperty(c.dwMask, 0, 0, c.dwValue));
        const ERROR_RECORD record = m_Calls.OnlyError();
        EXPECT_EQ(audcap::VCARD_ERR_STATE, record.dwCode);
        EXPECT_STREQ(c.pszMessage, record.szMessage);
    }
    // The defaults still read back, so no refused value was stored.
    EXPECT_EQ(8u, m_Calls.GetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, 0));
    EXPECT_EQ(8000u, m_Calls.GetProperty(AUD_PROP_SAMPLE_FREQ, 0, 0));
    EXPECT_EQ(500u, m_Calls.GetProperty(AUD_PROP_INTERVAL, 0, 0));
    EXPECT_TRUE(m_Calls.SetProperty(AUD_PROP_GAIN, 0, 0, 200));  // gain does not touch the audio
    EXPECT_EQ(200u, m_Calls.GetProperty(AUD_PROP_GAIN, 0, 0));
}

TEST_F(VirtualCardLifecycleTest, CloseEndsTheCardUpAndDropsItsRecords)
{
    const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Register(hEvent));
    ASSERT_TRUE(m_Calls.Enable(0, 2, 1));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    // A generate request queues audio for the enabled channels at once, without waiting out the
    // default interval of 500 ms.
    audcap::VCARD_DIRECT_BLOCK generate{audcap::VCARD_DIRECT_GENERATE, {}, 0};
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &generate, sizeof(generate)));
    // By now the card holds a registration, an enabled channel, an audio record and an error
    // record, so the close has one of each to clear.
    EXPECT_FALSE(m_Calls.Lifecycle(AUD_CMD_SETUP));  // leaves a record behind

    m_pCard->Close();
    EXPECT_EQ(m_dwHandles + 1, PlatLiveHandleCount());  // only the test's event is left
    EXPECT_EQ(CAP_STATE_NONE, m_pCard->GetState());
    // SETUP is the request that NONE allows, so this refusal comes from the card being closed and
    // not from its state.
    EXPECT_FALSE(m_Calls.Lifecycle(AUD_CMD_SETUP));  // a closed card answers nothing

    // Open returns 0 on success and a platform error code otherwise.
    ASSERT_EQ(0u, m_pCard->Open());
    EXPECT_TRUE(m_Calls.PopErrors().empty());  // the open emptied the queue
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Register(hEvent));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    // State 3 is the answer when no record is queued; a delivered record has state 1.
    EXPECT_EQ(3u, m_Calls.GetData().dwState);  // the earlier session's record is gone
    // The channel was not enabled again in this session, so generating adds nothing.
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &generate, sizeof(generate)));
    EXPECT_EQ(3u, m_Calls.GetData().dwState);  // and so is its channel's enable flag
    PlatCloseHandle(hEvent);
}

TEST_F(VirtualCardLifecycleTest, OpenIsExclusive)
{
    // The fixture's own open still holds the card, so this one is refused until it is closed.
    EXPECT_EQ(PLAT_ERROR_SHARING_VIOLATION, m_pCard->Open());
    m_pCard->Close();
    m_pCard->Close();  // a second close changes nothing
    EXPECT_EQ(0u, m_pCard->Open());
}

TEST_F(VirtualCardLifecycleTest, EndupDropsQueuedRecordsButStopKeepsThem)
{
    const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
    audcap::VCARD_DIRECT_BLOCK generate{audcap::VCARD_DIRECT_GENERATE, {}, 0};
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    ASSERT_TRUE(m_Calls.Register(hEvent));
    ASSERT_TRUE(m_Calls.Enable(0, 9, 1));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    // Two records are queued so that one can be read after the stop while another is still waiting
    // when the card is ended up.
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &generate, sizeof(generate)));
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &generate, sizeof(generate)));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
    // Stopping returns the card to SETUP, where data may still be fetched. The second record shows
    // up as dwMore being 1.
    const DRIVER_AUDIO_DATA kept = m_Calls.GetData();
    EXPECT_EQ(1u, kept.dwState);
    EXPECT_EQ(9u, kept.dwChannel);
    EXPECT_EQ(1u, kept.dwMore);
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    // Data requests are refused in NONE, so the card has to be set up again before the queue can
    // be seen to be empty.
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    EXPECT_EQ(3u, m_Calls.GetData().dwState);
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    PlatCloseHandle(hEvent);
}

}  // namespace
