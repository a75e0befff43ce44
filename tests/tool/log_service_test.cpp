// `audcap log` as a systemd service, against a notification socket the test listens on (PID 1
// here need not be systemd): readiness and status, the watchdog kept while audio comes and
// missed while the capture is stalled, and the stop announced.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "audcap/audcap.h"
#include "log_journal_reader.h"
#include "tool_run.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NOTIFICATION {
    std::string strText;
    Clock::time_point At;
};

// A datagram socket bound in the folder, named to the logger by NOTIFY_SOCKET (and a watchdog
// by WATCHDOG_USEC) while it lives.
class CNotifySocket {
public:
    CNotifySocket(const std::filesystem::path& path, const char* pszWatchdogUs)
    {
        m_nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        EXPECT_EQ(bind(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
        setenv("WATCHDOG_USEC", pszWatchdogUs, 1);
    }
    ~CNotifySocket()
    {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        close(m_nFd);
    }
    CNotifySocket(const CNotifySocket&) = delete;
    CNotifySocket& operator=(const CNotifySocket&) = delete;

    // Takes every message waiting.
    void Drain()
    {
        char achMessage[4096];
        ssize_t nLength = 0;
        while ((nLength = recv(m_nFd, achMessage, sizeof(achMessage), MSG_DONTWAIT)) > 0) {
            m_vecMessages.push_back({std::string(achMessage, static_cast<std::size_t>(nLength)), Clock::now()});
        }
    }
    const std::vector<NOTIFICATION>& Messages() const { return m_vecMessages; }

private:
    int m_nFd = -1;
    std::vector<NOTIFICATION> m_vecMessages;
};

TEST(LogService, ReadyStatusAndAWatchdogThatAStalledCaptureMisses)
{
    CScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "log";
    const std::filesystem::path journal = folder / "journal.jsonl";
    CNotifySocket notify(scratch.Path() / "notify", "400000");
    Clock::time_point stalledAt{};
    Clock::time_point failedAt{};
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        notify.Drain();
        const std::string strText = FileText(journal);
        const bool bPinged = std::any_of(notify.Messages().begin(), notify.Messages().end(),
                                         [](const NOTIFICATION& message) { return message.strText == "WATCHDOG=1"; });
        if (stalledAt == Clock::time_point{} && bPinged && strText.find("\"event\":\"segment\"") != std::string::npos) {
            stalledAt = Clock::now();
            Aud3Stop();  // behind the stream's back: no more audio
        }
        if (failedAt == Clock::time_point{} && strText.find("\"stream_failed\"") != std::string::npos) {
            failedAt = Clock::now();
        }
        const std::size_t nAt = strText.find("\"stream_reopened\"");
        if (!bRaised && ((nAt != std::string::npos && strText.find("\"event\":\"segment\"", nAt) != std::string::npos) ||
                         stats.dblElapsed > 60)) {
            bRaised = true;
            std::raise(SIGINT);
        }
    };
    const TOOL_RUN run = RunTool({"log", folder.string(), "--virtual", "--interval", "100", "--channels", "0", "--segment",
                                  "1"},
                                 surroundings);
    notify.Drain();
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    ASSERT_NE(failedAt, Clock::time_point{}) << FileText(journal);
    const std::vector<NOTIFICATION>& vecMessages = notify.Messages();
    ASSERT_FALSE(vecMessages.empty());
    EXPECT_EQ(vecMessages.front().strText.rfind("READY=1\nSTATUS=logging 1 channel(s) at 8000 Hz", 0), 0u)
        << vecMessages.front().strText;
    std::size_t nBefore = 0;
    std::size_t nDuring = 0;
    std::size_t nAfter = 0;
    bool bStatusWithSegments = false;
    for (const NOTIFICATION& message : vecMessages) {
        bStatusWithSegments = bStatusWithSegments || message.strText.find("segment(s)") != std::string::npos;
        if (message.strText != "WATCHDOG=1") {
            continue;
        }
        // The stall began at the stop; a ping already on its way may still come within a second.
        if (message.At < stalledAt) {
            ++nBefore;
        } else if (message.At > stalledAt + std::chrono::seconds(1) && message.At < failedAt) {
            ++nDuring;
        } else if (message.At > failedAt) {
            ++nAfter;
        }
    }
    EXPECT_GT(nBefore, 0u);
    EXPECT_EQ(nDuring, 0u);
    EXPECT_GT(nAfter, 0u);
    EXPECT_TRUE(bStatusWithSegments);
    EXPECT_EQ(vecMessages.back().strText.rfind("STOPPING=1", 0), 0u) << vecMessages.back().strText;
}

}  // namespace
