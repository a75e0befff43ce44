// `audcap capture`: set-up (the plan of channels and format, the stream, the files or the
// stream on standard output), the capture loop, and the report. Every way out of the loop
// finishes every file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audcap/stream.h"
#include "capture_plan.h"
#include "file_set.h"
#include "options.h"
#include "recorder.h"
#include "tool_context.h"

class CDeviceChoice;
class CStopSignal;

class CCaptureCommand {
public:
    // bQuiet: only errors on standard error.
    CCaptureCommand(const CAPTURE_OPTIONS& options, bool bQuiet, const TOOL_CONTEXT& context);

    // Runs on a device that is set up; returns the tool's exit code.
    int Run(CDeviceChoice& device);

private:
    enum class ESetUp { Ready, Stopped, Failed };

    ESetUp SetUp(CDeviceChoice& device, const CStopSignal& stop);
    std::unique_ptr<CFrameSink> MakeSink();
    void OnFileWritten(const WRITTEN_FILE& file);
    int Report(ECaptureEnd eEnd, const CRecorder& recorder, bool bVirtual);

    const CAPTURE_OPTIONS& m_Options;
    const bool m_bQuiet;
    const TOOL_CONTEXT& m_Context;
    CCapturePlan m_Plan;
    audcap::CStream m_Stream;
    AUDCAP_STREAM_INFO m_Info;
    std::optional<std::uint64_t> m_optTotalFrames;  // the duration in frames
    std::unique_ptr<CFrameSink> m_pSink;
    CFileSet* m_pFiles;                    // m_pSink when the capture goes into files
    std::vector<WRITTEN_FILE> m_vecFiles;  // for the JSON summary
    int m_nSetUpExit;                      // the exit code when the set-up failed
};
