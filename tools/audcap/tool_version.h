// The versions the tool reports: its own, fixed when it was built, and the library's, read
// from the file of the libaudcap it runs with, so that a tool run against another installed
// library says so.
#pragma once

#include <string>

std::string ToolVersion();

// "0.1.0" from libaudcap.so.0.1.0; the build's own version, marked, when the library is
// linked into the program.
std::string LibraryVersion();

// "audcap 0.1.0" and "libaudcap 0.1.0", one line each, for --version.
std::string VersionText();
