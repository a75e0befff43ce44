// The assembler: puts each block the card delivers into the period it belongs to, copying its
// samples straight into its channel's row of that period's slot of the ring (which the reader
// gets interleaved), and publishes a period once every channel has delivered it or moved past
// it, or when the small window of periods in assembly has to move on. A missing block becomes silence on
// its channel only and is counted as a gap, so channels never shift against each other.
//
// The period of a block:
// - Sequence stamps count a channel's blocks. A channel's first block belongs to the newest
//   period in assembly (to the next period when none is), each later one to that period plus
//   the difference of the stamps.
// - Time stamps (FILETIME): the blocks of one interval carry stamps microseconds apart, those
//   of successive intervals about one interval apart. A block belongs to the newest period
//   that holds a block, plus the distance of its stamp from that period's first block in whole
//   intervals; as a driver serves an interval late at times but never early, a stamp up to
//   three quarters of an interval late or a quarter early counts for its interval. Measuring
//   from the newest period rather than the first keeps a card whose clock runs slightly fast or
//   slow from drifting across periods. A driver later than that, or one that makes up missed
//   intervals at once, reads as intervals without blocks: silence on every channel, the
//   channels still aligned (sequence stamps are exact).
// - Never before the channel's previous block's period + 1: a late driver delivers two
//   intervals at once with stamps close together, and the second goes to the next period.
//   A block with its channel's previous stamp is a duplicate and is ignored; in sequence mode
//   so is a block whose period the channel has passed.
// Blocks that are not one period long: a short block is padded with silence and counted as a
// gap with the frames padded; a long one is cut at the period's end and counted as a gap with
// no frames of silence. Blocks without bytes and blocks of channels not listed are ignored.
// A period for which the ring has no free slot is dropped whole, its blocks discarded (an
// overrun). A jump ahead by more periods than the ring holds publishes what is in assembly and
// counts the periods jumped over as dropped, at once; shorter jumps become silence.
//
// One producer thread at a time, as for CStreamRing; the gap counters may be read from any
// thread. Nothing allocates.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/stream.h"
#include "stream/stream_clock.h"
#include "stream/stream_ring.h"

class CStreamAssembler {
public:
    // Periods in assembly at most; fewer with a small ring, so that a reader keeping up always
    // leaves the producer a free slot.
    static constexpr std::uint32_t WINDOW_MAX = 4;
    static_assert(WINDOW_MAX <= AUDCAP_STREAM_GAP_AHEAD_PERIODS, "the status promises gaps at most this far ahead");

    explicit CStreamAssembler(CStreamRing& ring) : m_Ring(ring) {}
    CStreamAssembler(const CStreamAssembler&) = delete;
    CStreamAssembler& operator=(const CStreamAssembler&) = delete;

    // Before the first block: the listed channels in frame order (boards 0 to 3, channels 0 to
    // 15, each once), bytes per sample (1: 8-bit, silence 128; 2: 16-bit, silence 0), frames
    // per period, the interval and the ring's periods. Splits the ring's slots into a row per
    // channel.
    void Configure(const AUDCAP_STREAM_CHANNEL* pChannels, std::uint32_t dwChannelCount, std::uint32_t dwSampleBytes,
                   std::uint32_t dwPeriodFrames, std::uint32_t dwIntervalMs, std::uint32_t dwPeriods,
                   bool bSequenceStamps);

    // The clock model that takes each period's stamp (time stamps only): the first block of a
    // period gives it, as the capture time of the period's end. Before the first block.
    void SetClock(CStreamClock* pClock) { m_pClock = pClock; }

    // One block of a channel (dwChannelId (board << 4) | channel), as the card delivered it.
    void Deliver(std::uint32_t dwChannelId, std::int64_t llStamp, const void* pData, std::uint32_t dwBytes);
    // The driver holds no further block: every period but the newest is final.
    void EndOfChain();
    // Nothing more comes: publishes every period in assembly.
    void Flush();

    std::uint64_t Gaps(std::uint32_t dwIndex) const { return m_aqwGaps[dwIndex].load(std::memory_order_relaxed); }
    std::uint64_t GapFrames(std::uint32_t dwIndex) const
    {
        return m_aqwGapFrames[dwIndex].load(std::memory_order_relaxed);
    }

private:
    struct OPEN_PERIOD {
        std::uint64_t qwMask;      // listed channels that delivered it
        std::uint64_t qwPosition;  // its ring position when bSlot
        bool bSlot;                // false: dropped, the ring had no free slot
        bool bStamped;             // a block has given its stamp
    };

    std::uint64_t End() const { return m_qwBase + m_dwOpen; }
    OPEN_PERIOD& At(std::uint64_t qwPeriod) { return m_aOpen[qwPeriod % WINDOW_MAX]; }
    bool PeriodOf(std::uint32_t dwIndex, std::int64_t llStamp, std::uint64_t* pqwPeriod);
    void Advance(std::uint64_t qwPeriod);
    void OpenNext();
    void PublishOldest();
    void PublishCompleted();
    void MovePast(std::uint64_t qwPeriod);
    void WriteBlock(std::uint32_t dwIndex, const OPEN_PERIOD& period, const void* pData, std::uint32_t dwBytes);
    void FillSilence(std::uint8_t* pbyRow, std::uint32_t dwFrom);
    void CountGap(std::uint32_t dwIndex, std::uint32_t dwFrames);

    CStreamRing& m_Ring;
    CStreamClock* m_pClock = nullptr;

    // Set by Configure.
    std::int8_t m_anIndexOfId[AUDCAP_STREAM_CHANNELS_MAX] = {};  // position in the frame, or -1
    std::uint32_t m_dwChannels = 0;
    std::uint64_t m_qwAllChannels = 0;  // the mask of a period every channel delivered
    std::uint32_t m_dwSampleBytes = 1;
    std::uint32_t m_dwPeriodFrames = 1;
    std::int64_t m_llIntervalTicks = 1;  // one period in stamp units (100 ns; 1 for sequence stamps)
    std::uint32_t m_dwPeriods = 2;
    std::uint32_t m_dwWindow = 1;
    bool m_bSequenceStamps = false;

    // The window: periods m_qwBase to End() - 1 are in assembly.
    OPEN_PERIOD m_aOpen[WINDOW_MAX] = {};
    std::uint64_t m_qwBase = 0;
    std::uint32_t m_dwOpen = 0;
    // The newest period that holds a block, and its first block's stamp.
    bool m_bHaveReference = false;
    std::uint64_t m_qwReferencePeriod = 0;
    std::int64_t m_llReferenceStamp = 0;

    // Per listed channel.
    std::uint64_t m_aqwNext[AUDCAP_STREAM_CHANNELS_MAX] = {};  // first period it may still deliver
    std::int64_t m_allLastStamp[AUDCAP_STREAM_CHANNELS_MAX] = {};
    std::int64_t m_allOrigin[AUDCAP_STREAM_CHANNELS_MAX] = {};  // sequence stamps: stamp of period 0
    bool m_abSeen[AUDCAP_STREAM_CHANNELS_MAX] = {};
    std::atomic<std::uint64_t> m_aqwGaps[AUDCAP_STREAM_CHANNELS_MAX] = {};
    std::atomic<std::uint64_t> m_aqwGapFrames[AUDCAP_STREAM_CHANNELS_MAX] = {};
};
