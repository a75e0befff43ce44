// System-wide named mutexes of named_mutex.h: a POSIX shared memory object per name holding a
// process-shared, robust, recursive pthread mutex.
//
// Two open-file-description locks on the object coordinate its openers, each on a descriptor
// of its own (so threads of one process exclude each other too): byte 0 is held exclusively
// while an opener initialises the object or finds it initialised; byte 1 is held shared for as
// long as an opener keeps it open. The closer whose exclusive try on byte 1 succeeds is the
// last user anywhere and removes the name. Locks of a process that died go with it, so a dead
// user never keeps a name alive. Within a process one object (one mapping) serves every
// handle of a name: the kernel finds a dead owner's robust mutexes through addresses in that
// owner's mapping, so the mapping stays while a thread of this process holds the mutex.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/posix/monotonic_deadline.h"
#include "platform/posix/mutex_wait.h"
#include "platform/posix/robust_mutex.h"
#include "platform/threads.h"

namespace {

constexpr char SHM_PREFIX[] = "/audcap.mutex.";
// The shared memory name must stay below NAME_MAX (255) once the leading '/' is dropped.
constexpr std::size_t SHM_NAME_SIZE = 250;
constexpr std::uint32_t SHARED_MAGIC = 0x584D5441u;  // "ATMX"
// Opening retries only when a last user removed the name at the same moment.
constexpr int OPEN_ATTEMPTS = 64;

// The shared memory object's layout.
struct PLAT_SHARED_MUTEX {
    std::uint32_t dwMagic;   // SHARED_MAGIC once Mutex is initialised
    std::uint32_t dwLayout;  // sizeof(pthread_mutex_t): a process of another ABI cannot share it
    pthread_mutex_t Mutex;
};

// The name is outside input: every byte but [A-Za-z0-9_-] becomes %XX, so that no name can
// reach a path separator and different names stay different. False when too long.
bool ShmNameOf(const char* pszName, char (&szShm)[SHM_NAME_SIZE])
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::size_t n = sizeof(SHM_PREFIX) - 1;
    std::memcpy(szShm, SHM_PREFIX, n);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p) {
        const bool bPlain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                            (*p >= '0' && *p <= '9') || *p == '_' || *p == '-';
        if (n + (bPlain ? 1 : 3) >= SHM_NAME_SIZE) {
            return false;
        }
        if (bPlain) {
            szShm[n++] = static_cast<char>(*p);
        } else {
            szShm[n++] = '%';
            szShm[n++] = HEX[*p >> 4];
            szShm[n++] = HEX[*p & 0xF];
        }
    }
    szShm[n] = '\0';
    return true;
}

std::uint32_t ErrorOfErrno(int nError)
{
    switch (nError) {
    case EACCES:
    case EPERM:
        return PLAT_ERROR_ACCESS_DENIED;
    case ENOENT:
        return PLAT_ERROR_FILE_NOT_FOUND;
    case ENAMETOOLONG:
        return PLAT_ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
        return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    default:
        return PLAT_ERROR_GEN_FAILURE;
    }
}

constexpr off_t INIT_LOCK_BYTE = 0;
constexpr off_t USER_LOCK_BYTE = 1;

// Sets (F_RDLCK shared, F_WRLCK exclusive) or clears (F_UNLCK) the lock on one byte; waits for
// it with bWait. 0, or -1 with errno set.
int LockByte(int nFd, off_t offset, short nType, bool bWait)
{
    struct flock lock {};
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    int nResult = 0;
    do {
        nResult = fcntl(nFd, bWait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (nResult != 0 && errno == EINTR);
    return nResult;
}

void InitialiseShared(PLAT_SHARED_MUTEX* pShared)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&pShared->Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    pShared->dwLayout = sizeof(pthread_mutex_t);
    pShared->dwMagic = SHARED_MAGIC;
}

class CPlatNamedMutex final : public CPlatObject {
public:
    CPlatNamedMutex() : CPlatObject(PLAT_KIND_MUTEX) {}

    // Opens or creates the shared object; 0, or the error code. *pbExisted tells whether it
    // was initialised before. With bInitialOwner a creator takes it before anyone can see it.
    std::uint32_t Open(bool bInitialOwner, bool* pbExisted);
    std::uint32_t Wait(std::uint32_t dwMilliseconds);
    int ReleaseByCaller();

    std::string m_szName;  // as the caller gave it
    char m_szShmName[SHM_NAME_SIZE] = {};
    CPlatNamedMutex* m_pNextOpen = nullptr;  // guarded by g_OpenMutexLock
    bool m_bListed = false;                  // set once, under g_OpenMutexLock

private:
    ~CPlatNamedMutex() override = default;
    void OnLastRelease() override;
    // Leaves the shared object: Unmap alone, Detach also removing the name as its last user.
    void Unmap();
    void Detach();
    // With the mutex just taken: one more level for the calling thread.
    void TakenByCaller(bool bAbandoned);

    int m_nFd = -1;
    PLAT_SHARED_MUTEX* m_pShared = nullptr;
    // Levels held by a thread of this process, and that thread; both written only by the
    // holder while it holds the mutex. While the depth is non-zero the holder keeps one
    // reference to this object (and so the mapping).
    std::uint32_t m_dwDepth = 0;
    std::atomic<std::uint32_t> m_dwOwner{0};
};

// The named mutexes open in this process. A dying one (count 0) may still be listed for a
// moment; TryAddRef passes over it.
constinit std::mutex g_OpenMutexLock;
constinit CPlatNamedMutex* g_pOpenMutexes = nullptr;

std::uint32_t CPlatNamedMutex::Open(bool bInitialOwner, bool* pbExisted)
{
    for (int nAttempt = 0; nAttempt < OPEN_ATTEMPTS; ++nAttempt) {
        int nFd = shm_open(m_szShmName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nFd >= 0) {
            fchmod(nFd, 0666);  // open to every local user whatever the umask
        } else if (errno == EEXIST) {
            nFd = shm_open(m_szShmName, O_RDWR | O_CLOEXEC, 0);
            if (nFd < 0 && errno == ENOENT) {
                continue;  // its last user removed it just now
            }
        }
        if (nFd < 0) {
            return ErrorOfErrno(errno);
        }
        struct stat st {};
        if (LockByte(nFd, INIT_LOCK_BYTE, F_WRLCK, true) != 0 || fstat(nFd, &st) != 0) {
            const std::uint32_t dwError = ErrorOfErrno(errno);
            close(nFd);
            return dwError;
        }
        if (st.st_nlink == 0) {
            close(nFd);
            continue;
        }
        if (st.st_size < static_cast<off_t>(sizeof(PLAT_SHARED_MUTEX)) &&
            ftruncate(nFd, sizeof(PLAT_SHARED_MUTEX)) != 0) {
            const std::uint32_t dwError = ErrorOfErrno(errno);
            close(nFd);
            return dwError;
        }
        void* pMapped = mmap(nullptr, sizeof(PLAT_SHARED_MUTEX), PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
        if (pMapped == MAP_FAILED) {
            const std::uint32_t dwError = ErrorOfErrno(errno);
            close(nFd);
            return dwError;
        }
        PLAT_SHARED_MUTEX* pShared = static_cast<PLAT_SHARED_MUTEX*>(pMapped);
        const bool bExisted = pShared->dwMagic == SHARED_MAGIC;
        if (!bExisted) {
            InitialiseShared(pShared);
        } else if (pShared->dwLayout != sizeof(pthread_mutex_t)) {
            munmap(pMapped, sizeof(PLAT_SHARED_MUTEX));
            close(nFd);
            return PLAT_ERROR_ACCESS_DENIED;
        }
        m_nFd = nFd;
        m_pShared = pShared;
        if (bInitialOwner && !bExisted) {
            PlatRobustLock(&pShared->Mutex);  // free: no one else can have opened it yet
            TakenByCaller(false);
        }
        // A user from now on. A last user that found none just before has removed the name:
        // then this object is not the name's any more.
        const bool bShared = LockByte(nFd, USER_LOCK_BYTE, F_RDLCK, true) == 0;
        const int nSharedError = errno;
        LockByte(nFd, INIT_LOCK_BYTE, F_UNLCK, false);
        if (bShared && fstat(nFd, &st) == 0 && st.st_nlink != 0) {
            *pbExisted = bExisted;
            return PLAT_ERROR_SUCCESS;
        }
        Unmap();
        if (!bShared) {
            return ErrorOfErrno(nSharedError);
        }
    }
    return PLAT_ERROR_GEN_FAILURE;
}

void CPlatNamedMutex::TakenByCaller(bool bAbandoned)
{
    if (bAbandoned) {
        // Usable again for every process; without this the mutex is lost to all of them.
        pthread_mutex_consistent(&m_pShared->Mutex);
        if (m_dwDepth != 0) {
            // A thread of this process died holding it: its hold reference becomes ours.
            m_dwDepth = 1;
            m_dwOwner.store(PlatCurrentThreadId(), std::memory_order_relaxed);
            return;
        }
    }
    if (m_dwDepth++ == 0) {
        AddRef();
        m_dwOwner.store(PlatCurrentThreadId(), std::memory_order_relaxed);
    }
}

std::uint32_t CPlatNamedMutex::Wait(std::uint32_t dwMilliseconds)
{
    pthread_mutex_t* pMutex = &m_pShared->Mutex;
    int nResult = 0;
    if (dwMilliseconds == PLAT_INFINITE) {
        nResult = PlatRobustLock(pMutex);
    } else if (dwMilliseconds == 0) {
        nResult = PlatRobustTryLock(pMutex);
    } else {
        const timespec deadline = PlatMonotonicDeadline(dwMilliseconds);
        nResult = PlatRobustClockLock(pMutex, &deadline);
    }
    switch (nResult) {
    case 0:
        TakenByCaller(false);
        return PLAT_WAIT_OBJECT_0;
    case EOWNERDEAD:
        TakenByCaller(true);
        return PLAT_WAIT_ABANDONED_0;
    case ETIMEDOUT:
    case EBUSY:
        return PLAT_WAIT_TIMEOUT;
    default:  // ENOTRECOVERABLE, or EAGAIN at the recursion limit
        PlatSetLastError(PLAT_ERROR_GEN_FAILURE);
        return PLAT_WAIT_FAILED;
    }
}

int CPlatNamedMutex::ReleaseByCaller()
{
    // Only the holder writes its own id here and clears it before it lets go, so a match
    // proves ownership without touching the depth, which is the holder's alone.
    if (m_dwOwner.load(std::memory_order_relaxed) != PlatCurrentThreadId()) {
        PlatSetLastError(PLAT_ERROR_NOT_OWNER);
        return 0;
    }
    const bool bLast = --m_dwDepth == 0;
    if (bLast) {
        m_dwOwner.store(0, std::memory_order_relaxed);
    }
    if (PlatRobustUnlock(&m_pShared->Mutex) != 0) {
        if (bLast) {
            m_dwOwner.store(PlatCurrentThreadId(), std::memory_order_relaxed);
        }
        ++m_dwDepth;
        PlatSetLastError(PLAT_ERROR_NOT_OWNER);
        return 0;
    }
    if (bLast) {
        CPlatObject::Release();  // the hold reference; the caller still holds one of its own
    }
    return 1;
}

void CPlatNamedMutex::Unmap()
{
    if (m_dwDepth != 0) {  // the initial ownership of an object that lost its name
        m_dwDepth = 0;
        m_dwOwner.store(0, std::memory_order_relaxed);
        PlatRobustUnlock(&m_pShared->Mutex);
        CPlatObject::Release();  // the hold reference; the creator's remains
    }
    munmap(m_pShared, sizeof(PLAT_SHARED_MUTEX));
    close(m_nFd);
    m_pShared = nullptr;
    m_nFd = -1;
}

void CPlatNamedMutex::Detach()
{
    if (m_pShared == nullptr) {
        return;
    }
    // Exclusive only when no other opener, in any process, still holds its shared lock; the
    // conversion from shared is atomic.
    if (LockByte(m_nFd, USER_LOCK_BYTE, F_WRLCK, false) == 0) {
        shm_unlink(m_szShmName);
    }
    Unmap();
}

void CPlatNamedMutex::OnLastRelease()
{
    // Detached first: an opener of the same name may hold g_OpenMutexLock while it waits for
    // this object's shared lock to go.
    Detach();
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
CPlatNamedMutex* NewNamedMutexLocked(bool bInitialOwner, const char* pszName,
                                     const char (&szShmName)[SHM_NAME_SIZE], bool* pbExisted)
{
    CPlatNamedMutex* pMutex = new (std::nothrow) CPlatNamedMutex();
    if (pMutex == nullptr) {
        PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memcpy(pMutex->m_szShmName, szShmName, sizeof(szShmName));
    std::uint32_t dwError = PLAT_ERROR_SUCCESS;
    try {
        pMutex->m_szName = pszName;
    } catch (const std::bad_alloc&) {
        dwError = PLAT_ERROR_NOT_ENOUGH_MEMORY;
    }
    if (dwError == PLAT_ERROR_SUCCESS) {
        dwError = pMutex->Open(bInitialOwner, pbExisted);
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
    char szShmName[SHM_NAME_SIZE];
    if (!ShmNameOf(pszName, szShmName)) {
        PlatSetLastError(PLAT_ERROR_FILENAME_EXCED_RANGE);
        return PLAT_NULL_HANDLE;
    }
    CPlatNamedMutex* pMutex = nullptr;
    bool bExisted = true;
    {
        std::lock_guard<std::mutex> lock(g_OpenMutexLock);
        pMutex = FindOpenLocked(pszName);
        if (pMutex == nullptr) {
            pMutex = NewNamedMutexLocked(bInitialOwner != 0, pszName, szShmName, &bExisted);
            if (pMutex == nullptr) {
                return PLAT_NULL_HANDLE;
            }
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
