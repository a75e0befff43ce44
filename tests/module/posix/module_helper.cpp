// A second process that loads the library: it prints one line once the library's load
// handler has run (its process-wide objects are built before main) and exits 0 when the
// error manager is published and both named mutexes were opened. With the argument "setup" it
// then installs the virtual card, runs Aud3Setup and prints its result and first error record:
// "setup RESULT CODE MESSAGE", the code in hex.
#include <cstdio>
#include <cstring>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "errors/error_report.h"
#include "module/globals.h"

int main(int argc, char** argv)
{
    const bool bPublished = g_pErrorManager == &g_ErrorManager;
    const bool bMutexes = g_InitMutex.GetHandle() != 0 && g_I2cMutex.GetHandle() != 0;
    std::printf("attached %d %d\n", bPublished ? 1 : 0, bMutexes ? 1 : 0);
    if (argc == 2 && std::strcmp(argv[1], "setup") == 0) {
        const int32_t nResult = audcap::InstallVirtualCard() ? Aud3Setup() : -1;
        ERROR_RECORD record{};
        Aud3GetErrorCode(&record);
        std::printf("setup %d %x %s\n", static_cast<int>(nResult), static_cast<unsigned>(record.dwCode),
                    record.szMessage);
    }
    std::fflush(stdout);
    return bPublished && bMutexes ? 0 : 1;
}
