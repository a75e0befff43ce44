// The scripted test driver is strict: what no script covers fails the test that sent it, and
// an expectation no request used fails the test at the driver's end; a test opts out by name.
#include "support/scripted_driver.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

using audcap_test::ANSWER;
using audcap_test::CScriptedDriver;

constexpr std::uint32_t IOCTL(std::uint32_t dwCommand) { return AUD_IOCTL(dwCommand); }

bool Send(CScriptedDriver& driver, std::uint32_t dwCode)
{
    std::uint32_t dwReturned = 0;
    return driver.Control(dwCode, nullptr, 0, nullptr, 0, &dwReturned);
}

TEST(ScriptedDriverTest, AnUnexpectedRequestFailsTheTestByNameAndIsRefused)
{
    CScriptedDriver driver;
    bool bAnswered = true;
    EXPECT_NONFATAL_FAILURE(bAnswered = Send(driver, IOCTL(AUD_CMD_GET_SYSTEM_STATE)),
                            "unexpected driver request AUD_CMD_GET_SYSTEM_STATE");
    EXPECT_FALSE(bAnswered);
    EXPECT_NONFATAL_FAILURE(Send(driver, 0x12345678u), "unexpected driver request 0x12345678");
    EXPECT_EQ(2u, driver.Requests().size()) << "recorded all the same";
}

TEST(ScriptedDriverTest, AnExpectationNoRequestUsedFailsAtTheDriversEnd)
{
    EXPECT_NONFATAL_FAILURE(
        {
            CScriptedDriver driver;
            driver.Script(IOCTL(AUD_CMD_SETUP), ANSWER{});
            driver.Script(IOCTL(AUD_CMD_SETUP), ANSWER{});
            EXPECT_TRUE(Send(driver, IOCTL(AUD_CMD_SETUP)));
        },
        "1 scripted AUD_CMD_SETUP request(s) never came");
}

// What covers a request without obliging it to come: defaults, handlers, the error queue,
// and the permissive mode a test names.
TEST(ScriptedDriverTest, AllowancesCoverRequestsThatNeedNotCome)
{
    CScriptedDriver driver;
    driver.AllowLifecycle();
    driver.SetDefault(IOCTL(AUD_CMD_GET_PROPERTY), ANSWER{false, {}, std::nullopt});
    driver.SetHandler(IOCTL(AUD_CMD_GET_DATA), [](const audcap_test::REQUEST&, void*, std::uint32_t*) { return true; });
    EXPECT_TRUE(Send(driver, IOCTL(AUD_CMD_RUN)));
    EXPECT_FALSE(Send(driver, IOCTL(AUD_CMD_GET_PROPERTY)));
    EXPECT_TRUE(Send(driver, IOCTL(AUD_CMD_GET_DATA)));
    ERROR_RECORD record{};
    std::uint32_t dwReturned = 0;
    EXPECT_TRUE(driver.Control(IOCTL(AUD_CMD_GET_ERROR), nullptr, 0, &record, sizeof(record), &dwReturned));
    EXPECT_EQ(ERR_NO_MORE_ERRORS, +record.dwCode);

    driver.SetMode(audcap_test::SCRIPT_PERMISSIVE);
    EXPECT_TRUE(Send(driver, IOCTL(AUD_CMD_DIRECT)));
}

}  // namespace
