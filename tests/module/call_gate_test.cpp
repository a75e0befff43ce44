// The gate of the exported calls: it admits calls only while open, and once closed it tells
// when the calls still in flight have left, within a bound.
#include "module/call_gate.h"

#include <gtest/gtest.h>

#include "platform/events.h"
#include "support/wait_helpers.h"

namespace {

TEST(CallGateTest, AdmitsOnlyWhileOpen)
{
    CCallGate gate;
    EXPECT_FALSE(gate.Enter()) << "closed until the load handler opens it";
    gate.Open();
    ASSERT_TRUE(gate.Enter());
    ASSERT_TRUE(gate.Enter());
    gate.Leave();
    gate.Leave();
    gate.Close();
    EXPECT_FALSE(gate.Enter());
    EXPECT_EQ(1, gate.WaitForCalls(0));
}

TEST(CallGateTest, WaitsForTheCallsInFlightWithinTheBound)
{
    CCallGate gate;
    gate.Open();
    ASSERT_TRUE(gate.Enter());
    gate.Close();
    EXPECT_EQ(0, gate.WaitForCalls(20)) << "a call still in flight";
    // The call leaves while the gate waits for it, asleep, without limit.
    audcap_test::CWatchedCall<int> drained([&] { return gate.WaitForCalls(PLAT_INFINITE); });
    EXPECT_TRUE(drained.WaitAsleep());
    gate.Leave();
    ASSERT_TRUE(drained.Returned());
    EXPECT_EQ(1, drained.Get());
}

}  // namespace
