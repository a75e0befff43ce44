// Processes: one killed while it holds the system-wide I2C mutex does not block the next, and
// two processes capture from their own virtual cards at once without disturbing each other.
// A child that does not answer within a generous bound ends the test process with a report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/child_process.h"
#include "support/hang_guard.h"

using audcap_test::CHangGuard;

namespace {

// "captured D repeated R": at least the records asked for (the stop may let a few more
// through), none twice or out of order.
void ExpectCaptured(const std::string& reply, int nAsked)
{
    int nDelivered = -1;
    int nRepeated = -1;
    ASSERT_EQ(2, std::sscanf(reply.c_str(), "captured %d repeated %d", &nDelivered, &nRepeated)) << reply;
    EXPECT_GE(nDelivered, nAsked) << reply;
    EXPECT_EQ(0, nRepeated) << reply;
}

TEST(ProcessesTest, HolderKilledWithTheI2cMutexDoesNotBlockTheNext)
{
    CHangGuard guard("the process after the killed holder");
    CChildProcess holder(AUDCAP_capture_helper_PATH, "holder");
    ASSERT_EQ(holder.ReadLine(), "ready");
    ASSERT_EQ(holder.Ask("lock"), "locked");
    holder.Kill();

    // The next process finds the I2C mutex abandoned and takes it; its virtual card, private
    // to it, needs no system-wide mutex and captures meanwhile.
    CChildProcess next(AUDCAP_capture_helper_PATH, "next");
    ASSERT_EQ(next.ReadLine(), "ready");
    ASSERT_EQ(next.Ask("lock"), "locked");
    ExpectCaptured(next.Ask("capture 320"), 320);
    next.Send("exit");
    next.Reap();
}

TEST(ProcessesTest, TwoProcessesCaptureFromTheirOwnCardsAtOnce)
{
    CHangGuard guard("two capturing processes");
    CChildProcess first(AUDCAP_capture_helper_PATH, "first");
    CChildProcess second(AUDCAP_capture_helper_PATH, "second");
    ASSERT_EQ(first.ReadLine(), "ready");
    ASSERT_EQ(second.ReadLine(), "ready");
    first.Send("capture 8000");
    second.Send("capture 8000");
    ExpectCaptured(first.ReadLine(), 8000);
    ExpectCaptured(second.ReadLine(), 8000);
    first.Send("exit");
    second.Send("exit");
    first.Reap();
    second.Reap();
}

}  // namespace
