// The module's named mutex objects (module_mutex.h).
#include "module/module_mutex.h"

#include "platform/events.h"
#include "platform/last_error.h"

// Keeps the mutex in an optional that stays empty when its creation throws; the other methods test
// it before forwarding.
CModuleMutex::CModuleMutex(const char* pszName) : m_pszName(pszName)
{
    try {
        m_Mutex.emplace(0, pszName, nullptr);
    } catch (const CMclException& error) {
        m_dwCreationError = error.Error();
    }
}

std::uint32_t CModuleMutex::Wait(std::uint32_t dwMilliseconds)
{
    if (!m_Mutex) {
        // Set again on every wait, because other calls may have changed the last error since
        // construction.
        PlatSetLastError(m_dwCreationError);
        return PLAT_WAIT_FAILED;
    }
    return m_Mutex->Wait(dwMilliseconds);
}

int CModuleMutex::Release()
{
    if (!m_Mutex) {
        PlatSetLastError(PLAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    return m_Mutex->Release();
}

PLAT_HANDLE CModuleMutex::GetHandle() const { return m_Mutex ? m_Mutex->GetHandle() : PLAT_NULL_HANDLE; }
