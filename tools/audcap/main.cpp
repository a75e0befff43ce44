// The audcap command-line tool.
#include <iostream>

#include "audcap_tool.h"
#include "terminal.h"

int main(int argc, char** argv)
{
    const TOOL_CONTEXT context{&std::cout, &std::cerr, IsStderrTerminal(), {}};
    return RunAudcap(argc, argv, context);
}
