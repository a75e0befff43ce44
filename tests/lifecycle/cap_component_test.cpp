// The lifecycle framework: hook order of every transition, undo on failure, the child table
// and its visiting order, and the name field. A recording component writes every hook call,
// with its name, into a journal shared by a whole tree.
#include "lifecycle/cap_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using JOURNAL = std::vector<std::string>;

// Splits "a.X b.Y" into its entries, so that expected journals read as one line each.
JOURNAL Entries(const std::string& text)
{
    JOURNAL entries;
    std::istringstream stream(text);
    // Extraction skips any run of white space, so the trailing blanks of the step macros add no
    // entry, and "" gives an empty journal, which the tables use for "no hook ran".
    for (std::string entry; stream >> entry;) {
        entries.push_back(entry);
    }
    return entries;
}

// Overrides the hooks so that each call passes through Hook, which records it, runs the base part
// and applies a chosen failure. It keeps only a pointer to the journal, so the journal must
// outlive the recorder.
class CRecorder : public CCapComponent {
public:
    CRecorder(const char* pszName, JOURNAL& journal) : CCapComponent("?"), m_pJournal(&journal)
    {
        SetName(pszName);
    }

    // Hooks named here return 0 (the void ones are only recorded).
    void Fail(const std::string& hook) { m_Failing.insert(hook); }

    // The component's state as each hook saw it, by hook name (last call wins).
    std::uint32_t StateSeenBy(const std::string& hook) const
    {
        for (auto it = m_Seen.rbegin(); it != m_Seen.rend(); ++it) {
            if (it->first == hook) {
                return it->second;
            }
        }
        // The hook was never called. This value equals none of the three states, so a comparison
        // with one of them fails.
        return 0xFFFFFFFFu;
    }

    void Broadcast() override
    {
        // The entry is written before the base class passes the broadcast on, so the component's
        // own entry comes ahead of its children's; Visits relies on this.
        Hook("Broadcast", [this] {
            CCapComponent::Broadcast();
            return 1;
        });
    }

protected:
    // These four own hooks answer 1 without a base call, so they fail only when a test asks for
    // it.
    int OnSetup() override { return Hook("OnSetup", [] { return 1; }); }
    int OnEndup() override { return Hook("OnEndup", [] { return 1; }); }
    int OnRun() override { return Hook("OnRun", [] { return 1; }); }
    int OnStop() override { return Hook("OnStop", [] { return 1; }); }
    // The base part visits the children and its result is passed on, so a child's failure reaches
    // the parent's transition through this hook.
    int SetupChildren() override { return Hook("SetupChildren", [this] { return CCapComponent::SetupChildren(); }); }
    int EndupChildren() override { return Hook("EndupChildren", [this] { return CCapComponent::EndupChildren(); }); }
    int RunChildren() override { return Hook("RunChildren", [this] { return CCapComponent::RunChildren(); }); }
    int StopChildren() override { return Hook("StopChildren", [this] { return CCapComponent::StopChildren(); }); }
    void ResetDefaults() override
    {
        // No expected journal lists this hook, so a transition that called it would show up as an
        // extra entry.
        Hook("ResetDefaults", [this] {
            CCapComponent::ResetDefaults();
            return 1;
        });
    }
    int CanSetup() override { return Hook("CanSetup", [] { return 1; }); }
    void ClearSetup() override
    {
        // The base part is kept here, and the 1 only satisfies Hook: a void hook has no result to
        // pass on.
        Hook("ClearSetup", [this] {
            CCapComponent::ClearSetup();
            return 1;
        });
    }
    int BeforeSetup() override { return Hook("BeforeSetup", [] { return 1; }); }
    int AfterEndup() override { return Hook("AfterEndup", [] { return 1; }); }
    void ClearRun() override
    {
        Hook("ClearRun", [] { return 1; });
    }
private:
    // Records the call before the base part runs, so children's entries follow the parent's.
    int Hook(const std::string& hook, const std::function<int()>& base)
    {
        m_pJournal->push_back(std::string(GetName()) + "." + hook);
        // Taken before the base part runs, so it is the state on entry to the hook.
        m_Seen.emplace_back(hook, GetState());
        const int nResult = base();
        // The base part has already run when a failure is applied. A failing SetupChildren has
        // therefore set up its children first, and the undo has real work to do.
        return m_Failing.count(hook) != 0 ? 0 : nResult;
    }

    JOURNAL* m_pJournal;
    // Names are only ever added, so a hook once told to fail keeps failing, in the undo as well.
    std::set<std::string> m_Failing;
    // Kept in call order with repeats, which is why StateSeenBy searches from the back.
    std::vector<std::pair<std::string, std::uint32_t>> m_Seen;
};

// A parent with three children, all writing to one journal.
class TreeTest : public ::testing::Test {
protected:
    TreeTest()
    {
        for (CRecorder* pChild : {&m_C0, &m_C1, &m_C2}) {
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
            // cannot be used in a constructor.
            EXPECT_EQ(1, m_P.AddChild(pChild));
        }
    }

    void ExpectStates(std::uint32_t dwParent, std::uint32_t dwC0, std::uint32_t dwC1, std::uint32_t dwC2)
    {
        EXPECT_EQ(dwParent, m_P.GetState());
        EXPECT_EQ(dwC0, m_C0.GetState());
        EXPECT_EQ(dwC1, m_C1.GetState());
        EXPECT_EQ(dwC2, m_C2.GetState());
    }

    // Declared ahead of the recorders because they take its address when constructed; members are
    // also destroyed in reverse order, so it outlives them.
    JOURNAL m_Journal;
    CRecorder m_P{"p", m_Journal};
    CRecorder m_C0{"c0", m_Journal};
    CRecorder m_C1{"c1", m_Journal};
    CRecorder m_C2{"c2", m_Journal};
};

// ---- Every operation in every state ---------------------------------------------------------

enum class EOp { Setup, Endup, Run, Stop, Restart };

int Apply(CCapComponent& component, EOp op)
{
    switch (op) {
        case EOp::Setup: return component.Setup();
        case EOp::Endup: return component.Endup();
        case EOp::Run: return component.Run();
        case EOp::Stop: return component.Stop();
        case EOp::Restart: return component.Restart();
    }
    // Not reached for the listed operations; -1 differs from both results a transition gives.
    return -1;
}

// One row: the state to start from, the operation, and the result, end state and exact hook
// sequence expected of it.
struct TRANSITION_CASE {
    const char* pszName;
    std::uint32_t dwFrom;
    EOp op;
    int nResult;
    std::uint32_t dwTo;
    const char* pszJournal;  // hooks of the parent "p" and its one child "c"
};

class TransitionTest : public ::testing::TestWithParam<TRANSITION_CASE> {};

// The journal shows where ClearSetup runs (start of every set-up, end of every end-up) and
// where ClearRun runs (start of every run, end of every stop), and that the parent's hook
// comes before the child on the way up and after it on the way down.
TEST_P(TransitionTest, ResultStateAndHooks)
{
    const TRANSITION_CASE& c = GetParam();
    JOURNAL journal;
    CRecorder parent("p", journal);
    CRecorder child("c", journal);
    ASSERT_EQ(1, parent.AddChild(&child));
    // Relies on the order NONE, SETUP, RUN. A row that starts in RUN passes both conditions and
    // gets there by a real set-up and run, so the child is in the same state as its parent.
    if (c.dwFrom >= CAP_STATE_SETUP) {
        ASSERT_EQ(1, parent.Setup());
    }
    if (c.dwFrom == CAP_STATE_RUN) {
        ASSERT_EQ(1, parent.Run());
    }
    // Drops the entries of the preparation, leaving only those of the operation under test.
    journal.clear();

    EXPECT_EQ(c.nResult, Apply(parent, c.op));
    EXPECT_EQ(c.dwTo, parent.GetState());
    // The same end state is expected of the child, since each of these transitions takes it along.
    EXPECT_EQ(c.dwTo, child.GetState());
    EXPECT_EQ(Entries(c.pszJournal), journal);
}

// The parent's own OnSetup is done before the first child starts. Each step macro ends in a blank,
// so that two of them can be joined by writing them side by side.
#define SETUP_STEPS                                                                          \
    "p.CanSetup p.ClearSetup p.ClearRun p.BeforeSetup p.OnSetup p.SetupChildren "           \
    "c.CanSetup c.ClearSetup c.ClearRun c.BeforeSetup c.OnSetup c.SetupChildren "
// p.EndupChildren stands first only because a hook is recorded on entry: the child's whole end-up
// happens inside it, and the parent's OnEndup follows.
#define ENDUP_STEPS                                                                          \
    "p.EndupChildren c.EndupChildren c.OnEndup c.AfterEndup c.ClearSetup c.ClearRun "      \
    "p.OnEndup p.AfterEndup p.ClearSetup p.ClearRun "
#define RUN_STEPS "p.ClearRun p.OnRun p.RunChildren c.ClearRun c.OnRun c.RunChildren "
// Same nesting as the end-up: the child has stopped completely before the parent's OnStop runs.
#define STOP_STEPS "p.StopChildren c.StopChildren c.OnStop c.ClearRun p.OnStop p.ClearRun "

// Five operations in three states give 15 rows. Asking for the state already held returns 1
// without a hook. Five rows are refused with 0: Setup in RUN, Run and Stop in NONE, and Restart
// anywhere but in RUN. Endup in RUN is a full stop followed by a full end-up.
INSTANTIATE_TEST_SUITE_P(
    EveryOperationInEveryState, TransitionTest,
    ::testing::Values(
        TRANSITION_CASE{"SetupInNone", CAP_STATE_NONE, EOp::Setup, 1, CAP_STATE_SETUP, SETUP_STEPS},
        TRANSITION_CASE{"SetupInSetup", CAP_STATE_SETUP, EOp::Setup, 1, CAP_STATE_SETUP, ""},
        TRANSITION_CASE{"SetupInRun", CAP_STATE_RUN, EOp::Setup, 0, CAP_STATE_RUN, ""},
        TRANSITION_CASE{"EndupInNone", CAP_STATE_NONE, EOp::Endup, 1, CAP_STATE_NONE, ""},
        TRANSITION_CASE{"EndupInSetup", CAP_STATE_SETUP, EOp::Endup, 1, CAP_STATE_NONE, ENDUP_STEPS},
        TRANSITION_CASE{"EndupInRun", CAP_STATE_RUN, EOp::Endup, 1, CAP_STATE_NONE, STOP_STEPS ENDUP_STEPS},
        TRANSITION_CASE{"RunInNone", CAP_STATE_NONE, EOp::Run, 0, CAP_STATE_NONE, ""},
        TRANSITION_CASE{"RunInSetup", CAP_STATE_SETUP, EOp::Run, 1, CAP_STATE_RUN, RUN_STEPS},
        TRANSITION_CASE{"RunInRun", CAP_STATE_RUN, EOp::Run, 1, CAP_STATE_RUN, ""},
        TRANSITION_CASE{"StopInNone", CAP_STATE_NONE, EOp::Stop, 0, CAP_STATE_NONE, ""},
        TRANSITION_CASE{"StopInSetup", CAP_STATE_SETUP, EOp::Stop, 1, CAP_STATE_SETUP, ""},
        TRANSITION_CASE{"StopInRun", CAP_STATE_RUN, EOp::Stop, 1, CAP_STATE_SETUP, STOP_STEPS},
        TRANSITION_CASE{"RestartInNone", CAP_STATE_NONE, EOp::Restart, 0, CAP_STATE_NONE, ""},
        TRANSITION_CASE{"RestartInSetup", CAP_STATE_SETUP, EOp::Restart, 0, CAP_STATE_SETUP, ""},
        TRANSITION_CASE{"RestartInRun", CAP_STATE_RUN, EOp::Restart, 1, CAP_STATE_RUN, STOP_STEPS RUN_STEPS}),
    [](const ::testing::TestParamInfo<TRANSITION_CASE>& param) { return std::string(param.param.pszName); });

// A state outside the three: no transition applies; each returns 0 and no hook runs.
TEST(CapComponentTest, UnknownStateRefusesEveryTransition)
{
    JOURNAL journal;
    CRecorder component("p", journal);
    // SetState only writes the number, which makes it the way to reach a state that no transition
    // leads to.
    component.SetState(5);
    // One component serves all five operations, because a refused one leaves its state as it was.
    for (EOp op : {EOp::Setup, EOp::Endup, EOp::Run, EOp::Stop, EOp::Restart}) {
        EXPECT_EQ(0, Apply(component, op));
    }
    EXPECT_EQ(5u, component.GetState());
    EXPECT_TRUE(journal.empty());
}

// ---- Failing hooks on a single component -------------------------------------------------

struct FAILURE_CASE {
    const char* pszName;
    // Hooks that return 0 during the operation; several at once show that the undo carries on past
    // its own failures.
    std::vector<std::string> Failing;
    std::uint32_t dwFrom;
    EOp op;
    int nResult;
    std::uint32_t dwTo;
    const char* pszJournal;
};

class FailureTest : public ::testing::TestWithParam<FAILURE_CASE> {};

// Uses one component without children, so the child hooks run over an empty table. A failed set-up
// ends in NONE and a failed run in SETUP, where each began; the stop, end-up and restart rows end
// in the state given by dwTo.
TEST_P(FailureTest, UndoRunsEveryStepAndLeavesTheStartingState)
{
    const FAILURE_CASE& c = GetParam();
    JOURNAL journal;
    CRecorder component("p", journal);
    if (c.dwFrom >= CAP_STATE_SETUP) {
        ASSERT_EQ(1, component.Setup());
    }
    if (c.dwFrom == CAP_STATE_RUN) {
        ASSERT_EQ(1, component.Run());
    }
    // Set only after the preparation. Otherwise the restart row, whose OnRun fails, could never be
    // brought into RUN.
    for (const std::string& hook : c.Failing) {
        component.Fail(hook);
    }
    journal.clear();

    EXPECT_EQ(c.nResult, Apply(component, c.op));
    EXPECT_EQ(c.dwTo, component.GetState());
    EXPECT_EQ(Entries(c.pszJournal), journal);
}

// The undo of a set-up is the hook sequence of an end-up, and the undo of a run is that of a stop.
// These two macros have no trailing blank, so rows that continue after them add one.
#define UNDO_SETUP "p.EndupChildren p.OnEndup p.AfterEndup p.ClearSetup p.ClearRun"
#define UNDO_RUN "p.StopChildren p.OnStop p.ClearRun"

// The undo does not depend on how far the transition got. When BeforeSetup fails, OnEndup still
// runs although OnSetup never did, so an end-up or stop hook must cope with work that was never
// started.
INSTANTIATE_TEST_SUITE_P(
    Hooks, FailureTest,
    ::testing::Values(
        // SetupChildren is not reached; the undo still ends up the (absent) children.
        FAILURE_CASE{"OnSetup", {"OnSetup"}, CAP_STATE_NONE, EOp::Setup, 0, CAP_STATE_NONE,
                     "p.CanSetup p.ClearSetup p.ClearRun p.BeforeSetup p.OnSetup " UNDO_SETUP},
        FAILURE_CASE{"BeforeSetup", {"BeforeSetup"}, CAP_STATE_NONE, EOp::Setup, 0, CAP_STATE_NONE,
                     "p.CanSetup p.ClearSetup p.ClearRun p.BeforeSetup " UNDO_SETUP},
        FAILURE_CASE{"SetupChildren", {"SetupChildren"}, CAP_STATE_NONE, EOp::Setup, 0, CAP_STATE_NONE,
                     "p.CanSetup p.ClearSetup p.ClearRun p.BeforeSetup p.OnSetup p.SetupChildren " UNDO_SETUP},
        // Refused before anything is done: no clear, no undo.
        FAILURE_CASE{"CanSetup", {"CanSetup"}, CAP_STATE_NONE, EOp::Setup, 0, CAP_STATE_NONE, "p.CanSetup"},
        // The undo ignores its own failures and runs every step.
        FAILURE_CASE{"OnSetupThenEveryUndoStep", {"OnSetup", "EndupChildren", "OnEndup", "AfterEndup"},
                     CAP_STATE_NONE, EOp::Setup, 0, CAP_STATE_NONE,
                     "p.CanSetup p.ClearSetup p.ClearRun p.BeforeSetup p.OnSetup " UNDO_SETUP},
        FAILURE_CASE{"OnRun", {"OnRun"}, CAP_STATE_SETUP, EOp::Run, 0, CAP_STATE_SETUP,
                     "p.ClearRun p.OnRun " UNDO_RUN},
        FAILURE_CASE{"RunChildren", {"RunChildren"}, CAP_STATE_SETUP, EOp::Run, 0, CAP_STATE_SETUP,
                     "p.ClearRun p.OnRun p.RunChildren " UNDO_RUN},
        FAILURE_CASE{"OnRunThenEveryUndoStep", {"OnRun", "StopChildren", "OnStop"}, CAP_STATE_SETUP, EOp::Run, 0,
                     CAP_STATE_SETUP, "p.ClearRun p.OnRun " UNDO_RUN},
        // A stop and an end-up always succeed: their hooks' failures are not passed on.
        FAILURE_CASE{"StopWithFailingHooks", {"StopChildren", "OnStop"}, CAP_STATE_RUN, EOp::Stop, 1,
                     CAP_STATE_SETUP, UNDO_RUN},
        FAILURE_CASE{"EndupWithFailingHooks", {"EndupChildren", "OnEndup", "AfterEndup", "OnStop"}, CAP_STATE_RUN,
                     EOp::Endup, 1, CAP_STATE_NONE, UNDO_RUN " " UNDO_SETUP},
        // Restart in RUN with a run that fails: stopped, not restarted, result 0.
        FAILURE_CASE{"RestartWithFailingRun", {"OnRun"}, CAP_STATE_RUN, EOp::Restart, 0, CAP_STATE_SETUP,
                     UNDO_RUN " p.ClearRun p.OnRun " UNDO_RUN}),
    [](const ::testing::TestParamInfo<FAILURE_CASE>& param) { return std::string(param.param.pszName); });

// ---- Trees ----------------------------------------------------------------------------------

TEST_F(TreeTest, SecondChildFailingSetupEndsUpTheFirstAndNeverTouchesTheThird)
{
    // c1 first undoes its own set-up and is back in NONE when it reports 0. The parent then stops
    // visiting, so c2 has no entry at all, and undoes itself.
    m_C1.Fail("OnSetup");
    EXPECT_EQ(0, m_P.Setup());
    EXPECT_EQ(Entries("p.CanSetup p.ClearSetup p.ClearRun p.BeforeSetup p.OnSetup p.SetupChildren "
                      "c0.CanSetup c0.ClearSetup c0.ClearRun c0.BeforeSetup c0.OnSetup c0.SetupChildren "
                      "c1.CanSetup c1.ClearSetup c1.ClearRun c1.BeforeSetup c1.OnSetup "
                      "c1.EndupChildren c1.OnEndup c1.AfterEndup c1.ClearSetup c1.ClearRun "
                      // the parent's undo: child 0 ends up again; children 1 and 2, still
                      // NONE, return at once; then the parent's own end-up hooks
                      "p.EndupChildren c0.EndupChildren c0.OnEndup c0.AfterEndup c0.ClearSetup c0.ClearRun "
                      "p.OnEndup p.AfterEndup p.ClearSetup p.ClearRun"),
              m_Journal);
    ExpectStates(CAP_STATE_NONE, CAP_STATE_NONE, CAP_STATE_NONE, CAP_STATE_NONE);
}

TEST_F(TreeTest, EndupOfARunningTreeStopsThenEndsUpChildrenBeforeTheParentInTableOrder)
{
    ASSERT_EQ(1, m_P.Setup());
    ASSERT_EQ(1, m_P.Run());
    m_Journal.clear();

    EXPECT_EQ(1, m_P.Endup());
    EXPECT_EQ(Entries("p.StopChildren c0.StopChildren c0.OnStop c0.ClearRun c1.StopChildren c1.OnStop c1.ClearRun "
                      "c2.StopChildren c2.OnStop c2.ClearRun p.OnStop p.ClearRun "
                      "p.EndupChildren c0.EndupChildren c0.OnEndup c0.AfterEndup c0.ClearSetup c0.ClearRun "
                      "c1.EndupChildren c1.OnEndup c1.AfterEndup c1.ClearSetup c1.ClearRun "
                      "c2.EndupChildren c2.OnEndup c2.AfterEndup c2.ClearSetup c2.ClearRun "
                      "p.OnEndup p.AfterEndup p.ClearSetup p.ClearRun"),
              m_Journal);
    ExpectStates(CAP_STATE_NONE, CAP_STATE_NONE, CAP_STATE_NONE, CAP_STATE_NONE);
}

// The failing child returns itself to SETUP before the parent's undo begins. That undo visits all
// three, but a stop in SETUP returns at once without a hook, so only c0, which did run, shows stop
// entries.
TEST_F(TreeTest, ChildFailingRunStopsTheChildrenThatRanAndLeavesAllSetUp)
{
    ASSERT_EQ(1, m_P.Setup());
    m_Journal.clear();
    m_C1.Fail("OnRun");

    EXPECT_EQ(0, m_P.Run());
    EXPECT_EQ(Entries("p.ClearRun p.OnRun p.RunChildren c0.ClearRun c0.OnRun c0.RunChildren "
                      "c1.ClearRun c1.OnRun c1.StopChildren c1.OnStop c1.ClearRun "
                      "p.StopChildren c0.StopChildren c0.OnStop c0.ClearRun p.OnStop p.ClearRun"),
              m_Journal);
    ExpectStates(CAP_STATE_SETUP, CAP_STATE_SETUP, CAP_STATE_SETUP, CAP_STATE_SETUP);
}

// The second run must stop at the parent's own state check. Comparing the whole journal also shows
// that no child was visited again.
TEST_F(TreeTest, RunTwiceRunsTheHooksOnce)
{
    ASSERT_EQ(1, m_P.Setup());
    m_Journal.clear();
    EXPECT_EQ(1, m_P.Run());
    const JOURNAL first = m_Journal;
    EXPECT_EQ(1, m_P.Run());
    EXPECT_EQ(first, m_Journal);
    ExpectStates(CAP_STATE_RUN, CAP_STATE_RUN, CAP_STATE_RUN, CAP_STATE_RUN);
}

// End-up and stop visit every child whatever the results: a child that refuses (it is in a
// state outside the three) does not keep the later children from ending up.
TEST_F(TreeTest, RefusingChildDoesNotStopEndupOrStopOfTheOthers)
{
    ASSERT_EQ(1, m_P.Setup());
    ASSERT_EQ(1, m_P.Run());
    // From state 7 each transition of c0 returns 0, and c0 is the first child visited, so giving
    // up at a refusal would leave c1 and c2 running.
    m_C0.SetState(7);
    m_Journal.clear();

    // The refusal is not passed on: the parent reports 1 and reaches NONE itself.
    EXPECT_EQ(1, m_P.Endup());
    EXPECT_EQ(7u, m_C0.GetState());
    EXPECT_EQ(CAP_STATE_NONE, m_C1.GetState());
    EXPECT_EQ(CAP_STATE_NONE, m_C2.GetState());
    EXPECT_EQ(CAP_STATE_NONE, m_P.GetState());
}

// The state is changed last, so a hook that asks for it sees where the transition started. An
// end-up from RUN has two parts: OnStop still sees RUN, but SETUP is already in place when OnEndup
// is called.
TEST_F(TreeTest, HooksSeeTheOldStateUntilTheTransitionIsDone)
{
    ASSERT_EQ(1, m_P.Setup());
    ASSERT_EQ(1, m_P.Run());
    ASSERT_EQ(1, m_P.Endup());
    EXPECT_EQ(CAP_STATE_NONE, m_P.StateSeenBy("OnSetup"));
    EXPECT_EQ(CAP_STATE_NONE, m_P.StateSeenBy("SetupChildren"));
    EXPECT_EQ(CAP_STATE_SETUP, m_P.StateSeenBy("OnRun"));
    EXPECT_EQ(CAP_STATE_SETUP, m_P.StateSeenBy("RunChildren"));
    EXPECT_EQ(CAP_STATE_RUN, m_P.StateSeenBy("OnStop"));
    EXPECT_EQ(CAP_STATE_SETUP, m_P.StateSeenBy("OnEndup"));
    EXPECT_EQ(CAP_STATE_SETUP, m_P.StateSeenBy("AfterEndup"));
}

TEST_F(TreeTest, DestructionRunsNoTransition)
{
    JOURNAL journal;
    // Declared outside the inner block so that it outlives the parent and its state can be read
    // afterwards. This test uses its own journal and leaves the fixture's tree alone.
    CRecorder child("c", journal);
    {
        CRecorder parent("p", journal);
        ASSERT_EQ(1, parent.AddChild(&child));
        ASSERT_EQ(1, parent.Setup());
        ASSERT_EQ(1, parent.Run());
        journal.clear();
    }
    EXPECT_TRUE(journal.empty());
    // Destroying a running parent leaves the child running, so whoever owns the tree must end it
    // up first.
    EXPECT_EQ(CAP_STATE_RUN, child.GetState());
}

// ---- Child table ----------------------------------------------------------------------------

// The child table's content, as a broadcast visits it.
JOURNAL Visits(CRecorder& parent, JOURNAL& journal)
{
    // The journal passed in must be the one the parent writes to. Old entries are cleared so that
    // the parent's own broadcast entry is the first.
    journal.clear();
    parent.Broadcast();
    // Skips the parent's entry, leaving one per table slot; an empty table gives an empty list.
    JOURNAL visits(journal.begin() + 1, journal.end());
    // Leaves the journal empty, so a caller can go on to check a transition without clearing it.
    journal.clear();
    return visits;
}

TEST_F(TreeTest, BroadcastVisitsChildrenInTableOrder)
{
    EXPECT_EQ(Entries("c0.Broadcast c1.Broadcast c2.Broadcast"), Visits(m_P, m_Journal));
}

TEST_F(TreeTest, RemoveChildOfTheMiddleKeepsTheOrderAndShrinksTheTable)
{
    EXPECT_EQ(1, m_P.RemoveChild(&m_C1));
    EXPECT_EQ(Entries("c0.Broadcast c2.Broadcast"), Visits(m_P, m_Journal));
    // A child no longer in the table is refused with 0, as is null.
    EXPECT_EQ(0, m_P.RemoveChild(&m_C1));
    EXPECT_EQ(0, m_P.RemoveChild(nullptr));
    // Two children left: exactly 30 more fit.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(1, m_P.AddChild(&m_C1)) << i;
    }
    // 2 + 30 fill the 32 slots. Had the removal left a gap that still counted, the thirtieth
    // addition above would already have failed.
    EXPECT_EQ(0, m_P.AddChild(&m_C1));
}

// The table is c0, c1, c2, c0 before the removal. The order left over, c1, c2, c0, tells the two
// equal entries apart: the front one went.
TEST_F(TreeTest, RemoveChildRemovesOnlyTheFirstOfTwoEntries)
{
    ASSERT_EQ(1, m_P.AddChild(&m_C0));
    EXPECT_EQ(1, m_P.RemoveChild(&m_C0));
    EXPECT_EQ(Entries("c1.Broadcast c2.Broadcast c0.Broadcast"), Visits(m_P, m_Journal));
}

TEST_F(TreeTest, SameChildAddedTwiceIsVisitedTwice)
{
    ASSERT_EQ(1, m_P.AddChild(&m_C0));
    EXPECT_EQ(Entries("c0.Broadcast c1.Broadcast c2.Broadcast c0.Broadcast"), Visits(m_P, m_Journal));
    // The second visit of a set-up child returns 1 at once.
    EXPECT_EQ(1, m_P.Setup());
    // The table has four entries, but c0 is already in SETUP at its second visit. The count covers
    // this set-up alone, because Visits emptied the journal.
    EXPECT_EQ(1, std::count(m_Journal.begin(), m_Journal.end(), "c0.OnSetup"));
    ExpectStates(CAP_STATE_SETUP, CAP_STATE_SETUP, CAP_STATE_SETUP, CAP_STATE_SETUP);
}

TEST_F(TreeTest, AddChildRefusesNullAndAThirtyThirdChild)
{
    EXPECT_EQ(0, m_P.AddChild(nullptr));
    // Three children are in the table already, so 29 additions fill it to 32.
    for (int i = 3; i < 32; ++i) {
        EXPECT_EQ(1, m_P.AddChild(&m_C2)) << i;
    }
    EXPECT_EQ(0, m_P.AddChild(&m_C0));
    const JOURNAL visits = Visits(m_P, m_Journal);
    ASSERT_EQ(32u, visits.size());
    // The last slot still holds c2, so the refused c0 did not overwrite it.
    EXPECT_EQ("c2.Broadcast", visits.back());
}

TEST_F(TreeTest, ClearChildrenEmptiesTheTable)
{
    m_P.ClearChildren();
    EXPECT_TRUE(Visits(m_P, m_Journal).empty());
    ASSERT_EQ(1, m_P.Setup());
    // Cleared children are forgotten, not ended up, and a later set-up of the parent does not
    // reach them.
    ExpectStates(CAP_STATE_SETUP, CAP_STATE_NONE, CAP_STATE_NONE, CAP_STATE_NONE);
    // All 32 slots are free again, so clearing resets the count as well as the visits.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(1, m_P.AddChild(&m_C0)) << i;
    }
}

// ---- Name -----------------------------------------------------------------------------------

struct NAME_CASE {
    const char* pszName;
    std::string Text;  // may hold NULs
    std::string Expected;  // the 64 characters kept before the padding
};

class NameTest : public ::testing::TestWithParam<NAME_CASE> {};

// Compares 65 bytes, the 64 kept characters and the NUL after them, so leftovers of an earlier
// name are found too.
TEST_P(NameTest, KeepsAtMost64CharactersAndPadsWithNuls)
{
    const NAME_CASE& c = GetParam();
    CCapComponent component("?");
    component.SetName(std::string(64, 'z').c_str());  // stale characters to overwrite
    // c_str() hands over the whole text, but the name ends at its first NUL: from "abc", two NULs
    // and "xyz" only "abc" may be kept.
    component.SetName(c.Text.c_str());
    const char* pszName = component.GetName();
    std::string expected = c.Expected;
    // Fills the expected text with NULs to the full field: "abc" gets 62 of them, 64 characters
    // get one.
    expected.resize(65, '\0');
    // Built with an explicit length, so the comparison goes past the first NUL instead of stopping
    // there.
    EXPECT_EQ(expected, std::string(pszName, 65));
}

// The lengths 70, 65 and 64 lie around the limit. The text with inner NULs is given its length of
// 8, since a string made from the bare literal would end after "abc".
INSTANTIATE_TEST_SUITE_P(
    Texts, NameTest,
    ::testing::Values(NAME_CASE{"Seventy", std::string(70, 'n'), std::string(64, 'n')},
                      NAME_CASE{"SixtyFive", std::string(65, 'n'), std::string(64, 'n')},
                      NAME_CASE{"SixtyFour", std::string(64, 'n'), std::string(64, 'n')},
                      NAME_CASE{"Abc", "abc", "abc"},
                      NAME_CASE{"AbcThenNulsThenText", std::string("abc\0\0xyz", 8), "abc"},
                      NAME_CASE{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<NAME_CASE>& param) { return std::string(param.param.pszName); });

TEST(CapComponentNameTest, UnterminatedTextIsReadOnlyUpTo64Characters)
{
    // Exactly 64 bytes with no NUL: reading one more would leave the array (caught by asan).
    char text[64];
    std::memset(text, 'u', sizeof(text));
    CCapComponent component("?");
    component.SetName(text);
    // The source has no terminator, so this comparison ends in the right place only if SetName or
    // the field supplies one.
    EXPECT_EQ(std::string(64, 'u'), component.GetName());
}

TEST(CapComponentNameTest, ConstructionNamesAndNullGivesAnEmptyName)
{
    CCapComponent component("?");
    EXPECT_STREQ("?", component.GetName());
    EXPECT_EQ(CAP_STATE_NONE, component.GetState());
    // Null is accepted and replaces the old name by an empty one; it does not leave "?" in place.
    component.SetName(nullptr);
    EXPECT_STREQ("", component.GetName());
}

// ---- State names ----------------------------------------------------------------------------

TEST(CapComponentTest, StateNames)
{
    EXPECT_STREQ("CAP_STATE_NONE", CCapComponent::StateName(CAP_STATE_NONE));
    EXPECT_STREQ("CAP_STATE_SETUP", CCapComponent::StateName(CAP_STATE_SETUP));
    EXPECT_STREQ("CAP_STATE_RUN", CCapComponent::StateName(CAP_STATE_RUN));
    // Any number outside the three states tested above gives null here, not a placeholder text, so
    // a caller must check before printing it.
    EXPECT_EQ(nullptr, CCapComponent::StateName(3));
    EXPECT_EQ(nullptr, CCapComponent::StateName(0xFFFFFFFFu));
}

}  // namespace
