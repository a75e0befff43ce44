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

constexpr std::uint32_t GHOST_DEFAULT_RATE = 8000;
constexpr std::uint32_t GHOST_DEFAULT_MODE = 3;
constexpr std::uint32_t GHOST_DEFAULT_BITS = 8;
constexpr std::uint8_t GHOST_LEVEL_HIGH = 206;
constexpr std::uint8_t GHOST_LEVEL_LOW = 50;
constexpr std::uint32_t GHOST_LEVEL_LENGTH = 1000;  // bytes per level of the square wave
constexpr std::int64_t NS_PER_FILETIME_TICK = 100;
constexpr std::int64_t FILETIME_TICKS_TO_1970 = 116444736000000000;  // 1601-01-01 to 1970-01-01

// The stamps' jitter: xorshift64*, good enough for a spread of delays and the same for every
// run from the same start.
class CJitter {
public:
    CJitter(std::uint64_t qwSeed, std::uint32_t dwMaxUs) : m_qwState(qwSeed | 1), m_qwMaxNs(dwMaxUs * 1000ull) {}
    std::int64_t NextNs()
    {
        if (m_qwMaxNs == 0) {
            return 0;
        }
        m_qwState ^= m_qwState >> 12;
        m_qwState ^= m_qwState << 25;
        m_qwState ^= m_qwState >> 27;
        return static_cast<std::int64_t>((m_qwState * 2685821657736338717ull >> 11) % (m_qwMaxNs + 1));
    }

private:
    std::uint64_t m_qwState;
    std::uint64_t m_qwMaxNs;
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
        CPlatLockGuard lock(m_Lock);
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

std::int64_t CGhostDriver::UtcOffsetNs()
{
    // UTC read between two monotonic reads and taken at their middle, the narrowest of a few
    // tries: a thread preempted between two reads would otherwise shift every stamp of the run.
    std::int64_t llOffsetNs = 0;
    std::uint64_t qwNarrowest = UINT64_MAX;
    for (int i = 0; i < OFFSET_TRIES; ++i) {
        const std::uint64_t qwBefore = PlatGetMonotonicMicroseconds();
        const std::int64_t llUtcNs =
            (static_cast<std::int64_t>(PlatGetSystemTimeAsFileTime()) - FILETIME_TICKS_TO_1970) * NS_PER_FILETIME_TICK;
        const std::uint64_t qwAfter = PlatGetMonotonicMicroseconds();
        if (qwAfter - qwBefore < qwNarrowest) {
            qwNarrowest = qwAfter - qwBefore;
            llOffsetNs = llUtcNs - static_cast<std::int64_t>(qwBefore + qwAfter) * 500;
        }
    }
    return llOffsetNs;
}

int CGhostDriver::OnRun()
{
    if (!CCapComponent::OnRun()) {
        return 0;
    }
    m_llRunOffsetNs.store(UtcOffsetNs());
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
        const std::uint64_t qwStart = m_qwRunStart.load();
        const std::int64_t llOffsetNs = m_llRunOffsetNs.load();
        CTickSchedule schedule(qwStart, m_dwPeriod.load(), m_nRatePpm.load());
        CJitter jitter(qwStart, m_dwJitterUs.load());
        bool bCapturing = true;
        bool bQuit = false;
        while (bCapturing) {
            const std::uint32_t dwWait =
                PlatWaitForMultipleObjects(3, ahWait, schedule.GetTimeout(PlatGetMonotonicMicroseconds()));
            if (dwWait == PLAT_WAIT_OBJECT_0 + 2) {
                PlatResetEvent(m_hWakeEvent);
            } else if (dwWait == PLAT_WAIT_TIMEOUT) {
                if (schedule.TakeDue(PlatGetMonotonicMicroseconds(), m_dwPeriod.load())) {
                    const std::int64_t llStampNs =
                        static_cast<std::int64_t>(schedule.TakenDueNs()) + llOffsetNs + jitter.NextNs();
                    TickAt(llStampNs / NS_PER_FILETIME_TICK + FILETIME_TICKS_TO_1970, schedule.TakenSkipped());
                }
            } else if (dwWait == PLAT_WAIT_OBJECT_0 + 1) {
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
        ahWait[1] = m_hStartEvent;
        if (bQuit) {
            return;
        }
    }
}

void CGhostDriver::Tick() { TickAt(0, 0); }

void CGhostDriver::TickAt(std::int64_t llStamp, std::uint64_t qwSkipped)
{
    const PLAT_HANDLE hNotify = m_hNotifyEvent.load();
    if (hNotify == PLAT_NULL_HANDLE) {
        return;
    }
    {
        CPlatLockGuard lock(m_Lock);
        Generate(llStamp, qwSkipped);
    }
    PlatSetEvent(hNotify);
}

void CGhostDriver::Generate(std::int64_t llStamp, std::uint64_t qwSkipped)
{
    // Two periods of a square wave, levels 1000 bytes long. A byte is written only where it
    // differs: every generation gives the same bytes, and readers of records already handed
    // out keep reading the buffer without a lock.
    for (std::uint32_t i = 0; i < GHOST_PATTERN_BYTES; ++i) {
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
            if (qwSkipped != 0) {
                m_qwSequence[b][c] += qwSkipped;
                if (m_pSource != nullptr) {
                    m_pSource->SkipRecords(b, c, qwSkipped);
                }
            }
            DRIVER_AUDIO_DATA record;
            std::memset(&record, 0, sizeof(record));
            record.dwBoard = b;
            record.dwChannel = c;
            record.dwState = GHOST_STATE_AUDIO;
            record.dwBytes = GHOST_PATTERN_BYTES;
            record.pBuffer = m_abPattern;
            if (m_pSource != nullptr) {
                m_pSource->FillRecord(&record);
            }
            if (m_bSequenceStamps.load(std::memory_order_relaxed)) {
                record.llTimeStamp = static_cast<std::int64_t>(m_qwSequence[b][c]++);
            } else if (llStamp != 0 && m_bScheduleStamps.load(std::memory_order_relaxed)) {
                record.llTimeStamp = llStamp;
            } else {
                record.llTimeStamp = static_cast<std::int64_t>(PlatGetSystemTimeAsFileTime());
            }
            ++m_qwGenerated;
            if (!m_Ring.Push(record)) {
                ++m_qwDropped;  // a full ring drops the record, counted
            }
        }
    }
}

// ---- Requests and owner's settings ----------------------------------------------------------

void CGhostDriver::SetSequenceStamps(bool bOn) { m_bSequenceStamps.store(bOn, std::memory_order_relaxed); }

void CGhostDriver::SetClock(std::int32_t nRatePpm, std::uint32_t dwJitterUs)
{
    m_nRatePpm.store(nRatePpm);
    m_dwJitterUs.store(dwJitterUs);
}

std::uint64_t CGhostDriver::GetGeneratedCount() const
{
    CPlatLockGuard lock(m_Lock);
    return m_qwGenerated;
}

std::uint64_t CGhostDriver::GetDroppedCount() const
{
    CPlatLockGuard lock(m_Lock);
    return m_qwDropped;
}

void CGhostDriver::GetData(DRIVER_AUDIO_DATA* pRecord)
{
    CPlatLockGuard lock(m_Lock);
    if (m_Ring.Pop(pRecord)) {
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
    CPlatLockGuard lock(m_Lock);
    m_dwEnable[dwBoard][dwChannel] = dwEnable;
    return 1;
}

std::uint32_t CGhostDriver::GetCaptureEnable(std::uint32_t dwBoard, std::uint32_t dwChannel) const
{
    if (dwBoard >= AUD_BOARDS_MAX || dwChannel >= AUD_CHANNELS_PER_BOARD) {
        return 0;
    }
    CPlatLockGuard lock(m_Lock);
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
