// The error manager's lock and its stack guard. The lock is the innermost of the library:
// nothing else is taken while it is held.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"

class CCritSecLock {
public:
    CCritSecLock();
    CCritSecLock(const CCritSecLock&) = delete;
    CCritSecLock& operator=(const CCritSecLock&) = delete;

    // Recursive for the owning thread; each Enter is paired with one Leave.
    virtual void Enter();
    virtual void Leave();
    virtual ~CCritSecLock();

private:
    CPlatCriticalSection m_CritSec;
};

// Enters the lock on construction and leaves it on destruction if it was entered. A null lock
// is never entered.
class CScopedLock {
public:
    explicit CScopedLock(CCritSecLock* pLock);
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;
    virtual ~CScopedLock();

private:
    CCritSecLock* m_pLock;
    std::int32_t m_bEntered;
};
