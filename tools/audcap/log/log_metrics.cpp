// The metrics endpoint with libmicrohttpd.
#include "log_metrics.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/statvfs.h>

#include <cstring>
#include <sstream>

namespace {

// Serves the logger's counters and gauges as Prometheus text over HTTP. Start launches a
// libmicrohttpd daemon with its own polling thread, which calls Answer for a request; Answer gets
// the server object back through the context pointer and has Text build the body afresh. The
// numbers are atomics read without a lock, while the folder name is a plain string and must be set
// before Start. The metrics object is held by reference and has to outlive the server, whose
// destructor stops the daemon.
void Metric(std::ostringstream& out, const char* pszName, const char* pszType, const char* pszHelp, double dblValue)
{
    out << "# HELP " << pszName << " " << pszHelp << "\n# TYPE " << pszName << " " << pszType << "\n"
        << pszName << " " << dblValue << "\n";
}

MHD_Result Answer(void* pContext, MHD_Connection* pConnection, const char* pszUrl, const char* pszMethod,
                  const char* /*pszVersion*/, const char* /*pszUpload*/, size_t* /*pnUpload*/, void** /*ppState*/)
{
    const auto* pServer = static_cast<const CLogMetricsServer*>(pContext);
    const bool bFound = std::strcmp(pszUrl, "/metrics") == 0;
    if (std::strcmp(pszMethod, "GET") != 0 && std::strcmp(pszMethod, "HEAD") != 0) {
        // MHD_NO makes the library close the connection without a reply. HEAD goes on like GET,
        // since the library leaves the body out itself.
        return MHD_NO;
    }
    const std::string strBody = bFound ? pServer->Text() : "not found: the metrics are at /metrics\n";
    // The body is a local string, but the library may send it after this function has returned,
    // hence MUST_COPY.
    MHD_Response* pResponse =
        MHD_create_response_from_buffer(strBody.size(), const_cast<char*>(strBody.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(pResponse, MHD_HTTP_HEADER_CONTENT_TYPE,
                            bFound ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain");
    const MHD_Result eResult = MHD_queue_response(pConnection, bFound ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND, pResponse);
    // Gives up only this function's reference; a queued response holds its own until it is sent.
    MHD_destroy_response(pResponse);
    return eResult;
}

}  // namespace

CLogMetricsServer::CLogMetricsServer(const LOG_METRICS& metrics) : m_Metrics(metrics) {}

CLogMetricsServer::~CLogMetricsServer()
{
    if (m_pDaemon != nullptr) {
        // Stopping waits for the polling thread to end, so no request can be inside Text() while
        // the object goes away.
        MHD_stop_daemon(reinterpret_cast<MHD_Daemon*>(m_pDaemon));
    }
}

bool CLogMetricsServer::Start(const std::string& strAddress, std::uint16_t wPort, std::string& strError)
{
    // IPv4 only; the port goes in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    inet_pton(AF_INET, strAddress.c_str(), &address.sin_addr);
    // The socket address option decides where the daemon listens. At most 16 connections are held
    // at once, and one idle for 10 seconds is dropped, so stalled clients do not keep their
    // places.
    MHD_Daemon* pDaemon =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, wPort, nullptr, nullptr, &Answer, this, MHD_OPTION_SOCK_ADDR,
                         reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT, 16u,
                         MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (pDaemon == nullptr) {
        strError = "no HTTP server on " + strAddress + ":" + std::to_string(wPort) + " (is the port taken?)";
        return false;
    }
    m_pDaemon = reinterpret_cast<microhttpd_daemon_tag*>(pDaemon);
    // With port 0 the system picks a free one, so the daemon is asked for the port it really got;
    // the requested number is the fallback.
    const MHD_DaemonInfo* pInfo = MHD_get_daemon_info(pDaemon, MHD_DAEMON_INFO_BIND_PORT);
    m_wPort = pInfo != nullptr ? pInfo->port : wPort;
    return true;
}

std::string CLogMetricsServer::Text() const
{
    const LOG_METRICS& m = m_Metrics;
    std::ostringstream out;
    // The stream's default of 6 digits would print 12345678 frames as 1.23457e+07 and hide small
    // increases; with 15 digits it comes out as 12345678.
    out.precision(15);
    // The values are loaded one after another while the logger runs on, so one answer is not a
    // snapshot of a single instant.
    Metric(out, "audcap_log_frames_captured_total", "counter", "Frames taken from the card.",
           static_cast<double>(m.qwFramesCaptured.load()));
    Metric(out, "audcap_log_frames_written_total", "counter", "Frames written into segment files.",
           static_cast<double>(m.qwFramesWritten.load()));
    Metric(out, "audcap_log_overruns_total", "counter", "Times the stream dropped frames.",
           static_cast<double>(m.qwOverruns.load()));
    Metric(out, "audcap_log_frames_dropped_total", "counter", "Frames lost by overruns, holes and a full memory.",
           static_cast<double>(m.qwFramesDropped.load()));
    Metric(out, "audcap_log_silence_frames_total", "counter",
           "Frames of silence put in for blocks the card did not deliver, over all channels.",
           static_cast<double>(m.qwSilenceFrames.load()));
    Metric(out, "audcap_log_gaps_total", "counter", "Gaps between segment files.", static_cast<double>(m.qwGaps.load()));
    Metric(out, "audcap_log_gap_frames_total", "counter", "Frames missing in the gaps.",
           static_cast<double>(m.qwGapFrames.load()));
    Metric(out, "audcap_log_segments_total", "counter", "Segments finished.", static_cast<double>(m.qwSegments.load()));
    Metric(out, "audcap_log_stream_reopens_total", "counter", "Times a failed stream was opened again.",
           static_cast<double>(m.qwStreamReopens.load()));
    Metric(out, "audcap_log_write_failing", "gauge", "1 while the disk refuses writes.", m.bWriteFailing.load() ? 1 : 0);
    Metric(out, "audcap_log_hooks_total", "counter", "Hooks run.", static_cast<double>(m.qwHooksRun.load()));
    Metric(out, "audcap_log_hooks_failed_total", "counter", "Hooks that failed or timed out.",
           static_cast<double>(m.qwHooksFailed.load()));
    Metric(out, "audcap_log_last_hook_exit", "gauge", "The last hook's exit code (-1: killed or not started).",
           m.nLastHookExit.load());
    struct statvfs disk {};
    // When the folder cannot be examined the metric is left out, as a 0 would read as a full disk.
    if (statvfs(m.strFolder.c_str(), &disk) == 0) {
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000000
        // blocks of 4096 bytes give 4096000000.
        Metric(out, "audcap_log_disk_free_bytes", "gauge", "Free space of the folder's file system.",
               static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize));
    }
    // Written by hand because Metric() knows no labels and would repeat HELP and TYPE for each
    // channel, while the format wants them once per metric name.
    out << "# HELP audcap_log_channel_peak_dbfs The newest block's peak level per channel.\n"
        << "# TYPE audcap_log_channel_peak_dbfs gauge\n";
    // Both vectors have the same length and order, as the peaks are sized from the channel list.
    for (std::size_t c = 0; c < m.vecChannels.size(); ++c) {
        // Peaks are stored as thousandths of a dB: the initial -96000 prints as -96, and -6020 as
        // -6.02.
        out << "audcap_log_channel_peak_dbfs{board=\"" << m.vecChannels[c].dwBoard << "\",channel=\""
            << m.vecChannels[c].dwChannel << "\"} " << m.vecPeakMilliDbfs[c].load() / 1000.0 << "\n";
    }
    return out.str();
}
