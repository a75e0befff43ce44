// Fault injection counters (fault_injection.h).
#include "platform/common/fault_injection.h"

// Counts calls down per fault kind and records what fired. PlatFaultHit calls PlatFaultCountDown
// only while the countdown is non-zero, and the call that takes it from 1 to 0 fails.
std::atomic<std::uint32_t> g_adwPlatFaultCountdown[PLAT_FAULT_KINDS] = {};

namespace {

std::atomic<std::uint32_t> g_adwFired[PLAT_FAULT_KINDS] = {};
std::atomic<std::uint32_t> g_adwFiredDetail[PLAT_FAULT_KINDS] = {};

}  // namespace

void PlatFaultArm(PLAT_FAULT_KIND eKind, std::uint32_t dwNth)
{
    g_adwFired[eKind].store(0, std::memory_order_relaxed);
    g_adwFiredDetail[eKind].store(0, std::memory_order_relaxed);
    // Stored last, so clearing the record cannot wipe a fault of the new countdown.
    g_adwPlatFaultCountdown[eKind].store(dwNth, std::memory_order_seq_cst);
}

void PlatFaultDisarmAll()
{
    for (std::uint32_t i = 0; i < PLAT_FAULT_KINDS; ++i) {
        g_adwPlatFaultCountdown[i].store(0, std::memory_order_seq_cst);
    }
}

std::uint32_t PlatFaultFiredCount(PLAT_FAULT_KIND eKind) { return g_adwFired[eKind].load(std::memory_order_acquire); }

std::uint32_t PlatFaultFiredDetail(PLAT_FAULT_KIND eKind)
{
    return g_adwFiredDetail[eKind].load(std::memory_order_acquire);
}

bool PlatFaultCountDown(PLAT_FAULT_KIND eKind, std::uint32_t dwDetail)
{
    std::atomic<std::uint32_t>& countdown = g_adwPlatFaultCountdown[eKind];
    std::uint32_t dwLeft = countdown.load(std::memory_order_relaxed);
    // Never below 0: of racing callers exactly one takes the count from 1 to 0 and fails.
    while (dwLeft != 0 && !countdown.compare_exchange_weak(dwLeft, dwLeft - 1, std::memory_order_acq_rel)) {
    }
    // dwLeft is the value before the decrement: armed with 3, calls see 3, 2, 1 and the third
    // fails; 0 is disarmed.
    if (dwLeft != 1) {
        return false;
    }
    g_adwFiredDetail[eKind].store(dwDetail, std::memory_order_relaxed);
    // Release publishes the detail stored above to a test that reads the new count through
    // PlatFaultFiredCount.
    g_adwFired[eKind].fetch_add(1, std::memory_order_release);
    return true;
}
