// A process-local lock that its owner thread may take again (each Enter paired with one
// Leave), and the scoped guard every layer takes it with. Not copyable. Storage is inside the
// object, so construction allocates nothing. Enter blocks until the lock is free; a Leave by a
// thread that does not hold it is ignored. A thread that ends while holding it leaves it held
// for good.
#pragma once

#include <cstddef>

class CPlatCriticalSection {
public:
    CPlatCriticalSection();
    ~CPlatCriticalSection();
    CPlatCriticalSection(const CPlatCriticalSection&) = delete;
    CPlatCriticalSection& operator=(const CPlatCriticalSection&) = delete;

    void Enter();
    void Leave();
    // 1 when taken (possibly again, by its owner), 0 when another thread holds it.
    int TryEnter();

private:
    alignas(16) unsigned char m_Storage[64];
};

// Holds a critical section for the length of a scope.
class CPlatLockGuard {
public:
    explicit CPlatLockGuard(CPlatCriticalSection& lock) : m_Lock(lock) { m_Lock.Enter(); }
    ~CPlatLockGuard() { m_Lock.Leave(); }
    CPlatLockGuard(const CPlatLockGuard&) = delete;
    CPlatLockGuard& operator=(const CPlatLockGuard&) = delete;

private:
    CPlatCriticalSection& m_Lock;
};
