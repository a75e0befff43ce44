// The library's process-wide objects, built at module load in a fixed order and destroyed in
// reverse at unload.
//
// LOCKING. The locks of the library, outermost first: a thread that holds one takes only locks
// further down the list. Each lock's place is noted again beside its definition.
//   1. g_LifecycleLock       set-up, run, stop and end-up, at the command entry and around
//                            the Aud3 functions that send them, and Aud3QueryWaitAudio's wait
//                            (a wait sent to the command entry itself waits without it, so
//                            that a stop wakes it at once); never on the worker
//   2. the capture thread's collect lock (CEThreadCaptureAud::m_pCollectLock): one fetch and
//                            delivery; the worker holds it while the capture callback runs,
//                            and the callback may call the library (locks 3 to 7)
//   3. g_ApiLock             the common frame of the exported functions
//   4. g_I2cMutex            system-wide: set-up, gain and user EEPROM, in every process
//   5. the device object's device lock (CDvrAud::m_DeviceLock): opening and closing the
//                            kernel device handle
//   6. g_Aud5InstanceLock    the interface object's pointer and its last release
//   7. the error manager's lock (CErrorManager::m_Lock), innermost
// Waits for 1 and 3 give up after AUD_LOCK_TIMEOUT_MS, for 4 after AUD_I2C_TIMEOUT_MS.
// g_InitMutex is taken alone, for an instant, by the load and unload handlers. The platform's
// own locks (handle table, device namespace, the locks of events and threads) sit below
// all of these and are never held across a call out of the platform.
#pragma once

#include "core/dvr_aud.h"
#include "errors/error_manager.h"
#include "errors/error_sink.h"
#include "module/call_gate.h"
#include "module/module_mutex.h"
#include "module/mutex_names.h"
#include "platform/mcl_kit.h"
#include "platform/timed_lock.h"

extern CDvrAud g_DvrAud;
extern CPlatTimedLock g_LifecycleLock;  // lock 1
extern CPlatTimedLock g_ApiLock;        // lock 3
extern CNullErrorSink g_NullErrorSink;
extern CErrorManager g_ErrorManager;
extern CModuleMutex g_InitMutex;
extern CModuleMutex g_I2cMutex;         // lock 4
extern CMclCritSec g_Aud5InstanceLock;  // lock 6
// g_CallGate (module/call_gate.h) outlives every object above.

// The module's load and unload handlers; each returns 1. The unload handler closes the gate,
// wakes a wait for data, waits (at most AUD_LOCK_TIMEOUT_MS) for the calls in flight and then
// ends the device object up, so that no call and no capture worker runs into the objects
// destroyed after it. bOthersEnded: every other thread of the process has already ended (a
// Windows process exit), so nothing is waited for.
int OnProcessAttach();
int OnProcessDetach(bool bOthersEnded = false);
