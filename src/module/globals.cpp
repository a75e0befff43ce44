// Definition order is construction order: within one translation unit C++ builds these
// objects top to bottom and destroys them bottom to top, which is the order the library
// relies on (the device object first and last, the mutexes last and first). Every lock the
// exported calls take is defined here, so each lives until the unload handler has seen the
// last call that may take it leave.
#include "module/globals.h"

#include "errors/error_report.h"
#include "module/module_entry.h"
#include "platform/events.h"

CDvrAud g_DvrAud;
CPlatTimedLock g_LifecycleLock;
CPlatTimedLock g_ApiLock;
CNullErrorSink g_NullErrorSink;
CErrorManager g_ErrorManager(ERR_SOURCE_DLL);
// A mutex that cannot be created leaves the library loaded without it: the attach and detach
// handlers go on unordered, and the calls that need the I2C mutex fail with the reason.
CModuleMutex g_InitMutex(INIT_MUTEX_NAME);
CModuleMutex g_I2cMutex(I2C_MUTEX_NAME);
CMclCritSec g_Aud5InstanceLock;

int OnProcessAttach()
{
    // The init mutex only orders this attach against another process's attach or detach.
    g_InitMutex.Wait(PLAT_INFINITE);
    g_InitMutex.Release();
    g_pErrorManager = &g_ErrorManager;
    g_CallGate.Open();
    return 1;
}

int OnProcessDetach(bool bOthersEnded)
{
    g_InitMutex.Wait(PLAT_INFINITE);
    g_InitMutex.Release();
    if (!g_CallGate.IsOpen()) {
        return 1;
    }
    g_CallGate.Close();
    // A wait for data would otherwise keep its call in flight for as long as its time-out.
    g_DvrAud.WakeCollectors();
    if (!bOthersEnded) {
        g_CallGate.WaitForCalls(AUD_LOCK_TIMEOUT_MS);
    }
    // Transitions run under the lifecycle lock. One that a call stuck in the driver still
    // holds is not raced here; the device object's destructor is then the last resort.
    if (g_LifecycleLock.Enter(0)) {
        g_DvrAud.Endup();
        g_LifecycleLock.Leave();
    }
    return 1;
}

namespace {

// Defined after the objects above, so it is built after them and destroyed before any of
// them; what it runs is the platform's (module_entry.h).
CModuleEntry g_ModuleEntry;

}  // namespace
