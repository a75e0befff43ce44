// Module start-up on Windows. In the DLL the load and unload handlers are the process-attach
// and process-detach handling of DllMain, which the C runtime calls after it has built the
// static objects and before it destroys them; thread notifications do nothing. Linked into a
// program (the static library), no DllMain is called: the static entry object runs them.
#include "module/module_entry.h"

#include "module/globals.h"
#include "platform/win32/module_image.h"

namespace {

constexpr unsigned long DLL_PROCESS_DETACH = 0;
constexpr unsigned long DLL_PROCESS_ATTACH = 1;

}  // namespace

CModuleEntry::CModuleEntry()
{
    if (PlatIsLinkedIntoProgram()) {
        OnProcessAttach();
    }
}

CModuleEntry::~CModuleEntry()
{
    if (PlatIsLinkedIntoProgram()) {
        OnProcessDetach();
    }
}

extern "C" int __stdcall DllMain(void* /*hInstance*/, unsigned long dwReason, void* pReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        return OnProcessAttach();
    }
    if (dwReason == DLL_PROCESS_DETACH) {
        // A detach with pReserved set is the process's end: the system has already ended every
        // other thread, so no call in flight will ever leave.
        return OnProcessDetach(pReserved != nullptr);
    }
    return 1;
}
