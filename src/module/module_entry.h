// The static object that globals.cpp defines right after the process-wide objects, so that it
// is built after all of them and destroyed before any of them. What it does is the platform's
// part of module start-up (posix/ and win32/ module_entry.cpp, chosen by the build).
#pragma once

class CModuleEntry {
public:
    CModuleEntry();
    ~CModuleEntry();
    CModuleEntry(const CModuleEntry&) = delete;
    CModuleEntry& operator=(const CModuleEntry&) = delete;
};
