// A second process that loads the library: it prints one line once the library's load
// handler has run (its process-wide objects are built before main) and exits 0 when the
// error manager is published and both named mutexes were opened.
#include <cstdio>

#include "audcap/audcap.h"
#include "errors/error_report.h"
#include "module/globals.h"

int main()
{
    const bool bPublished = g_pErrorManager == &g_ErrorManager;
    const bool bMutexes = g_InitMutex.GetHandle() != 0 && g_I2cMutex.GetHandle() != 0;
    std::printf("attached %d %d\n", bPublished ? 1 : 0, bMutexes ? 1 : 0);
    std::fflush(stdout);
    return bPublished && bMutexes ? 0 : 1;
}
