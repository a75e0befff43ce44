// Fault injection for tests: makes the n-th event creation, thread creation, device open or
// driver request of the process fail, to prove that every creation path unwinds cleanly.
// Disarmed (the default, and the state after a fault has fired), a check costs one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>

enum PLAT_FAULT_KIND : std::uint32_t {
    PLAT_FAULT_EVENT = 0,    // PlatCreateEvent fails with last error 8
    PLAT_FAULT_THREAD = 1,   // PlatCreateThread fails with last error 8
    PLAT_FAULT_OPEN = 2,     // PlatOpenDevice fails with last error 8
    PLAT_FAULT_REQUEST = 3,  // PlatDeviceIoControl fails as a driver refusal (31)
    PLAT_FAULT_KINDS = 4
};

// Countdown per kind: 0 disarmed, n the n-th next call of that kind fails (once).
extern std::atomic<std::uint32_t> g_adwPlatFaultCountdown[PLAT_FAULT_KINDS];

// Arms the kind so that its n-th next call fails; 0 disarms it. Clears the fired record.
void PlatFaultArm(PLAT_FAULT_KIND eKind, std::uint32_t dwNth);
void PlatFaultDisarmAll();
// How many faults of the kind have fired since it was last armed, and the detail (the
// request code for PLAT_FAULT_REQUEST) of the last one.
std::uint32_t PlatFaultFiredCount(PLAT_FAULT_KIND eKind);
std::uint32_t PlatFaultFiredDetail(PLAT_FAULT_KIND eKind);

// Counts one call down; true when this call is the one to fail.
bool PlatFaultCountDown(PLAT_FAULT_KIND eKind, std::uint32_t dwDetail);

// The hook of a creation path: true when this call must fail.
inline bool PlatFaultHit(PLAT_FAULT_KIND eKind, std::uint32_t dwDetail = 0)
{
    return g_adwPlatFaultCountdown[eKind].load(std::memory_order_relaxed) != 0 &&
           PlatFaultCountDown(eKind, dwDetail);
}
