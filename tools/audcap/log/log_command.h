// `audcap log`: the card's plan (channels, format), then the logger until a stop.
#pragma once

#include "log_options.h"
#include "options.h"
#include "tool_context.h"

class CDeviceChoice;

class CLogCommand {
public:
    CLogCommand(const CAPTURE_OPTIONS& card, const LOG_OPTIONS& options, bool bQuiet, const TOOL_CONTEXT& context);
    // Runs on a device that is set up; returns the tool's exit code.
    int Run(CDeviceChoice& device);

private:
    const CAPTURE_OPTIONS& m_Card;
    const LOG_OPTIONS& m_Options;
    const bool m_bQuiet;
    const TOOL_CONTEXT& m_Context;
};
