// The audcap command-line tool.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "audcap_tool.h"
#include "descriptor_buffer.h"
#include "options.h"
#include "terminal.h"

// Bundles the output stream, terminal queries and environment setting for RunAudcap, whose result
// is the exit code; the context points to the locals above it, so they must outlive it.
int main(int argc, char** argv)
{
    CTerminalWidth width;
    CDescriptorBuffer outBuffer(STDOUT_FILENO);
    std::ostream out(&outBuffer);
    const TOOL_CONTEXT context{&out, &outBuffer, &std::cerr, STDOUT_FILENO, IsStderrTerminal(),
                               [&width] { return width.Columns(); }, std::getenv(TOOL_VIRTUAL_BOARDS_VARIABLE), {}};
    return RunAudcap(argc, argv, context);
}
