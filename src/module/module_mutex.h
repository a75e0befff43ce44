// A named mutex object of the Mcl kit that the module builds at load without letting the
// kit's error leave static initialisation: when the mutex cannot be created the library still
// loads, and every call that needs it fails with the reason kept here.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/mcl_kit.h"

class CModuleMutex {
public:
    // Creates or opens the named mutex, not owned; a CMclException is kept, not passed on.
    explicit CModuleMutex(const char* pszName);
    CModuleMutex(const CModuleMutex&) = delete;
    CModuleMutex& operator=(const CModuleMutex&) = delete;

    const char* Name() const { return m_pszName; }
    // The system's error code of the failed creation; 0 when the mutex exists.
    std::uint32_t CreationError() const { return m_dwCreationError; }

    // As CMclMutex's. Without a mutex: PLAT_WAIT_FAILED with the creation error as the last
    // error, a release of 0, and the null handle.
    std::uint32_t Wait(std::uint32_t dwMilliseconds);
    int Release();
    PLAT_HANDLE GetHandle() const;

private:
    const char* m_pszName;
    std::uint32_t m_dwCreationError = 0;
    std::optional<CMclMutex> m_Mutex;
};
