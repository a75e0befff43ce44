// Definition order is construction order: within one translation unit C++ builds these
// objects top to bottom and destroys them bottom to top, which is the order the library
// relies on (the device object first and last, the mutexes last and first).
#include "module/globals.h"

#include "errors/error_report.h"
#include "module/module_entry.h"
#include "platform/events.h"

CDvrAud g_DvrAud;
CMclCritSec g_ApiLock;
CNullErrorSink g_NullErrorSink;
CErrorManager g_ErrorManager(ERR_SOURCE_DLL);
// A mutex that cannot be created leaves the library loaded without it: the attach and detach
// handlers go on unordered, and the calls that need the I2C mutex fail with the reason.
CModuleMutex g_InitMutex("TQ8_INIT_MUTEX");
CModuleMutex g_I2cMutex("TQ8_I2C_MUTEX");

int OnProcessAttach()
{
    // The init mutex only orders this attach against another process's attach or detach.
    g_InitMutex.Wait(PLAT_INFINITE);
    g_InitMutex.Release();
    g_pErrorManager = &g_ErrorManager;
    return 1;
}

int OnProcessDetach()
{
    g_InitMutex.Wait(PLAT_INFINITE);
    g_InitMutex.Release();
    return 1;
}

namespace {

// Defined after the six objects, so it is built after them and destroyed before any of them;
// what it runs is the platform's (module_entry.h).
CModuleEntry g_ModuleEntry;

}  // namespace
