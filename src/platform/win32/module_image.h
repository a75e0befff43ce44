// Which image the library's code is linked into, for the Windows module entry: the load and
// unload handlers run from the DLL's entry point when the library is a DLL, and from static
// objects when it is linked into a program.
#pragma once

// True when this code is part of the program's own image (a static link), false inside a DLL.
bool PlatIsLinkedIntoProgram();
