// Whether standard error is a terminal. The one question the tool has to ask the operating
// system directly; the C++ library has no way to ask it.
#include "terminal.h"

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>

bool IsStderrTerminal() { return _isatty(_fileno(stderr)) != 0; }
#else
#include <unistd.h>

bool IsStderrTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif
