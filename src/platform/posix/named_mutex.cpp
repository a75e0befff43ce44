// System-wide named mutexes of named_mutex.h, on two objects per name in the lock directory
// (lock_directory.h): a FIFO named as the mutex, whose byte 0 carries the lock, and a one-byte
// file NAME.held.
//
// Between processes the mutex is an open-file-description lock (F_OFD_SETLK) on the FIFO,
// taken through a read-write descriptor that the holder opens for that hold and closes when it
// lets go; the kernel drops the lock with the descriptor, also when the holder dies. Waiters
// sleep in poll on a read-only descriptor of the FIFO, which reports a hang-up once the FIFO
// has no writer left. Every holder keeps a writer (its read-write descriptor), so a hang-up
// means the lock is free; and the kernel drops a closed description's locks before it wakes
// the FIFO's readers, so a woken waiter never finds the lock of a holder that has gone. A
// wake-up that finds it taken again is only a reason to try again. A lock nobody of this layer
// can hold (a read lock: it needs no writer) is refused at once, and a holder that does not let
// go (stopped, or hung) is given up on after PLAT_NAMED_MUTEX_WAIT_LIMIT_MS.
//
// Abandonment: the holder writes a non-zero byte into NAME.held after it takes the lock and a
// zero before it lets go; a taker that reads non-zero knows the last holder died holding it.
// Within a process, threads exclude each other on a robust process-private mutex that the
// owner thread keeps for its whole hold, and which tells the next thread when the owner
// thread ended holding it; the depth and the hold descriptor are guarded by it. Nothing that
// decides ownership is in memory or files another process can write: the held byte only
// chooses between PLAT_WAIT_OBJECT_0 and PLAT_WAIT_ABANDONED_0.
//
// A take and release that nobody waits for make eight system calls, each for a guarantee:
// the lock the kernel holds, taken and let go (two fcntl; the explicit unlock also frees it
// when a forked child shares the descriptor); the reopen of the FIFO for the hold and its
// close, which is what wakes a waiter without polling, also when the holder dies (openat,
// close); the check that the name still names the FIFO this process watches, and no other name
// does, so that no one who replaces it or links it can make two holders lock different objects
// or two mutexes one (fstat; the FIFO's own identity is taken once, at open); and the held byte, read and set when taken and cleared before the
// release, which is all that survives a holder's death (pread, two pwrite). The threads of the
// process exclude each other without a system call unless they meet.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/common/sleep_watch.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/posix/lock_directory.h"
#include "platform/posix/monotonic_deadline.h"
#include "platform/posix/mutex_wait.h"
#include "platform/posix/robust_mutex.h"
#include "platform/threads.h"

namespace {

// The longest escaped name, and room for its terminator.
constexpr std::size_t FILE_NAME_SIZE = 236;
constexpr char HELD_SUFFIX[] = ".held";

// The name is outside input: every byte but [A-Za-z0-9_-] becomes %XX, so that no name can
// reach a path separator, names that differ stay different and none ends in HELD_SUFFIX.
// False when too long.
bool FileNameOf(const char* pszName, char (&szFile)[FILE_NAME_SIZE])
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p) {
        const bool bPlain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                            (*p >= '0' && *p <= '9') || *p == '_' || *p == '-';
        if (n + (bPlain ? 1 : 3) >= FILE_NAME_SIZE) {
            return false;
        }
        if (bPlain) {
            szFile[n++] = static_cast<char>(*p);
        } else {
            szFile[n++] = '%';
            szFile[n++] = HEX[*p >> 4];
            szFile[n++] = HEX[*p & 0xF];
        }
    }
    szFile[n] = '\0';
    return true;
}

// Milliseconds from now until the CLOCK_MONOTONIC deadline, rounded up; 0 once it passed.
int MillisecondsUntil(const timespec& deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long llNs = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                           (deadline.tv_nsec - now.tv_nsec);
    return llNs <= 0 ? 0 : static_cast<int>((llNs + 999999) / 1000000);
}

flock LockRecord(short nType)
{
    flock lock{};
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

class CPlatNamedMutex final : public CPlatObject {
public:
    CPlatNamedMutex() : CPlatObject(PLAT_KIND_MUTEX) {}

    // Opens the mutex's objects, making those that are missing; 0, or the error code.
    // *pbExisted tells whether the mutex existed before.
    std::uint32_t Open(bool* pbExisted);
    std::uint32_t Wait(std::uint32_t dwMilliseconds);
    int ReleaseByCaller();

    std::string m_szName;  // as the caller gave it
    char m_szFileName[FILE_NAME_SIZE] = {};
    CPlatNamedMutex* m_pNextOpen = nullptr;  // guarded by g_OpenMutexLock
    bool m_bListed = false;                  // set once, under g_OpenMutexLock

private:
    ~CPlatNamedMutex() override;
    void OnLastRelease() override;
    // With m_Local held: takes the FIFO's lock within dwMilliseconds (capped at the wait
    // limit) and marks it held. PLAT_WAIT_OBJECT_0 (*pbAbandoned set), PLAT_WAIT_TIMEOUT or
    // PLAT_WAIT_FAILED with the last error set.
    std::uint32_t TakeLock(std::uint32_t dwMilliseconds, bool* pbAbandoned);
    // With the FIFO's lock just taken on nFd: reads and sets the held byte.
    std::uint32_t MarkHeld(int nFd, bool* pbAbandoned);
    void LetGoLock();
    void CloseDescriptors();

    pthread_mutex_t m_Local{};
    bool m_bLocalMade = false;
    int m_nDirFd = -1;
    int m_nWakeFd = -1;  // the FIFO, read only: the waiters' poll
    PLAT_LOCK_OBJECT_ID m_WakeId{};  // the FIFO, which every hold must lock
    int m_nHeldFd = -1;  // NAME.held
    // Guarded by m_Local, held by the owner thread: the levels it holds and the FIFO's
    // descriptor that carries the lock. While the depth is non-zero the owner keeps one
    // reference to this object.
    std::uint32_t m_dwDepth = 0;
    int m_nHoldFd = -1;
    // Only the owner writes its own id here, and clears it before it lets go.
    std::atomic<std::uint32_t> m_dwOwner{0};
};

// The named mutexes open in this process. A dying one (count 0) may still be listed for a
// moment; TryAddRef passes over it.
constinit std::mutex g_OpenMutexLock;
constinit CPlatNamedMutex* g_pOpenMutexes = nullptr;

std::uint32_t CPlatNamedMutex::Open(bool* pbExisted)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    }
    int nResult = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (nResult == 0) {
        nResult = pthread_mutex_init(&m_Local, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (nResult != 0) {
        return nResult == ENOMEM || nResult == EAGAIN ? PLAT_ERROR_NOT_ENOUGH_MEMORY : PLAT_ERROR_GEN_FAILURE;
    }
    m_bLocalMade = true;

    char szHeldName[FILE_NAME_SIZE + sizeof(HELD_SUFFIX)];
    std::memcpy(szHeldName, m_szFileName, std::strlen(m_szFileName) + 1);
    std::strcat(szHeldName, HELD_SUFFIX);
    std::uint32_t dwError = PLAT_ERROR_SUCCESS;
    bool bHeldExisted = false;
    m_nDirFd = PlatOpenLockDirectory(&dwError);
    if (m_nDirFd >= 0) {
        m_nHeldFd = PlatOpenLockObject(m_nDirFd, szHeldName, S_IFREG, false, &bHeldExisted, nullptr, &dwError);
    }
    if (m_nHeldFd >= 0) {
        m_nWakeFd = PlatOpenLockObject(m_nDirFd, m_szFileName, S_IFIFO, true, pbExisted, &m_WakeId, &dwError);
    }
    if (m_nWakeFd < 0) {
        CloseDescriptors();  // at once: a process short of descriptors needs them back
        return dwError;
    }
    return PLAT_ERROR_SUCCESS;
}

void CPlatNamedMutex::CloseDescriptors()
{
    for (int* pnFd : {&m_nWakeFd, &m_nHeldFd, &m_nDirFd}) {
        if (*pnFd >= 0) {
            close(*pnFd);
            *pnFd = -1;
        }
    }
}

CPlatNamedMutex::~CPlatNamedMutex()
{
    CloseDescriptors();
    if (m_bLocalMade) {
        pthread_mutex_destroy(&m_Local);
    }
}

std::uint32_t CPlatNamedMutex::Wait(std::uint32_t dwMilliseconds)
{
    const std::uint32_t dwSelf = PlatCurrentThreadId();
    if (m_dwOwner.load(std::memory_order_relaxed) == dwSelf) {
        if (m_dwDepth == UINT32_MAX) {
            PlatSetLastError(PLAT_ERROR_GEN_FAILURE);
            return PLAT_WAIT_FAILED;
        }
        ++m_dwDepth;
        return PLAT_WAIT_OBJECT_0;
    }
    const bool bTimed = dwMilliseconds != 0 && dwMilliseconds != PLAT_INFINITE;
    const timespec deadline = bTimed ? PlatMonotonicDeadline(dwMilliseconds) : timespec{};
    // Tried first, so that the sleep watch hears only of a wait that sleeps.
    int nResult = PlatRobustTryLock(&m_Local);
    if (nResult == EBUSY && dwMilliseconds != 0) {
        PlatSleepWatchFallingAsleep();
        nResult = dwMilliseconds == PLAT_INFINITE ? PlatRobustLock(&m_Local) : PlatRobustClockLock(&m_Local, &deadline);
    }
    switch (nResult) {
    case 0:
        break;
    case EOWNERDEAD:
        pthread_mutex_consistent(&m_Local);
        if (m_dwDepth != 0) {
            // A thread of this process ended holding it: its levels and its hold (the lock
            // and the hold reference) become this thread's single level.
            m_dwDepth = 1;
            m_dwOwner.store(dwSelf, std::memory_order_relaxed);
            return PLAT_WAIT_ABANDONED_0;
        }
        break;
    case ETIMEDOUT:
    case EBUSY:
        return PLAT_WAIT_TIMEOUT;
    default:
        PlatSetLastError(PLAT_ERROR_GEN_FAILURE);
        return PLAT_WAIT_FAILED;
    }
    const std::uint32_t dwLeft = bTimed ? static_cast<std::uint32_t>(MillisecondsUntil(deadline)) : dwMilliseconds;
    bool bAbandoned = false;
    const std::uint32_t dwResult = TakeLock(dwLeft, &bAbandoned);
    if (dwResult != PLAT_WAIT_OBJECT_0) {
        PlatRobustUnlock(&m_Local);
        return dwResult;
    }
    m_dwDepth = 1;
    AddRef();
    m_dwOwner.store(dwSelf, std::memory_order_relaxed);
    return bAbandoned ? PLAT_WAIT_ABANDONED_0 : PLAT_WAIT_OBJECT_0;
}

std::uint32_t CPlatNamedMutex::TakeLock(std::uint32_t dwMilliseconds, bool* pbAbandoned)
{
    const bool bLimited = dwMilliseconds > PLAT_NAMED_MUTEX_WAIT_LIMIT_MS;
    const timespec deadline = PlatMonotonicDeadline(bLimited ? PLAT_NAMED_MUTEX_WAIT_LIMIT_MS : dwMilliseconds);
    while (true) {
        std::uint32_t dwError = PLAT_ERROR_SUCCESS;
        const int nFd = PlatReopenLockObject(m_nDirFd, m_szFileName, m_WakeId, false, &dwError);
        if (nFd < 0) {
            PlatSetLastError(dwError);
            return PLAT_WAIT_FAILED;
        }
        flock lock = LockRecord(F_WRLCK);
        if (fcntl(nFd, F_OFD_SETLK, &lock) == 0) {
            return MarkHeld(nFd, pbAbandoned);
        }
        const int nLockError = errno;
        flock holder = LockRecord(F_WRLCK);
        const bool bSeen = fcntl(nFd, F_OFD_GETLK, &holder) == 0;
        const int nSeenError = errno;
        // Closed before the wait: a writer of ours would keep the hang-up from coming.
        close(nFd);
        if ((nLockError != EAGAIN && nLockError != EACCES) || !bSeen) {
            PlatSetLastError(PlatLockErrorOfErrno(bSeen ? nLockError : nSeenError));
            return PLAT_WAIT_FAILED;
        }
        if (holder.l_type == F_RDLCK) {
            PlatSetLastError(PLAT_ERROR_ACCESS_DENIED);  // held by something that is no mutex of ours
            return PLAT_WAIT_FAILED;
        }
        const int nLeft = MillisecondsUntil(deadline);
        if (nLeft == 0) {
            if (!bLimited) {
                return PLAT_WAIT_TIMEOUT;
            }
            PlatSetLastError(PLAT_ERROR_TIMEOUT);
            return PLAT_WAIT_FAILED;
        }
        if (holder.l_type == F_UNLCK) {
            continue;  // let go between the try and the look
        }
        pollfd wake{m_nWakeFd, 0, 0};
        PlatSleepWatchFallingAsleep();
        if (poll(&wake, 1, nLeft) < 0 && errno != EINTR) {
            PlatSetLastError(PlatLockErrorOfErrno(errno));
            return PLAT_WAIT_FAILED;
        }
        // A hang-up, the deadline or a signal: try again either way.
    }
}

std::uint32_t CPlatNamedMutex::MarkHeld(int nFd, bool* pbAbandoned)
{
    static constexpr unsigned char HELD = 1;
    unsigned char byHeld = 0;
    const ssize_t nRead = pread(m_nHeldFd, &byHeld, 1, 0);
    if (nRead < 0 || pwrite(m_nHeldFd, &HELD, 1, 0) != 1) {
        // Without the mark a death while holding would go unnoticed: not taken.
        PlatSetLastError(PlatLockErrorOfErrno(errno));
        close(nFd);
        return PLAT_WAIT_FAILED;
    }
    *pbAbandoned = nRead == 1 && byHeld != 0;
    m_nHoldFd = nFd;
    return PLAT_WAIT_OBJECT_0;
}

void CPlatNamedMutex::LetGoLock()
{
    static constexpr unsigned char FREE = 0;
    // Should the mark stay, the next taker only hears of an abandonment that was none.
    (void)!pwrite(m_nHeldFd, &FREE, 1, 0);
    // Unlocked explicitly: a child forked meanwhile shares the descriptor, and the lock with it.
    flock lock = LockRecord(F_UNLCK);
    (void)!fcntl(m_nHoldFd, F_OFD_SETLK, &lock);
    close(m_nHoldFd);  // the waiters' hang-up, unless a forked child still has it open
    m_nHoldFd = -1;
}

int CPlatNamedMutex::ReleaseByCaller()
{
    // Only the holder writes its own id here and clears it before it lets go, so a match
    // proves ownership without touching the depth, which is the holder's alone.
    if (m_dwOwner.load(std::memory_order_relaxed) != PlatCurrentThreadId()) {
        PlatSetLastError(PLAT_ERROR_NOT_OWNER);
        return 0;
    }
    if (--m_dwDepth != 0) {
        return 1;
    }
    m_dwOwner.store(0, std::memory_order_relaxed);
    LetGoLock();
    PlatRobustUnlock(&m_Local);
    CPlatObject::Release();  // the hold reference; the caller still holds one of its own
    return 1;
}

void CPlatNamedMutex::OnLastRelease()
{
    if (m_bListed) {
        std::lock_guard<std::mutex> lock(g_OpenMutexLock);
        for (CPlatNamedMutex** ppLink = &g_pOpenMutexes; *ppLink != nullptr;
             ppLink = &(*ppLink)->m_pNextOpen) {
            if (*ppLink == this) {
                *ppLink = m_pNextOpen;
                break;
            }
        }
    }
    delete this;
}

// With g_OpenMutexLock held: a new reference to the open mutex of that name, or null.
CPlatNamedMutex* FindOpenLocked(const char* pszName)
{
    for (CPlatNamedMutex* pMutex = g_pOpenMutexes; pMutex != nullptr; pMutex = pMutex->m_pNextOpen) {
        if (pMutex->m_szName == pszName && pMutex->TryAddRef()) {
            return pMutex;
        }
    }
    return nullptr;
}

// Every named mutex of the layer is made here, with g_OpenMutexLock held; null with the last
// error set on failure.
CPlatNamedMutex* NewNamedMutexLocked(const char* pszName, const char (&szFileName)[FILE_NAME_SIZE],
                                     bool* pbExisted)
{
    CPlatNamedMutex* pMutex = new (std::nothrow) CPlatNamedMutex();
    if (pMutex == nullptr) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(pMutex->m_szFileName, szFileName, sizeof(szFileName));
    std::uint32_t dwError = PLAT_ERROR_SUCCESS;
    try {
        pMutex->m_szName = pszName;
    } catch (const std::bad_alloc&) {
        dwError = PLAT_ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dwError == PLAT_ERROR_SUCCESS) {
        dwError = pMutex->Open(pbExisted);
    }
    if (dwError != PLAT_ERROR_SUCCESS) {
        pMutex->Release();
        PlatSetLastError(dwError);
        return nullptr;
    }
    pMutex->m_pNextOpen = g_pOpenMutexes;
    pMutex->m_bListed = true;
    g_pOpenMutexes = pMutex;
    return pMutex;
}

}  // namespace

PLAT_HANDLE PlatCreateMutex(int bInitialOwner, const char* pszName)
{
    if (pszName == nullptr || *pszName == '\0') {
        PlatSetLastError(PLAT_ERROR_INVALID_PARAMETER);
        return PLAT_NULL_HANDLE;
    }
    char szFileName[FILE_NAME_SIZE];
    if (!FileNameOf(pszName, szFileName)) {
        PlatSetLastError(PLAT_ERROR_FILENAME_EXCED_RANGE);
        return PLAT_NULL_HANDLE;
    }
    CPlatNamedMutex* pMutex = nullptr;
    bool bExisted = true;
    {
        std::lock_guard<std::mutex> lock(g_OpenMutexLock);
        pMutex = FindOpenLocked(pszName);
        if (pMutex == nullptr) {
            pMutex = NewNamedMutexLocked(pszName, szFileName, &bExisted);
            if (pMutex == nullptr) {
                return PLAT_NULL_HANDLE;
            }
        }
    }
    // The new mutex is visible to other processes from the moment it is made; one that took
    // it in that instant is waited for like any holder.
    if (bInitialOwner && !bExisted) {
        const std::uint32_t dwResult = pMutex->Wait(PLAT_INFINITE);
        if (dwResult != PLAT_WAIT_OBJECT_0 && dwResult != PLAT_WAIT_ABANDONED_0) {
            const std::uint32_t dwError = PlatGetLastError();
            pMutex->Release();
            PlatSetLastError(dwResult == PLAT_WAIT_FAILED ? dwError : PLAT_ERROR_GEN_FAILURE);
            return PLAT_NULL_HANDLE;
        }
    }
    const PLAT_HANDLE hMutex = PlatHandleInsert(pMutex);
    if (hMutex == PLAT_NULL_HANDLE) {
        if (!bExisted && bInitialOwner) {
            pMutex->ReleaseByCaller();
        }
        pMutex->Release();
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return PLAT_NULL_HANDLE;
    }
    PlatSetLastError(bExisted ? PLAT_ERROR_ALREADY_EXISTS : PLAT_ERROR_SUCCESS);
    return hMutex;
}

int PlatReleaseMutex(PLAT_HANDLE hMutex)
{
    CPlatObjectRef ref = PlatHandleReference(hMutex, PLAT_KIND_MUTEX);
    if (!ref) {
        return 0;
    }
    return ref.As<CPlatNamedMutex>()->ReleaseByCaller();
}

std::uint32_t PlatWaitNamedMutex(CPlatObject* pMutex, std::uint32_t dwMilliseconds)
{
    return static_cast<CPlatNamedMutex*>(pMutex)->Wait(dwMilliseconds);
}
