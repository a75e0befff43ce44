// The error ring drained as the clients drain it: oldest first up to the end of the queue,
// within the one bound whatever the driver does, and told apart when no device opened.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "audcap/audcap.h"
#include "client/error_records.h"
#include "support/scripted_driver.h"

namespace {

using audcap_test::ANSWER;
using audcap_test::CScopedDevice;
using audcap_test::CScriptedDriver;

class ErrorRecordsTest : public ::testing::Test {
protected:
    ErrorRecordsTest()
    {
        m_pDriver->AllowLifecycle();
        m_pDriver->Script(AUD_IOCTL(AUD_CMD_SET_PROPERTY), ANSWER{false, {}, std::nullopt});
    }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
};

TEST_F(ErrorRecordsTest, TheRecordsOfAFailedCallOldestFirstAsText)
{
    m_pDriver->QueueError(0x44010600u, "gain 300 is above 255");
    m_pDriver->QueueError(0x44010601u, "and a second reason");
    ASSERT_EQ(0, Aud3SetGain(0, 0, 300));
    const CErrorRecords records = CErrorRecords::Drain();
    EXPECT_TRUE(records.RingRead());
    EXPECT_FALSE(records.NoDevice());
    EXPECT_EQ(records.Records().size(), 2u);
    EXPECT_EQ(records.Text(), "0x44010600 gain 300 is above 255; 0x44010601 and a second reason");
    EXPECT_TRUE(CErrorRecords::Drain().Records().empty()) << "the ring is empty after the drain";
    EXPECT_EQ(CErrorRecords::Drain().Text(), ERROR_NO_REASON_TEXT);
}

// A driver that never sends the end mark: the drain stops at the bound the header gives.
TEST_F(ErrorRecordsTest, ADriverWithoutEndMarkStopsTheDrainAtTheBound)
{
    m_pDriver->SetEndMark(0x44000701u);  // a plain record, forever
    ASSERT_EQ(0, Aud3SetGain(0, 0, 1));
    const CErrorRecords records = CErrorRecords::Drain();
    EXPECT_TRUE(records.RingRead());
    EXPECT_GT(records.Records().size(), 0u);
    EXPECT_LE(records.Records().size(), AUD_ERROR_RECORDS_MAX);
}

TEST(ErrorRecordsWithoutDevice, NoDeviceIsToldApart)
{
    EXPECT_EQ(0, Aud3Setup());
    const CErrorRecords records = CErrorRecords::Drain();
    EXPECT_TRUE(records.NoDevice());
    EXPECT_NE(records.Text().find("no kernel device could be opened"), std::string::npos) << records.Text();
}

}  // namespace
