// Whether the tool's standard error is a terminal: the progress line is drawn only there.
#pragma once

bool IsStderrTerminal();
