// The logger as a systemd service (Type=notify): readiness once the card delivers, a status
// line, and the watchdog, which is kept only while audio comes, so that a stalled capture
// misses it and systemd restarts the service. Outside systemd (no NOTIFY_SOCKET) it does
// nothing.
#pragma once

#include <cstdint>
#include <string>

class CServiceNotifier {
public:
    CServiceNotifier();

    void Ready(const std::string& strStatus);
    void Status(const std::string& strStatus);
    // At every turn of the writer: llLastFramesSteadyNs is when the capture last got frames
    // (steady clock, 0 before any). Pings the watchdog at half its time while they come.
    void Turn(std::int64_t llLastFramesSteadyNs);
    void Stopping();

private:
    std::uint64_t m_qwWatchdogUs = 0;  // 0: no watchdog
    std::int64_t m_llLastPingNs = 0;
    std::int64_t m_llPingedFramesNs = 0;
};
