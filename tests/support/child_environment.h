// What a test hands posix_spawn for a child process: this process's environment, with the lock
// directory of the child's named mutexes replaced when the test gives one, and the
// null-terminated pointer arrays of arguments and environment (POSIX).
#pragma once

#include <string>
#include <vector>

extern char** environ;

namespace audcap_test {

// Empty lockDir: the environment as it is (the build's lock directory, lock_directory.cpp).
inline std::vector<std::string> ChildEnvironment(const std::string& lockDir)
{
    std::vector<std::string> entries;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry) {
        if (lockDir.empty() || std::string(*ppEntry).rfind("AUDCAP_LOCK_DIR=", 0) != 0) {
            entries.emplace_back(*ppEntry);
        }
    }
    if (!lockDir.empty()) {
        entries.push_back("AUDCAP_LOCK_DIR=" + lockDir);
    }
    return entries;
}

// Points into the strings, which must outlive it.
inline std::vector<char*> SpawnPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace audcap_test
