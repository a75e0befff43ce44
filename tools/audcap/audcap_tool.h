// The tool as a function: parses the command line, chooses the device and runs the command.
// main() calls it with the process's streams; the tests call it directly.
#pragma once

#include "tool_context.h"

// Returns the exit code (TOOL_EXIT_*).
int RunAudcap(int argc, const char* const* argv, const TOOL_CONTEXT& context);
