// The critical-section lock of the error manager and its scoped guard.
#include "errors/error_lock.h"

CCritSecLock::CCritSecLock() = default;

CCritSecLock::~CCritSecLock() = default;

void CCritSecLock::Enter() { m_CritSec.Enter(); }

void CCritSecLock::Leave() { m_CritSec.Leave(); }

CScopedLock::CScopedLock(CCritSecLock* pLock) : m_pLock(pLock), m_bEntered(0)
{
    if (m_pLock != nullptr) {
        m_pLock->Enter();
        m_bEntered = 1;
    }
}

CScopedLock::~CScopedLock()
{
    if (m_bEntered != 0) {
        m_pLock->Leave();
    }
}
