// The simulated driver: a lifecycle component whose worker produces driver records from a
// fixed test pattern, the way the boards' kernel driver does, without a card.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "driver/ghost_audio_source.h"
#include "driver/record_ring.h"
#include "lifecycle/cap_component.h"
#include "platform/critical_section.h"
#include "platform/handles.h"

// While running, its worker ticks once per period, queues one record per enabled board
// channel (each pointing at the one pattern buffer, or holding what the owner's audio source
// gives it) and signals the owner's notification event; the owner takes the records with
// GetData. Ticks fall on the deadlines of a CTickSchedule from the run's start, so the rate
// never drifts: a late tick is followed by an early one, and ticks missed during a stall are
// made up back to back (at most CTickSchedule::TICKS_DUE_MAX at once; the audio source moves
// past the ones skipped). A record's llTimeStamp is the UTC system time as it is generated, read
// afresh for each record; with schedule stamps (the virtual card's) it is instead the capture
// time of the end of its block: its tick's deadline on that schedule, in UTC with the system
// time's offset taken at the run's start, not the moment the worker happened to run, so that
// ticks made up after a stall carry their own times; plus the stamp jitter when one is set. The ring keeps its
// records across stop, end-up and set-up. Every set-up clears the enable flags, the
// notification event and the period, so the owner sets them after set-up. Transitions come
// from one thread at a time; GetData, Tick and the owner's setters may be called from any
// thread.
class CGhostDriver : public CCapComponent {
public:
    static constexpr std::uint32_t GHOST_PATTERN_BYTES = 4000;
    static constexpr std::uint32_t GHOST_DEFAULT_PERIOD = 500;  // ms: 4000 bytes at 8000 per second
    static constexpr std::uint32_t GHOST_STATE_AUDIO = 1;
    static constexpr std::uint32_t GHOST_STATE_EMPTY = 3;

    // pSource (not owned, may be null for the test pattern) fills every record's bytes for
    // the object's lifetime.
    explicit CGhostDriver(CGhostAudioSource* pSource = nullptr);
    // Ends the component up when its owner did not: the worker refers to this object.
    ~CGhostDriver() override;

    // Answers like the driver's get-data request: the oldest record with dwMore 1 when more
    // wait, else 0; on an empty ring only dwState changes, to 3.
    void GetData(DRIVER_AUDIO_DATA* pRecord);

    // The driver call's shape; accepts every request, returns nothing (0 bytes), succeeds.
    int Control(std::uint32_t dwIoControlCode, const void* pIn, std::uint32_t dwInSize, void* pOut,
                std::uint32_t dwOutSize, std::uint32_t* pdwReturned);

    // One period's work at once, stamped with the time of the call: when a notification event
    // is set, generate, then signal it. The worker's schedule is not moved by it.
    void Tick();

    // Owner's settings, cleared by every set-up and end-up.
    void SetNotifyEvent(PLAT_HANDLE hEvent);  // not owned; null stops generating
    PLAT_HANDLE GetNotifyEvent() const;
    int SetCaptureEnable(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwEnable);  // 0: out of range
    std::uint32_t GetCaptureEnable(std::uint32_t dwBoard, std::uint32_t dwChannel) const;          // 0 out of range
    int SetPeriod(std::uint32_t dwMilliseconds);  // 0 refused (the worker would never wait)
    std::uint32_t GetPeriod() const;

    // Test mode: each record's llTimeStamp is its channel's sequence number (0, 1, ... over
    // the object's lifetime, counting dropped records too) instead of the time, so that a
    // reader can prove that nothing was lost, doubled or reordered.
    void SetSequenceStamps(bool bOn);
    // Schedule stamps (see above) instead of the system time at generation.
    void SetScheduleStamps(bool bOn) { m_bScheduleStamps.store(bOn, std::memory_order_relaxed); }
    // The card's clock against the monotonic clock, for the runs that follow: nRatePpm parts
    // per million fast (below 0: slow; within +-100000), and a random delay of 0 to
    // dwJitterUs microseconds added to each tick's stamp (one draw per tick, shared by its
    // records), as a driver's interrupt latency would: late, never early.
    void SetClock(std::int32_t nRatePpm, std::uint32_t dwJitterUs);
    // The last run's start on the monotonic clock (PlatGetMonotonicMicroseconds); 0 before
    // the first run.
    std::uint64_t GetRunStart() const { return m_qwRunStart.load(); }
    // Records generated, and of those the ones a full ring dropped, since construction.
    std::uint64_t GetGeneratedCount() const;
    std::uint64_t GetDroppedCount() const;

protected:
    int OnSetup() override;
    int OnEndup() override;
    int OnRun() override;
    int OnStop() override;
    void ResetDefaults() override;
    void ClearSetup() override;

private:
    struct GHOST_FORMAT {
        std::uint32_t dwSamplesPerSec;
        std::uint32_t dwMode;  // 3 after clear; no meaning of its own here
        std::uint32_t dwBitsPerSample;
    };

    // Tries of UtcOffsetNs: reads made in a row, of which one is rarely preempted.
    static constexpr int OFFSET_TRIES = 4;
    // UTC minus the monotonic clock now, in nanoseconds (the run's stamps add it).
    static std::int64_t UtcOffsetNs();
    static std::uint32_t ThreadProc(void* pArgument);
    void WorkerLoop();
    // Generates one tick's records, stamped llStamp when schedule stamps are on (0: the time
    // of the call), after moving past qwSkipped ticks.
    void TickAt(std::int64_t llStamp, std::uint64_t qwSkipped);
    void Generate(std::int64_t llStamp, std::uint64_t qwSkipped);  // under m_Lock

    // The worker's handshake events (manual-reset) and the worker. Written only while no
    // worker exists (set-up before it starts, end-up after it ended); read by the worker.
    PLAT_HANDLE m_hWakeEvent;
    PLAT_HANDLE m_hStartEvent;
    PLAT_HANDLE m_hStopEvent;
    PLAT_HANDLE m_hQuitEvent;
    PLAT_HANDLE m_hAckEvent;
    PLAT_HANDLE m_hThread;
    // Set by the owner at any time, read by the worker at each period.
    std::atomic<PLAT_HANDLE> m_hNotifyEvent;
    std::atomic<std::uint32_t> m_dwPeriod;
    // The run's start on the monotonic clock, from which the worker's ticks are scheduled;
    // stored by the run hook before the start event is set.
    std::atomic<std::uint64_t> m_qwRunStart{0};
    // The system time's offset from the monotonic clock at the run's start (UTC nanoseconds
    // since 1970 minus monotonic nanoseconds); stored with the run's start.
    std::atomic<std::int64_t> m_llRunOffsetNs{0};
    std::atomic<std::int32_t> m_nRatePpm{0};
    std::atomic<std::uint32_t> m_dwJitterUs{0};
    CGhostAudioSource* const m_pSource;  // fixed; called under m_Lock

    CRecordRing m_Ring;  // guarded by m_Lock
    mutable CPlatCriticalSection m_Lock;
    std::uint32_t m_dwEnable[AUD_BOARDS_MAX][AUD_CHANNELS_PER_BOARD];  // guarded by m_Lock
    GHOST_FORMAT m_Format[AUD_BOARDS_MAX][AUD_CHANNELS_PER_BOARD];     // guarded by m_Lock; no reader
    std::uint8_t m_abPattern[GHOST_PATTERN_BYTES];                     // guarded by m_Lock
    std::atomic<bool> m_bSequenceStamps{false};
    std::atomic<bool> m_bScheduleStamps{false};
    std::uint64_t m_qwSequence[AUD_BOARDS_MAX][AUD_CHANNELS_PER_BOARD] = {};  // guarded by m_Lock
    std::uint64_t m_qwGenerated = 0;                                          // guarded by m_Lock
    std::uint64_t m_qwDropped = 0;                                            // guarded by m_Lock
};
