// Module start-up on Linux: the load and unload handlers run as the static entry object is
// built and destroyed, in the library's or the program's static initialisation.
#include "module/module_entry.h"

#include "module/globals.h"

CModuleEntry::CModuleEntry() { OnProcessAttach(); }

CModuleEntry::~CModuleEntry() { OnProcessDetach(); }
