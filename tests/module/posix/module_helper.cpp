// A second process that loads the library: it prints one line once the library's load
// handler has run (its process-wide objects are built before main) and exits 0 when the
// error manager is published and both named mutexes were opened. With the argument "setup" it
// then registers a driver that stands in for the boards under their device name, runs
// Aud3Setup and prints its result and first error record: "setup RESULT CODE MESSAGE", the code
// in hex, and a line "error CODE MESSAGE" for each further record. "setup-virtual" does the
// same on the virtual card. With the argument "watch-load" it first prints "asleep" once the
// load has fallen asleep in a wait (for an init mutex another holder has).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "audcap/virtual_card.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/common/sleep_watch.h"
#include "platform/threads.h"
#include "support/generous_bound.h"

namespace {

std::thread* g_pLoadReporter = nullptr;

// Stands in for the boards: accepts every request, and its error queue is empty.
class CCardStandIn : public audcap::DeviceDriver {
public:
    bool Control(std::uint32_t dwCode, const void*, std::uint32_t, void* pOut, std::uint32_t dwOutSize,
                 std::uint32_t* pdwReturned) override
    {
        *pdwReturned = 0;
        if (dwCode == AUD_IOCTL(AUD_CMD_GET_ERROR) && dwOutSize >= sizeof(ERROR_RECORD)) {
            ERROR_RECORD endMark{};
            endMark.dwCode = ERR_NO_MORE_ERRORS;
            std::memcpy(pOut, &endMark, sizeof(endMark));
            *pdwReturned = sizeof(endMark);
        }
        return true;
    }
};

// Ahead of the library's process-wide objects (default priority), after the lock directory's
// setting (101). The C library hands the program's arguments to its constructors.
__attribute__((constructor(102))) void WatchTheLoad(int argc, char** argv, char**)
{
    if (argc == 2 && std::strcmp(argv[1], "watch-load") == 0) {
        PlatSleepWatchArm(PlatCurrentThreadId());
        g_pLoadReporter = new std::thread([] {
            if (PlatSleepWatchWait(1, audcap_test::GENEROUS_MS) != 0) {
                (void)!write(STDOUT_FILENO, "asleep\n", 7);
            }
        });
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (g_pLoadReporter != nullptr) {
        g_pLoadReporter->join();
        delete g_pLoadReporter;
        PlatSleepWatchArm(0);
    }
    const bool bPublished = g_pErrorManager == &g_ErrorManager;
    const bool bMutexes = g_InitMutex.GetHandle() != 0 && g_I2cMutex.GetHandle() != 0;
    std::printf("attached %d %d\n", bPublished ? 1 : 0, bMutexes ? 1 : 0);
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "setup" || mode == "setup-virtual") {
        const bool bInstalled = mode == "setup-virtual"
                                    ? audcap::InstallVirtualCard()
                                    : audcap::RegisterDevice(AUD_DEVICE_NAME, std::make_shared<CCardStandIn>());
        const int32_t nResult = bInstalled ? Aud3Setup() : -1;
        ERROR_RECORD record{};
        Aud3GetErrorCode(&record);
        std::printf("setup %d %x %s\n", static_cast<int>(nResult), static_cast<unsigned>(record.dwCode),
                    record.szMessage);
        while (Aud3GetErrorCode(&record) != 0 && record.dwCode != ERR_NO_MORE_ERRORS) {
            std::printf("error %x %s\n", static_cast<unsigned>(record.dwCode), record.szMessage);
        }
    }
    std::fflush(stdout);
    return bPublished && bMutexes ? 0 : 1;
}
