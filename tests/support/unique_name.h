// Names of system-wide objects that no other test, run or user's process shares: the process
// id and a count of the process's own.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace audcap_test {

inline std::string UniqueName(const char* pszWhat)
{
    static std::atomic<int> s_nCounter{0};
    return std::string("audcap-test-") + std::to_string(getpid()) + "-" + pszWhat + "-" +
           std::to_string(s_nCounter.fetch_add(1));
}

}  // namespace audcap_test
