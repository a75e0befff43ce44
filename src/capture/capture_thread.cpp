// The capture thread: the worker's drain loop of the callback method, the collecting calls of
// the event method, and the pending event that carries a driver's "more records" between them.
#include "capture/capture_thread.h"

#include <cstring>

#include "platform/events.h"

namespace {

// Indexes of the collector's wait; the lowest signalled index is reported, so a stop wins
// over data.
constexpr std::uint32_t COLLECT_STOP = 0;
constexpr std::uint32_t COLLECT_DATA = 1;
constexpr std::uint32_t COLLECT_PENDING = 2;

class CCollectGuard {
public:
    explicit CCollectGuard(CPlatCriticalSection& lock) : m_pLock(&lock) { m_pLock->Enter(); }
    ~CCollectGuard() { m_pLock->Leave(); }
    CCollectGuard(const CCollectGuard&) = delete;
    CCollectGuard& operator=(const CCollectGuard&) = delete;

private:
    CPlatCriticalSection* m_pLock;
};

void ZeroInfo(AUDIO_CAPTURE_INFO* pOut) { std::memset(pOut, 0, sizeof(*pOut)); }

}  // namespace

CEThreadCaptureAud::CEThreadCaptureAud()
{
    SetName("CEThreadCaptureAud");
    CEThread::ResetDefaults();
    CEThreadCaptureAud::ClearSetup();
}

CEThreadCaptureAud::~CEThreadCaptureAud()
{
    // The worker calls OnThreadData on this object: it must have ended before this part of
    // the object goes. Owners end up first; then nothing is left and this does nothing.
    if (m_hPendingEvent.load(std::memory_order_acquire) != PLAT_NULL_HANDLE || m_hThread != PLAT_NULL_HANDLE ||
        GetDataEvent() != PLAT_NULL_HANDLE) {
        CEThreadCaptureAud::OnEndup();
    }
}

// ---- Event method ---------------------------------------------------------------------------

int CEThreadCaptureAud::WaitForData(AUDIO_CAPTURE_INFO* pOut, std::uint32_t dwTimeout)
{
    if (pOut == nullptr) {
        return 0;
    }
    const PLAT_HANDLE hPending = m_hPendingEvent.load(std::memory_order_acquire);
    // In the callback method the worker owns the records, the data event and the stop event:
    // a collector would steal from its drain and run the capture callback on a second thread.
    if (hPending != PLAT_NULL_HANDLE && GetCaptureMethod() == CAPTURE_METHOD_EVENT) {
        const PLAT_HANDLE ahWait[3] = {GetStopEvent(), GetDataEvent(), hPending};
        std::uint32_t dwEmptyFetches = 0;
        for (;;) {
            const std::uint32_t dwResult = PlatWaitForMultipleObjects(3, ahWait, dwTimeout);
            if (dwResult != PLAT_WAIT_OBJECT_0 + COLLECT_DATA && dwResult != PLAT_WAIT_OBJECT_0 + COLLECT_PENDING) {
                if (dwResult == PLAT_WAIT_OBJECT_0 + COLLECT_STOP) {
                    // The worker does not consume a stop in the event method, so this does.
                    // Under the lock: a run in the callback method (which takes it) cannot
                    // slip in between the method test and the reset and lose its stop.
                    CCollectGuard guard(m_CollectLock);
                    if (GetCaptureMethod() == CAPTURE_METHOD_EVENT) {
                        PlatResetEvent(ahWait[COLLECT_STOP]);
                    }
                }
                break;  // stop, time-out or a failed wait
            }
            CCollectGuard guard(m_CollectLock);
            if (GetCaptureMethod() != CAPTURE_METHOD_EVENT) {
                // Switched to the callback method while waiting: give the driver's signal
                // back to the worker.
                if (dwResult == PLAT_WAIT_OBJECT_0 + COLLECT_DATA) {
                    PlatSetEvent(ahWait[COLLECT_DATA]);
                }
                break;
            }
            if (CollectOne(pOut, hPending) != FETCH_STATUS_EMPTY) {
                return 1;
            }
            if (++dwEmptyFetches == MAX_EMPTY_FETCHES) {
                break;
            }
        }
    }
    ZeroInfo(pOut);
    return 0;
}

int CEThreadCaptureAud::FetchEventData(AUDIO_CAPTURE_INFO* pOut)
{
    if (pOut == nullptr) {
        return 0;
    }
    // Tested before the lock too, so that a collector in the callback method never waits for a
    // capture callback that the worker is running under the lock.
    if (GetCaptureMethod() == CAPTURE_METHOD_EVENT) {
        CCollectGuard guard(m_CollectLock);
        if (GetCaptureMethod() == CAPTURE_METHOD_EVENT &&
            (CollectOne(pOut, PLAT_NULL_HANDLE) != FETCH_STATUS_EMPTY ||
             CollectOne(pOut, PLAT_NULL_HANDLE) != FETCH_STATUS_EMPTY)) {
            return 1;
        }
    }
    ZeroInfo(pOut);
    return 0;
}

std::uint32_t CEThreadCaptureAud::CollectOne(AUDIO_CAPTURE_INFO* pOut, PLAT_HANDLE hPendingToArm)
{
    const std::uint32_t dwStatus = m_Fetch.FetchRecord(GetDevice());
    m_Delivery.Deliver(m_Fetch.GetResult(), CAPTURE_METHOD_EVENT);
    if (dwStatus == FETCH_STATUS_EMPTY) {
        return dwStatus;
    }
    const AUDIO_CAPTURE_INFO& kept = m_Delivery.GetKeptInfo();
    std::memcpy(pOut, &kept, sizeof(kept));
    // Auto-reset: the next record goes to exactly one waiter, which arms it again if the
    // driver holds still more.
    if (hPendingToArm != PLAT_NULL_HANDLE && kept.dwMore != 0) {
        PlatSetEvent(hPendingToArm);
    }
    return dwStatus;
}

// ---- Callback method ------------------------------------------------------------------------

// On the worker. One signal may stand for several records: follow dwMore, but notice a stop
// between two records so that a stop waits for at most the record being delivered.
void CEThreadCaptureAud::OnThreadData()
{
    const PLAT_HANDLE hStopEvent = GetStopEvent();
    for (;;) {
        std::uint32_t dwMore = 0;
        {
            CCollectGuard guard(m_CollectLock);
            m_Fetch.FetchRecord(GetDevice());
            m_Delivery.Deliver(m_Fetch.GetResult(), GetCaptureMethod());
            dwMore = m_Fetch.GetResult().Record.dwMore;
        }
        if (dwMore == 0 || PlatWaitForSingleObject(hStopEvent, 0) != PLAT_WAIT_TIMEOUT) {
            return;
        }
    }
}

// ---- Lifecycle hooks ------------------------------------------------------------------------

int CEThreadCaptureAud::OnSetup()
{
    if (!CEThread::OnSetup()) {
        return 0;
    }
    const PLAT_HANDLE hPending = PlatCreateEvent(0, 0, nullptr);
    if (hPending == PLAT_NULL_HANDLE) {
        ReportCreationFailure();
        return 0;  // the framework runs the end-up hook
    }
    m_hPendingEvent.store(hPending, std::memory_order_release);
    return 1;
}

int CEThreadCaptureAud::OnEndup()
{
    const PLAT_HANDLE hPending = m_hPendingEvent.exchange(PLAT_NULL_HANDLE, std::memory_order_acq_rel);
    if (hPending != PLAT_NULL_HANDLE) {
        // A collector blocked on events that are about to close would never wake: the stop
        // event ends its wait (the worker is idle and does not watch it).
        PlatSetEvent(GetStopEvent());
        PlatCloseHandle(hPending);
    }
    return CEThread::OnEndup();
}

// The callback and user value registered now count for the whole run.
int CEThreadCaptureAud::OnRun()
{
    {
        CCollectGuard guard(m_CollectLock);
        m_Delivery.SetCapture(GetCaptureCallback(), GetUserData());
    }
    return CEThread::OnRun();
}

// Exactly the base's clear: the pending event is closed by end-up and made by set-up after
// this has run, so there is nothing of its own to forget.
void CEThreadCaptureAud::ClearSetup() { CEThread::ClearSetup(); }
