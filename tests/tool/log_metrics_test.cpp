// The logger's metrics, read with curl as a monitoring system would: the Prometheus text of
// frames, segments, gaps, hooks, disk space and per-channel levels, on loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "log_journal_reader.h"
#include "tool_run.h"

namespace {

// Runs the logger in the test's own process on the virtual card and queries it from the progress
// callback, since the endpoint has to be read while the logger still runs. The callback polls the
// journal until it shows a port and a finished segment, keeps the output of two curl calls, then
// raises SIGINT, which lets RunTool return. The checks come afterwards, on the kept output and the
// journal.
TEST(LogMetrics, CurlReadsThePrometheusText)
{
    CScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "log";
    const std::filesystem::path journal = folder / "journal.jsonl";
    // The exit code of -1 stays if the callback never gets to curl, so the assertion on it below
    // fails.
    SHELL_RUN metrics{-1, {}, {}};
    SHELL_RUN missing{-1, {}, {}};
    bool bRaised = false;
    TOOL_SURROUNDINGS surroundings;
    surroundings.fnOnProgress = [&](const CAPTURE_STATS& stats) {
        const std::vector<CJsonValue> vecEvents = ReadJournal(journal);
        std::int64_t nPort = -1;
        bool bSegment = false;
        for (const CJsonValue& event : vecEvents) {
            // The port is asked for as 0, so the one to use is known only from the journal.
            nPort = Text(event, "event") == "metrics" ? Number(event, "port") : nPort;
            bSegment = bSegment || Text(event, "event") == "segment";
        }
        // A finished segment is awaited because the pattern for segments_total accepts no 0. Past
        // 60 the calls are made regardless, so a run without a port fails instead of hanging.
        if (!bRaised && ((nPort > 0 && bSegment) || stats.dblElapsed > 60)) {
            const std::string strUrl = "http://127.0.0.1:" + std::to_string(nPort);
            metrics = RunShell("curl -sS --fail " + strUrl + "/metrics", scratch.Path());
            // Without --fail and with the body discarded, the output is the status code alone.
            missing = RunShell("curl -sS -o /dev/null -w '%{http_code}' " + strUrl + "/other", scratch.Path());
            bRaised = true;
            std::raise(SIGINT);
        }
    };
    const TOOL_RUN run = RunTool({"log", folder.string(), "--virtual", "--interval", "100", "--channels", "0,1",
                                  "--segment", "1", "--metrics", "0"},
                                 surroundings);
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    ASSERT_EQ(metrics.nExit, 0) << metrics.strErr;
    // The newlines at both ends tie a pattern to a whole line: "gaps_total 0" cannot match a value
    // such as 0.5.
    for (const char* pszPattern :
         {"# TYPE audcap_log_frames_written_total counter\naudcap_log_frames_written_total [1-9][0-9]*\n",
          "\naudcap_log_segments_total [1-9][0-9]*\n", "\naudcap_log_overruns_total 0\n", "\naudcap_log_gaps_total 0\n",
          "\naudcap_log_frames_dropped_total 0\n", "\naudcap_log_write_failing 0\n",
          "\naudcap_log_disk_free_bytes [1-9][0-9.e+]*\n", "\naudcap_log_last_hook_exit 0\n",
          "\naudcap_log_channel_peak_dbfs\\{board=\"0\",channel=\"0\"\\} -[0-9.]+\n",
          "\naudcap_log_channel_peak_dbfs\\{board=\"0\",channel=\"1\"\\} -[0-9.]+\n"}) {
        EXPECT_TRUE(std::regex_search(metrics.strOut, std::regex(pszPattern))) << pszPattern << "\n" << metrics.strOut;
    }
    EXPECT_EQ(missing.strOut, "404");
    // Listening on loopback unless told otherwise.
    EXPECT_NE(FileText(journal).find("\"event\":\"metrics\",\"address\":\"127.0.0.1\""), std::string::npos);
}

}  // namespace
