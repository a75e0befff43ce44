// The ring of periods between the stream's producer (the capture callback, or the collector
// of the event method) and its reader: one producer and one reader at a time, handing over
// through atomics only, with the pollable level that tells a reader in poll(2) whether a read
// would find something.
//
// Positions count the periods the producer has reserved since the open; position p lives in
// slot p % periods. The producer reserves the next position (or, when every slot is reserved
// or still unread, drops the period), writes its slot and publishes positions in order; the
// reader copies frames out of published slots and so frees them. Each position carries the
// count of periods dropped before it, so the reader meets every drop at its place in the
// stream and reports it there, once.
//
// A slot holds whole frames, or, once split into rows, each channel's samples in a row of their
// own, which the reader interleaves into frames as it copies them out: a producer that gets a
// channel at a time then copies it in whole, not a sample a frame apart, and the interleaving
// runs through the frames a few KiB at a time, within the first-level cache. A reader that
// wants the channels apart takes each row with one copy.
//
// The producer's side may move from one thread to another (the capture worker, then the thread
// that stops the stream) when the first has finished before the second begins; likewise the
// reader's. The "any thread" calls read atomics only and give a snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/poll_event.h"

inline constexpr int RING_OPEN_OK = 1;
inline constexpr int RING_NO_MEMORY = 0;
inline constexpr int RING_NO_DESCRIPTOR = -1;

// Where a read puts its frames: interleaved at pFrames, or, when ppRows is not null, each row's
// samples packed in a buffer of its own (row r in ppRows[r]; a ring not split has one row, its
// frames). The buffers hold dwAt frames already; the read goes on after them.
struct RING_OUTPUT {
    void* pFrames = nullptr;
    void* const* ppRows = nullptr;
    std::uint32_t dwAt = 0;
};

class CStreamRing {
public:
    CStreamRing() = default;
    CStreamRing(const CStreamRing&) = delete;
    CStreamRing& operator=(const CStreamRing&) = delete;

    // Allocates dwPeriods slots of dwPeriodFrames frames of dwFrameBytes bytes and the
    // descriptor: RING_OPEN_OK, RING_NO_MEMORY or RING_NO_DESCRIPTOR. Once, before anything else.
    int Open(std::uint32_t dwPeriods, std::uint32_t dwPeriodFrames, std::uint32_t dwFrameBytes);
    // Splits every slot into rows of dwPeriodFrames samples of dwSampleBytes (1 or 2) each, one
    // per channel of the frame: row r holds sample r of every frame. Before the first period.
    void SplitRows(std::uint32_t dwSampleBytes);

    // ---- Producer --------------------------------------------------------------------------
    // Reserves the next position for a period: true with *pqwPosition set, or false when every
    // slot is reserved or unread, and then the period is counted as dropped.
    bool Reserve(std::uint64_t* pqwPosition);
    // Drops qwPeriods periods at once: the part of a jump that no ring could hold.
    void Drop(std::uint64_t qwPeriods);
    // The bytes of a reserved position's slot: its frames, or its row dwRow once split.
    std::uint8_t* Slot(std::uint64_t qwPosition, std::uint32_t dwRow = 0) const;
    // Publishes the oldest reserved position that is not yet published.
    void Publish();
    // Nothing follows: once everything published has been read, the reader gets the end.
    void Finish();

    // ---- Reader -----------------------------------------------------------------------------
    // Copies up to dwFrames frames, oldest first, and returns how many. Stops before a drop that
    // has not been reported.
    std::uint32_t Read(const RING_OUTPUT& output, std::uint32_t dwFrames);
    std::uint32_t Read(void* pFrames, std::uint32_t dwFrames)
    {
        return Read(RING_OUTPUT{pFrames, nullptr, 0}, dwFrames);
    }
    // True when the next thing to read is a drop not yet reported. bFinished: IsFinished, read
    // before the frames were (then a drop after the last period counts too).
    bool IsOverrunNext(bool bFinished) const;
    // Marks the drop that IsOverrunNext found as reported; returns the periods it dropped.
    std::uint64_t TakeOverrun(bool bFinished);
    // The stream index of the next frame to read (frames since position 0, dropped periods
    // counted): for a drop not yet reported, of its first frame.
    std::uint64_t NextIndex() const { return m_qwReadFrame.load(std::memory_order_relaxed) + m_qwDropsReported * m_dwPeriodFrames; }
    // Forgets every published frame and every drop up to now.
    void Discard();
    bool IsFinished() const { return m_bFinished.load(std::memory_order_acquire); }
    // A blocking read waits for dwFrames more frames: until EndAwait, the producer raises the
    // level only once they are all published (at most a quarter of the ring, so that a reader
    // that wakes then still finds the producer room), a drop lies before a period it publishes,
    // or the ring finishes, instead of at every period. Before SyncLevel and Wait.
    void AwaitFrames(std::uint32_t dwFrames);
    // The level means again what it means for poll(2). Before the last SyncLevel of the read.
    void EndAwait() { m_qwAwaitEnd.store(0, std::memory_order_seq_cst); }
    // Lowers the level when neither a whole period (or what a blocking read awaits) waits nor
    // the ring is finished. The reader calls it after reading and before it waits.
    void SyncLevel();
    // Waits until the level is raised or the deadline passes: PLAT_POLL_SET, _TIMEOUT, _FAILED.
    int Wait(std::uint64_t qwDeadline) const { return m_Level.WaitUntil(qwDeadline); }

    // ---- Any thread ------------------------------------------------------------------------
    int Descriptor() const { return m_Level.Descriptor(); }
    std::uint32_t Available() const;
    std::uint64_t PublishedPeriods() const { return m_qwPublished.load(std::memory_order_acquire); }
    std::uint64_t DroppedPeriods() const { return m_qwDropped.load(std::memory_order_acquire); }
    std::uint64_t Overruns() const { return m_qwOverruns.load(std::memory_order_relaxed); }
    std::uint64_t FramesRead() const { return m_qwFramesRead.load(std::memory_order_relaxed); }
    // The stream index of the next frame to read (see NextIndex); false when nothing waits.
    bool NextFrame(std::uint64_t* pqwIndex) const;

private:
    struct SLOT_INFO {
        // The stream index of its period (position plus the periods dropped before it): written
        // by the producer before the slot is published; atomic because a status snapshot may
        // read it while the slot is being reused.
        std::atomic<std::uint64_t> qwPeriodIndex{0};
        // Periods dropped before this position: written at its reservation, read once published.
        std::uint64_t qwDropsBefore = 0;
    };

    SLOT_INFO& InfoOf(std::uint64_t qwPosition) const { return m_pSlots[qwPosition % m_dwPeriods]; }
    bool HasSomething() const;  // a whole period (or what is awaited) waits, or the ring is finished
    void RaiseLevel();          // the producer's side of the level
    // dwFrames frames from frame dwOffset of a published slot to frame dwAt of the output: row by
    // row to rows, interleaved to frames when the slot is split.
    void CopyOut(const RING_OUTPUT& output, std::uint32_t dwAt, std::uint64_t qwPosition, std::uint32_t dwOffset,
                 std::uint32_t dwFrames) const;

    std::unique_ptr<std::uint8_t[]> m_pbyData;
    std::unique_ptr<SLOT_INFO[]> m_pSlots;
    std::uint32_t m_dwPeriods = 0;
    std::uint32_t m_dwPeriodFrames = 0;
    std::uint32_t m_dwFrameBytes = 0;
    std::size_t m_nSlotBytes = 0;
    std::uint32_t m_dwRows = 1;         // 1, or the frame's channels once split
    std::uint32_t m_dwSampleBytes = 0;  // a row's samples; the whole frame while not split
    std::size_t m_nRowBytes = 0;
    std::uint32_t m_dwTileFrames = 1;   // frames interleaved at a time

    // The producer's alone.
    std::uint64_t m_qwReserved = 0;  // positions reserved
    bool m_bDropping = false;        // the last period asked for was dropped: one overrun
    std::uint64_t m_qwDropsPublished = 0;  // drops before the last position published
    // Written by the producer.
    std::atomic<std::uint64_t> m_qwPublished{0};
    std::atomic<std::uint64_t> m_qwDropped{0};
    std::atomic<std::uint64_t> m_qwOverruns{0};
    std::atomic<bool> m_bFinished{false};
    // Written by the reader.
    std::atomic<std::uint64_t> m_qwReadFrame{0};  // frames consumed (read or discarded) since position 0
    std::atomic<std::uint64_t> m_qwFramesRead{0};
    std::uint64_t m_qwDropsReported = 0;  // the reader's alone
    // The end (in frames since position 0) of what a waiting blocking read awaits; 0 while none
    // waits. The reader stores it before its last look at the ring, the producer loads it after
    // publishing: either the look sees the period or the producer sees the need (see SyncLevel).
    std::atomic<std::uint64_t> m_qwAwaitEnd{0};

    // The level: m_bLevelSet is what the producer last knew of it, so that a producer that
    // outpaces the reader publishes without a system call; the reader clears it before it
    // resets the event and sets the event itself when its re-check finds something.
    std::atomic<bool> m_bLevelSet{false};
    CPlatPollEvent m_Level;
};
