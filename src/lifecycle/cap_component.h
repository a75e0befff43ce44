// The component lifecycle framework: one base class that moves a component and its children
// through set-up, run, stop and end-up with fixed hook order and full undo on failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "lifecycle/cap_states.h"

// A lifecycle component. Derived classes override the hooks to acquire and release their own
// resources; the non-virtual transitions call them in a fixed order and drive the children.
// The framework has no lock: transitions are made from one thread at a time. Results are 1
// for success and 0 for failure; the framework reports nothing itself.
class CCapComponent {
public:
    static constexpr std::uint32_t MAX_CHILDREN = 32;
    static constexpr std::uint32_t MAX_NAME_LENGTH = 64;

    explicit CCapComponent(const char* pszName);
    CCapComponent(const CCapComponent&) = delete;
    CCapComponent& operator=(const CCapComponent&) = delete;

    // Each may be asked in any state; one that does not apply returns at once with 1 when the
    // component already is in the transition's target state, else 0.
    int Setup();
    int Endup();  // stops first when running
    int Run();
    int Stop();   // always reaches CAP_STATE_SETUP from CAP_STATE_RUN
    int Restart();  // Stop then Run, only in CAP_STATE_RUN

    std::uint32_t GetState() const;
    void SetState(std::uint32_t dwState);  // no check; the transitions are the normal way

    // The table does not own its children. A child may be added more than once and is then
    // visited once per entry.
    int AddChild(CCapComponent* pChild);
    int RemoveChild(CCapComponent* pChild);
    void ClearChildren();

    // Keeps at most MAX_NAME_LENGTH characters; a null text gives an empty name.
    void SetName(const char* pszName);
    const char* GetName() const { return m_szName; }

    // "CAP_STATE_NONE", "CAP_STATE_SETUP", "CAP_STATE_RUN", or null for any other value.
    static const char* StateName(std::uint32_t dwState);

protected:
    // The virtual operations, in their fixed order. The hooks' base versions return 1.
    virtual int OnSetup();
    virtual int OnEndup();  // also runs after a partial set-up: must cope with nothing acquired
    virtual int OnRun();
    virtual int OnStop();
    // Children in table order, in both directions. Set-up and run stop at the first child
    // that fails; end-up and stop visit every child and fail if any failed.
    virtual int SetupChildren();
    virtual int EndupChildren();
    virtual int RunChildren();
    virtual int StopChildren();
    // Configuration to its defaults, then ClearSetup. Never called virtually: each
    // constructor calls its own class's version directly, the base destructor the base one.
    virtual void ResetDefaults();
    virtual int CanSetup();       // asked before anything of a set-up is done
    virtual void ClearSetup();    // forgets (does not release) set-up's resources, then ClearRun
    virtual int BeforeSetup();    // after ClearSetup, before OnSetup; 0 aborts the set-up
    virtual int AfterEndup();     // after OnEndup; its result is not examined
    virtual void ClearRun();      // forgets what run acquired
    virtual void Broadcast();     // passed to every child; no action of its own

public:
    virtual ~CCapComponent();

private:
    int DoSetup();
    int UndoSetup();
    int DoRun();
    int UndoRun();

    CCapComponent* m_pChildren[MAX_CHILDREN];
    std::uint32_t m_dwChildCount;
    // Written only by the transitions (one thread at a time) but read without a lock by state
    // checks on other threads, which must see either the old or the new state: atomic, with
    // release on store and acquire on load, still one 32-bit word.
    std::atomic<std::uint32_t> m_dwState;
    char m_szName[MAX_NAME_LENGTH + 1];
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
