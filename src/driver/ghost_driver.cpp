// The simulated driver: its worker's handshake and schedule, the pattern generator and the
// get-data answer.
#include "driver/ghost_driver.h"

#include <cstring>

#include "driver/tick_schedule.h"
#include "platform/events.h"
#include "platform/monotonic_clock.h"
#include "platform/system_time.h"
#include "platform/threads.h"

namespace {

// Turns elapsed time into queued records with one worker thread. Set-up creates the events and the
// worker, which idles until a run sets the start event; from then on each due tick queues records
// for the enabled channels and signals the owner, who drains them with GetData. A stop waits for
// the worker's acknowledgement, and end-up sets the quit event and joins the thread before any
// event is closed. One lock guards the ring, enable flags, pattern and counters, while the
// notification event and the period are atomics that can change during a run.
constexpr std::uint32_t GHOST_DEFAULT_RATE = 8000;
constexpr std::uint32_t GHOST_DEFAULT_MODE = 3;
constexpr std::uint32_t GHOST_DEFAULT_BITS = 8;
// The two levels lie 78 above and 78 below 128, so the wave is symmetric about that value.
constexpr std::uint8_t GHOST_LEVEL_HIGH = 206;
constexpr std::uint8_t GHOST_LEVEL_LOW = 50;
constexpr std::uint32_t GHOST_LEVEL_LENGTH = 1000;  // bytes per level of the square wave

class CGhostLock {
public:
    explicit CGhostLock(CPlatCriticalSection& lock) : m_Lock(lock) { m_Lock.Enter(); }
    ~CGhostLock() { m_Lock.Leave(); }
    CGhostLock(const CGhostLock&) = delete;
    CGhostLock& operator=(const CGhostLock&) = delete;

private:
    CPlatCriticalSection& m_Lock;
};

// Nulling the handle makes a second call harmless, which lets OnEndup run on a set-up that stopped
// halfway.
void CloseAndClear(PLAT_HANDLE& hObject)
{
    if (hObject != PLAT_NULL_HANDLE) {
        PlatCloseHandle(hObject);
        hObject = PLAT_NULL_HANDLE;
    }
}

}  // namespace

CGhostDriver::CGhostDriver(CGhostAudioSource* pSource)
    : CCapComponent("?"),
      m_hWakeEvent(PLAT_NULL_HANDLE),
      m_hStartEvent(PLAT_NULL_HANDLE),
      m_hStopEvent(PLAT_NULL_HANDLE),
      m_hQuitEvent(PLAT_NULL_HANDLE),
      m_hAckEvent(PLAT_NULL_HANDLE),
      m_hThread(PLAT_NULL_HANDLE),
      m_hNotifyEvent(PLAT_NULL_HANDLE),
      m_dwPeriod(GHOST_DEFAULT_PERIOD),
      m_pSource(pSource),
      m_dwEnable{},
      m_Format{},
      m_abPattern{}
{
    SetName("GhostDriver");
    CGhostDriver::ResetDefaults();
    ClearSetup();
}

CGhostDriver::~CGhostDriver()
{
    // A worker still running would outlive the object it works on.
    if (GetState() != CAP_STATE_NONE) {
        // Done here because in the base destructor virtual calls no longer reach this class's
        // OnEndup.
        Endup();
    }
}

// ---- Lifecycle ----------------------------------------------------------------------------

void CGhostDriver::ResetDefaults() { ClearSetup(); }

// Overwrites the handles without closing them, so OnEndup must have closed them first. Sequence
// numbers, counters and the stamp mode survive as well as the ring.
void CGhostDriver::ClearSetup()
{
    m_hWakeEvent = PLAT_NULL_HANDLE;
    m_hStartEvent = PLAT_NULL_HANDLE;
    m_hStopEvent = PLAT_NULL_HANDLE;
    m_hQuitEvent = PLAT_NULL_HANDLE;
    m_hAckEvent = PLAT_NULL_HANDLE;
    m_hThread = PLAT_NULL_HANDLE;
    m_hNotifyEvent.store(PLAT_NULL_HANDLE);
    m_dwPeriod.store(GHOST_DEFAULT_PERIOD);
    {
        CGhostLock lock(m_Lock);
        for (std::uint32_t b = 0; b < AUD_BOARDS_MAX; ++b) {
            for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
                m_dwEnable[b][c] = 0;
                m_Format[b][c] = GHOST_FORMAT{GHOST_DEFAULT_RATE, GHOST_DEFAULT_MODE, GHOST_DEFAULT_BITS};
            }
        }
    }
    // The ring is deliberately kept: records of an earlier run stay queued.
    CCapComponent::ClearSetup();
}

// Either gives a complete set of events plus a worker, or undoes the part that was made and
// returns 0. The thread comes last because it copies the event handles as soon as it starts.
int CGhostDriver::OnSetup()
{
    if (!CCapComponent::OnSetup()) {
        return 0;
    }
    PLAT_HANDLE* const aphEvents[] = {&m_hWakeEvent, &m_hStartEvent, &m_hStopEvent, &m_hQuitEvent, &m_hAckEvent};
    for (PLAT_HANDLE* phEvent : aphEvents) {
        *phEvent = PlatCreateEvent(1, 0, nullptr);
        if (*phEvent == PLAT_NULL_HANDLE) {
            OnEndup();
            return 0;
        }
    }
    m_hThread = PlatCreateThread(&CGhostDriver::ThreadProc, this);
    if (m_hThread == PLAT_NULL_HANDLE) {
        OnEndup();
        return 0;
    }
    return 1;
}

// The join must precede the closing, since the worker may still be waiting on these events. Quit
// is in both of the worker's waits, so this works whether it is idle or capturing.
int CGhostDriver::OnEndup()
{
    if (m_hQuitEvent != PLAT_NULL_HANDLE && m_hThread != PLAT_NULL_HANDLE) {
        PlatSetEvent(m_hQuitEvent);
        PlatJoinThread(m_hThread, nullptr);
        CloseAndClear(m_hThread);
    }
    CloseAndClear(m_hWakeEvent);
    CloseAndClear(m_hStartEvent);
    CloseAndClear(m_hStopEvent);
    CloseAndClear(m_hQuitEvent);
    CloseAndClear(m_hAckEvent);
    return CCapComponent::OnEndup();
}

int CGhostDriver::OnRun()
{
    if (!CCapComponent::OnRun()) {
        return 0;
    }
    // Stored before the start event is set, because the worker builds its schedule from this value
    // once it wakes.
    m_qwRunStart.store(PlatGetMonotonicMicroseconds());
    PlatSetEvent(m_hStartEvent);
    return 1;
}

// When the acknowledgement arrives, any tick in progress has finished and the worker makes no more
// until the next run. A stop that follows a run at once is not lost: the stop event stays set
// until the worker has taken the start and reaches its capturing wait.
int CGhostDriver::OnStop()
{
    if (m_hStopEvent != PLAT_NULL_HANDLE && m_hAckEvent != PLAT_NULL_HANDLE) {
        PlatSetEvent(m_hStopEvent);
        // The thread handle beside the acknowledgement: a worker that ended (a failed wait)
        // never acknowledges, and the stop must not wait for it forever.
        const PLAT_HANDLE ahWait[2] = {m_hAckEvent, m_hThread};
        PlatWaitForMultipleObjects(m_hThread != PLAT_NULL_HANDLE ? 2 : 1, ahWait, PLAT_INFINITE);
        // Manual-reset, so it is cleared here; left set, it would let the next stop return before
        // the worker had answered.
        PlatResetEvent(m_hAckEvent);
    }
    return CCapComponent::OnStop();
}

// ---- Worker -------------------------------------------------------------------------------

std::uint32_t CGhostDriver::ThreadProc(void* pArgument)
{
    static_cast<CGhostDriver*>(pArgument)->WorkerLoop();
    return 0;
}

// Two nested states share one handle array: slot 1 holds the start event while idle and the stop
// event while capturing.
void CGhostDriver::WorkerLoop()
{
    // Lowest index first: quit before start or stop, stop before wake.
    PLAT_HANDLE ahWait[3] = {m_hQuitEvent, m_hStartEvent, m_hWakeEvent};
    for (;;) {
        const std::uint32_t dwIdle = PlatWaitForMultipleObjects(2, ahWait, PLAT_INFINITE);
        if (dwIdle == PLAT_WAIT_OBJECT_0) {
            PlatResetEvent(m_hQuitEvent);
            return;
        }
        if (dwIdle != PLAT_WAIT_OBJECT_0 + 1) {
            return;
        }
        PlatResetEvent(m_hStartEvent);
        ahWait[1] = m_hStopEvent;

        // Each wait ends at the next tick's deadline; one tick per wait, so that a stop or a
        // quit is seen between the ticks of a burst that makes up for a stall.
        CTickSchedule schedule(m_qwRunStart.load(), m_dwPeriod.load());
        // The schedule is built anew for each run, so time spent stopped does not count as missed
        // ticks.
        bool bCapturing = true;
        bool bQuit = false;
        while (bCapturing) {
            const std::uint32_t dwWait =
                PlatWaitForMultipleObjects(3, ahWait, schedule.GetTimeout(PlatGetMonotonicMicroseconds()));
            if (dwWait == PLAT_WAIT_OBJECT_0 + 2) {
                // A wake only cuts the wait short; the next pass computes the time-out again from
                // the unchanged deadline.
                PlatResetEvent(m_hWakeEvent);
            } else if (dwWait == PLAT_WAIT_TIMEOUT) {
                // The clock is read again because a wait may end slightly early; TakeDue then
                // refuses and the loop waits for the rest.
                if (schedule.TakeDue(PlatGetMonotonicMicroseconds(), m_dwPeriod.load())) {
                    Tick();
                }
            } else if (dwWait == PLAT_WAIT_OBJECT_0 + 1) {
                // Reset before acknowledging: the other way round, the owner could run and stop
                // again in between, and this reset would wipe out the new stop request.
                PlatResetEvent(m_hStopEvent);
                PlatSetEvent(m_hAckEvent);
                bCapturing = false;
            } else if (dwWait == PLAT_WAIT_OBJECT_0) {
                PlatResetEvent(m_hQuitEvent);
                PlatResetEvent(m_hStartEvent);
                bCapturing = false;
                bQuit = true;
            } else {
                bCapturing = false;  // a failed wait: back to idle, unacknowledged
            }
        }
        // Back to idle, where slot 1 must again be the start event or the next run would go
        // unnoticed.
        ahWait[1] = m_hStartEvent;
        if (bQuit) {
            return;
        }
    }
}

// The handle is loaded once, so the one tested is the one signalled even if the owner changes it
// meanwhile. Without one, no record is made and no sequence number is used up.
void CGhostDriver::Tick()
{
    const PLAT_HANDLE hNotify = m_hNotifyEvent.load();
    if (hNotify == PLAT_NULL_HANDLE) {
        return;
    }
    {
        CGhostLock lock(m_Lock);
        Generate();
    }
    // Signalled after the lock is released, so a woken owner can enter GetData without waiting for
    // this thread. It is set even if no channel was enabled or the ring was full, so a signal does
    // not promise a record.
    PlatSetEvent(hNotify);
}

void CGhostDriver::Generate()
{
    // Two periods of a square wave, levels 1000 bytes long. A byte is written only where it
    // differs: every generation gives the same bytes, and readers of records already handed
    // out keep reading the buffer without a lock.
    for (std::uint32_t i = 0; i < GHOST_PATTERN_BYTES; ++i) {
        // Byte 999 gives 0, even, so 206; byte 1000 gives 1, odd, so 50; byte 2500 gives 2, so 206
        // again.
        const std::uint8_t byLevel = (i / GHOST_LEVEL_LENGTH) % 2 == 0 ? GHOST_LEVEL_HIGH : GHOST_LEVEL_LOW;
        if (m_abPattern[i] != byLevel) {
            m_abPattern[i] = byLevel;
        }
    }
    for (std::uint32_t b = 0; b < AUD_BOARDS_MAX; ++b) {
        for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
            if (m_dwEnable[b][c] == 0) {
                continue;
            }
            DRIVER_AUDIO_DATA record;
            std::memset(&record, 0, sizeof(record));
            record.dwBoard = b;
            record.dwChannel = c;
            record.dwState = GHOST_STATE_AUDIO;
            record.dwBytes = GHOST_PATTERN_BYTES;
            // The record carries a pointer, not the bytes, so queued and delivered pattern records
            // are valid only as long as this object.
            record.pBuffer = m_abPattern;
            if (m_pSource != nullptr) {
                m_pSource->FillRecord(&record);
            }
            // Set after FillRecord, so a source cannot replace the stamp. The sequence number
            // advances before the push: if number 5 is dropped, the channel's next record carries
            // 6 and the reader sees the gap.
            record.llTimeStamp = m_bSequenceStamps.load(std::memory_order_relaxed)
                                     ? static_cast<std::int64_t>(m_qwSequence[b][c]++)
                                     : static_cast<std::int64_t>(PlatGetSystemTimeAsFileTime());
            ++m_qwGenerated;
            if (!m_Ring.Push(record)) {
                ++m_qwDropped;  // a full ring drops the record, counted
            }
        }
    }
}

// ---- Requests and owner's settings ----------------------------------------------------------

void CGhostDriver::SetSequenceStamps(bool bOn) { m_bSequenceStamps.store(bOn, std::memory_order_relaxed); }

// This count and the dropped count are read under separate locks, so a tick may fall between the
// two calls.
std::uint64_t CGhostDriver::GetGeneratedCount() const
{
    CGhostLock lock(m_Lock);
    return m_qwGenerated;
}

std::uint64_t CGhostDriver::GetDroppedCount() const
{
    CGhostLock lock(m_Lock);
    return m_qwDropped;
}

void CGhostDriver::GetData(DRIVER_AUDIO_DATA* pRecord)
{
    CGhostLock lock(m_Lock);
    if (m_Ring.Pop(pRecord)) {
        // Decided under the same lock as the pop, so it matches the ring at that moment. On an
        // empty ring dwMore keeps the caller's old value; dwState must be checked first.
        pRecord->dwMore = m_Ring.IsEmpty() ? 0 : 1;
    } else {
        pRecord->dwState = GHOST_STATE_EMPTY;
    }
}

int CGhostDriver::Control(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                          std::uint32_t* pdwReturned)
{
    if (pdwReturned != nullptr) {
        *pdwReturned = 0;
    }
    return 1;
}

void CGhostDriver::SetNotifyEvent(PLAT_HANDLE hEvent) { m_hNotifyEvent.store(hEvent); }

PLAT_HANDLE CGhostDriver::GetNotifyEvent() const { return m_hNotifyEvent.load(); }

int CGhostDriver::SetCaptureEnable(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwEnable)
{
    if (dwBoard >= AUD_BOARDS_MAX || dwChannel >= AUD_CHANNELS_PER_BOARD) {
        return 0;
    }
    CGhostLock lock(m_Lock);
    // Stored as given, any non-zero value enabling the channel from the next generation on;
    // records already queued stay.
    m_dwEnable[dwBoard][dwChannel] = dwEnable;
    return 1;
}

std::uint32_t CGhostDriver::GetCaptureEnable(std::uint32_t dwBoard, std::uint32_t dwChannel) const
{
    if (dwBoard >= AUD_BOARDS_MAX || dwChannel >= AUD_CHANNELS_PER_BOARD) {
        return 0;
    }
    CGhostLock lock(m_Lock);
    return m_dwEnable[dwBoard][dwChannel];
}

// A change during a run leaves the pending deadline alone and spaces the later ones: going from
// 500 to 100, the next tick still comes at its old time, then they follow 100 ms apart. Zero would
// also make TakeDue divide by zero.
int CGhostDriver::SetPeriod(std::uint32_t dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        return 0;
    }
    m_dwPeriod.store(dwMilliseconds);
    return 1;
}

std::uint32_t CGhostDriver::GetPeriod() const { return m_dwPeriod.load(); }
