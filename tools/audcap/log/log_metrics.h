// The logger's metrics for monitoring, served over HTTP in the Prometheus text format
// (GET /metrics) with libmicrohttpd, on loopback unless an address is given. The values are
// atomics the logger's threads set; the server's thread only reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_sink.h"
#include "listen_address.h"

struct microhttpd_daemon_tag;

struct LOG_METRICS {
    explicit LOG_METRICS(std::vector<CAPTURE_CHANNEL> vecChannelList)
        : vecChannels(std::move(vecChannelList)), vecPeakMilliDbfs(vecChannels.size())
    {
        for (auto& level : vecPeakMilliDbfs) {
            level.store(-96000, std::memory_order_relaxed);
        }
    }
    const std::vector<CAPTURE_CHANNEL> vecChannels;
    std::atomic<std::uint64_t> qwFramesCaptured{0};
    std::atomic<std::uint64_t> qwFramesWritten{0};
    std::atomic<std::uint64_t> qwOverruns{0};
    std::atomic<std::uint64_t> qwFramesDropped{0};
    std::atomic<std::uint64_t> qwSilenceFrames{0};
    std::atomic<std::uint64_t> qwGaps{0};
    std::atomic<std::uint64_t> qwGapFrames{0};
    std::atomic<std::uint64_t> qwSegments{0};
    std::atomic<std::uint64_t> qwStreamReopens{0};
    std::atomic<bool> bWriteFailing{false};
    std::atomic<std::uint64_t> qwHooksRun{0};
    std::atomic<std::uint64_t> qwHooksFailed{0};
    std::atomic<int> nLastHookExit{0};
    std::vector<std::atomic<std::int32_t>> vecPeakMilliDbfs;  // per channel, the newest block's peak
    std::string strFolder;                                     // for the free space
};

class CLogMetricsServer {
public:
    explicit CLogMetricsServer(const LOG_METRICS& metrics);
    ~CLogMetricsServer();
    CLogMetricsServer(const CLogMetricsServer&) = delete;
    CLogMetricsServer& operator=(const CLogMetricsServer&) = delete;

    // False with the reason; Port() is then the port listened on.
    bool Start(const std::string& strAddress, std::uint16_t wPort, std::string& strError);
    std::uint16_t Port() const { return m_wPort; }

    // The metrics as text now.
    std::string Text() const;

private:
    const LOG_METRICS& m_Metrics;
    microhttpd_daemon_tag* m_pDaemon = nullptr;
    std::uint16_t m_wPort = 0;
};
