// A hook: a program the logger runs for an event (a finished segment, an alarm), without a
// shell, with the event's facts in its environment (AUDCAP_*), standard input from /dev/null,
// in a process group of its own, and a time limit after which the group is killed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HOOK_RESULT {
    bool bStarted = false;
    int nExit = -1;        // the exit code, when it exited
    int nSignal = 0;       // the signal that ended it
    bool bTimedOut = false;
    std::int64_t llMs = 0; // how long it ran
    std::string strError;  // why it did not start

    bool Succeeded() const { return bStarted && nExit == 0 && !bTimedOut; }
};

// vecArgv[0] is looked up on PATH when it has no '/'. vecEnvironment: "NAME=value" entries put
// over the logger's own environment.
HOOK_RESULT RunHook(const std::vector<std::string>& vecArgv, const std::vector<std::string>& vecEnvironment,
                    std::uint32_t dwTimeoutMs);
