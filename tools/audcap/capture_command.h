// `audcap capture`: sets the chosen channels up, runs the capture by callback or by event
// into WAV files with a progress line, and stops at the duration, at Ctrl-C or at a failure,
// finishing every file in each case.
#pragma once

#include "options.h"
#include "tool_context.h"

class CDeviceChoice;

class CCaptureCommand {
public:
    CCaptureCommand(const CAPTURE_OPTIONS& options, const TOOL_CONTEXT& context);

    // Runs on a device that is set up; returns the tool's exit code.
    int Run(CDeviceChoice& device);

private:
    const CAPTURE_OPTIONS& m_Options;
    const TOOL_CONTEXT& m_Context;
};
