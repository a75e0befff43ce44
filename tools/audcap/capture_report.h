// What a capture says when it ends: its summary on standard error (errors always, the rest
// unless quiet), and on request the same as JSON on standard output, with every file written
// and the capture time of its first sample.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audcap/stream.h"
#include "file_set.h"
#include "options.h"
#include "recorder.h"

struct CAPTURE_RESULT {
    const CAPTURE_OPTIONS* pOptions;
    bool bVirtual;
    const AUDCAP_STREAM_INFO* pInfo;
    const std::vector<CAPTURE_CHANNEL>* pChannels;
    const CRecorder* pRecorder;
    ECaptureEnd eEnd;
    std::string strSinkError;               // the files could not be completed; empty when they were
    const std::vector<WRITTEN_FILE>* pFiles;  // kept for the JSON summary only
    std::uint64_t qwFramesWritten = 0;      // frames the outputs hold
    std::size_t nFilesKept = 0;             // files made, completed or not
    std::size_t nFilesIncomplete = 0;
};

// The exit code: failure when the capture failed or stalled, the files could not be completed
// or frames were lost because the tool fell behind.
int CaptureExitCode(const CAPTURE_RESULT& result);

// The summary on standard error.
void ReportCapture(std::ostream& err, const CAPTURE_RESULT& result, bool bQuiet);

// The summary as JSON.
void PrintCaptureJson(std::ostream& out, const CAPTURE_RESULT& result);
