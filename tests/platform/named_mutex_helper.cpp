// A second process for the named mutex tests: opens the mutex named by its argument and obeys
// one command per line on stdin, answering one line each on stdout: first "opened", or
// "failed" and the last error when the mutex could not be opened.
//   take          wait without limit  -> "object" or "abandoned"
//   take asleep   the same, first answering "asleep" once the wait has fallen asleep (or
//                 "awake" when it did not within the tests' generous bound)
//   try MS        wait up to MS ms    -> "object", "abandoned", "timeout" or "failed"
//   release       release one level   -> "released" or "refused"
//   exit          end at once, holding whatever it holds (no release, no close)
// End of input also ends it that way.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/common/sleep_watch.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/threads.h"
#include "support/generous_bound.h"

namespace {

void Answer(const char* pszText)
{
    std::string line = std::string(pszText) + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
}

const char* WaitResultText(std::uint32_t dwResult)
{
    switch (dwResult) {
    case PLAT_WAIT_OBJECT_0:
        return "object";
    case PLAT_WAIT_ABANDONED_0:
        return "abandoned";
    case PLAT_WAIT_TIMEOUT:
        return "timeout";
    default:
        return "failed";
    }
}

// One line from stdin, without its newline; false at end of input.
bool ReadLine(std::string& line)
{
    line.clear();
    char c = 0;
    while (true) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MUTEX_NAME\n", argv[0]);
        return 2;
    }
    const PLAT_HANDLE hMutex = PlatCreateMutex(0, argv[1]);
    Answer(hMutex != PLAT_NULL_HANDLE ? "opened" : ("failed " + std::to_string(PlatGetLastError())).c_str());
    std::string line;
    while (ReadLine(line)) {
        if (line == "take") {
            Answer(WaitResultText(PlatWaitForSingleObject(hMutex, PLAT_INFINITE)));
        } else if (line == "take asleep") {
            PlatSleepWatchArm(PlatCurrentThreadId());
            std::thread reporter(
                [] { Answer(PlatSleepWatchWait(1, audcap_test::GENEROUS_MS) != 0 ? "asleep" : "awake"); });
            const std::uint32_t dwResult = PlatWaitForSingleObject(hMutex, PLAT_INFINITE);
            reporter.join();
            PlatSleepWatchArm(0);
            Answer(WaitResultText(dwResult));
        } else if (line.rfind("try ", 0) == 0) {
            const auto dwMs = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            Answer(WaitResultText(PlatWaitForSingleObject(hMutex, dwMs)));
        } else if (line == "release") {
            Answer(PlatReleaseMutex(hMutex) ? "released" : "refused");
        } else if (line == "exit") {
            break;
        } else {
            Answer("unknown");
        }
    }
    _exit(0);
}
