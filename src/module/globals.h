// The library's process-wide objects, built at module load in a fixed order and destroyed in
// reverse at unload.
#pragma once

#include "core/dvr_aud.h"
#include "errors/error_manager.h"
#include "errors/error_sink.h"
#include "module/module_mutex.h"
#include "platform/mcl_kit.h"

extern CDvrAud g_DvrAud;
extern CMclCritSec g_ApiLock;
extern CNullErrorSink g_NullErrorSink;
extern CErrorManager g_ErrorManager;
extern CModuleMutex g_InitMutex;
extern CModuleMutex g_I2cMutex;

// The module's load and unload handlers; each returns 1.
int OnProcessAttach();
int OnProcessDetach();
