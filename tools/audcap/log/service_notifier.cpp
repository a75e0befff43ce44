// sd_notify for the logger.
#include "service_notifier.h"

#include <systemd/sd-daemon.h>

#include <chrono>

namespace {

// Tells systemd about readiness, status and shutdown through sd_notify, and pings its watchdog
// from Turn. The constructor asks for the watchdog interval once; without one, Turn returns at
// once while the other calls still notify. Turn compares steady-clock times, so the caller's frame
// time must come from that clock too.
std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CServiceNotifier::CServiceNotifier()
{
    std::uint64_t qwUs = 0;
    if (sd_watchdog_enabled(0, &qwUs) > 0) {
        m_qwWatchdogUs = qwUs;
    }
}

void CServiceNotifier::Ready(const std::string& strStatus) { sd_notify(0, ("READY=1\nSTATUS=" + strStatus).c_str()); }

void CServiceNotifier::Status(const std::string& strStatus) { sd_notify(0, ("STATUS=" + strStatus).c_str()); }

void CServiceNotifier::Turn(std::int64_t llLastFramesSteadyNs)
{
    if (m_qwWatchdogUs == 0) {
        return;
    }
    const std::int64_t llNow = SteadyNs();
    // Frames came since the last ping: the capture is alive.
    if (llLastFramesSteadyNs > m_llPingedFramesNs &&
        llNow - m_llLastPingNs >= static_cast<std::int64_t>(m_qwWatchdogUs) * 1000 / 2) {
        // With a 10 s watchdog this needs newer frames and 5 s since the last ping.
        sd_notify(0, "WATCHDOG=1");
        m_llLastPingNs = llNow;
        m_llPingedFramesNs = llLastFramesSteadyNs;
    }
}

void CServiceNotifier::Stopping() { sd_notify(0, "STOPPING=1\nSTATUS=stopping: finishing the files"); }
