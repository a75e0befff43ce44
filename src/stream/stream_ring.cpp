// The ring of periods: reservation, publication and drops on the producer's side, copying out,
// overrun reports and the readable level on the reader's.
#include "stream/stream_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Interleaving works through the frames a tile of this many bytes at a time: the tile stays in
// the first-level cache while every row puts its samples into it.
constexpr std::uint32_t TILE_BYTES = 8192;

// One row's samples into their place in each of dwFrames frames. The sample size is known
// here and the stride is a local, so the loop is a load and a store per sample, unrolled.
template <std::size_t SAMPLE_BYTES>
void ScatterSamples(std::uint8_t* pbyOut, std::size_t nFrameBytes, const std::uint8_t* pbyIn, std::uint32_t dwFrames)
{
#pragma GCC unroll 8
    for (std::size_t f = 0; f < dwFrames; ++f) {
        std::memcpy(pbyOut + f * nFrameBytes, pbyIn + f * SAMPLE_BYTES, SAMPLE_BYTES);
    }
}

// Eight 16-bit samples in one register.
using SAMPLES_8 = std::uint16_t __attribute__((vector_size(16)));

// Eight rows of eight 16-bit samples, nRowBytes apart, into eight frames, nFrameBytes apart:
// the block turned round in registers, 8 loads and 8 stores for 64 samples. Pairs of rows are
// interleaved sample by sample, then pairs of those two samples at a time, then four.
void Transpose8(std::uint8_t* pbyOut, std::size_t nFrameBytes, const std::uint8_t* pbyIn, std::size_t nRowBytes)
{
    const auto Load = [&](std::size_t nRow) {
        SAMPLES_8 samples;
        std::memcpy(&samples, pbyIn + nRow * nRowBytes, sizeof(samples));
        return samples;
    };
    const auto Store = [&](std::size_t nFrame, SAMPLES_8 samples) {
        std::memcpy(pbyOut + nFrame * nFrameBytes, &samples, sizeof(samples));
    };
    const SAMPLES_8 r0 = Load(0), r1 = Load(1), r2 = Load(2), r3 = Load(3);
    const SAMPLES_8 r4 = Load(4), r5 = Load(5), r6 = Load(6), r7 = Load(7);
    const SAMPLES_8 a0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a1 = __builtin_shufflevector(r0, r1, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 a2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a3 = __builtin_shufflevector(r2, r3, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 a4 = __builtin_shufflevector(r4, r5, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a5 = __builtin_shufflevector(r4, r5, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 a6 = __builtin_shufflevector(r6, r7, 0, 8, 1, 9, 2, 10, 3, 11);
    const SAMPLES_8 a7 = __builtin_shufflevector(r6, r7, 4, 12, 5, 13, 6, 14, 7, 15);
    const SAMPLES_8 b0 = __builtin_shufflevector(a0, a2, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b1 = __builtin_shufflevector(a0, a2, 4, 5, 12, 13, 6, 7, 14, 15);
    const SAMPLES_8 b2 = __builtin_shufflevector(a1, a3, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b3 = __builtin_shufflevector(a1, a3, 4, 5, 12, 13, 6, 7, 14, 15);
    const SAMPLES_8 b4 = __builtin_shufflevector(a4, a6, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b5 = __builtin_shufflevector(a4, a6, 4, 5, 12, 13, 6, 7, 14, 15);
    const SAMPLES_8 b6 = __builtin_shufflevector(a5, a7, 0, 1, 8, 9, 2, 3, 10, 11);
    const SAMPLES_8 b7 = __builtin_shufflevector(a5, a7, 4, 5, 12, 13, 6, 7, 14, 15);
    Store(0, __builtin_shufflevector(b0, b4, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(1, __builtin_shufflevector(b0, b4, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(2, __builtin_shufflevector(b1, b5, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(3, __builtin_shufflevector(b1, b5, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(4, __builtin_shufflevector(b2, b6, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(5, __builtin_shufflevector(b2, b6, 4, 5, 6, 7, 12, 13, 14, 15));
    Store(6, __builtin_shufflevector(b3, b7, 0, 1, 2, 3, 8, 9, 10, 11));
    Store(7, __builtin_shufflevector(b3, b7, 4, 5, 6, 7, 12, 13, 14, 15));
}

// dwFrames frames out of dwRows rows nRowBytes apart, a tile at a time. 16-bit samples go
// eight rows and eight frames at a time where there are eight of each, the rest row by row.
template <std::size_t SAMPLE_BYTES>
void Interleave(std::uint8_t* pbyOut, const std::uint8_t* pbyRows, std::size_t nRowBytes, std::uint32_t dwRows,
                std::uint32_t dwTileFrames, std::uint32_t dwFrames)
{
    const std::size_t nFrameBytes = static_cast<std::size_t>(dwRows) * SAMPLE_BYTES;
    for (std::uint32_t dwDone = 0; dwDone < dwFrames; dwDone += dwTileFrames) {
        const std::uint32_t dwTile = std::min(dwTileFrames, dwFrames - dwDone);
        std::uint8_t* pbyTile = pbyOut + dwDone * nFrameBytes;
        const std::uint8_t* pbyIn = pbyRows + static_cast<std::size_t>(dwDone) * SAMPLE_BYTES;
        std::uint32_t r = 0;
        if constexpr (SAMPLE_BYTES == 2) {
            for (; r + 8 <= dwRows; r += 8) {
                std::uint8_t* pbyOut8 = pbyTile + r * 2;
                const std::uint8_t* pbyIn8 = pbyIn + r * nRowBytes;
                std::uint32_t f = 0;
                for (; f + 8 <= dwTile; f += 8) {
                    Transpose8(pbyOut8 + f * nFrameBytes, nFrameBytes, pbyIn8 + f * 2, nRowBytes);
                }
                for (std::uint32_t k = 0; k < 8; ++k) {
                    ScatterSamples<2>(pbyOut8 + f * nFrameBytes + k * 2, nFrameBytes, pbyIn8 + k * nRowBytes + f * 2,
                                      dwTile - f);
                }
            }
        }
        for (; r < dwRows; ++r) {
            ScatterSamples<SAMPLE_BYTES>(pbyTile + r * SAMPLE_BYTES, nFrameBytes, pbyIn + r * nRowBytes, dwTile);
        }
    }
}

}  // namespace

int CStreamRing::Open(std::uint32_t dwPeriods, std::uint32_t dwPeriodFrames, std::uint32_t dwFrameBytes)
{
    const std::uint64_t qwSlotBytes = static_cast<std::uint64_t>(dwPeriodFrames) * dwFrameBytes;
    const std::uint64_t qwBytes = qwSlotBytes * dwPeriods;
    if (qwBytes > SIZE_MAX) {
        return RING_NO_MEMORY;
    }
    m_pbyData.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(qwBytes)]);
    m_pSlots.reset(new (std::nothrow) SLOT_INFO[dwPeriods]);
    if (m_pbyData == nullptr || m_pSlots == nullptr) {
        return RING_NO_MEMORY;
    }
    m_dwPeriods = dwPeriods;
    m_dwPeriodFrames = dwPeriodFrames;
    m_dwFrameBytes = dwFrameBytes;
    m_nSlotBytes = static_cast<std::size_t>(qwSlotBytes);
    m_dwRows = 1;
    m_dwSampleBytes = dwFrameBytes;
    m_nRowBytes = m_nSlotBytes;
    return m_Level.Open() ? RING_OPEN_OK : RING_NO_DESCRIPTOR;
}

void CStreamRing::SplitRows(std::uint32_t dwSampleBytes)
{
    m_dwRows = m_dwFrameBytes / dwSampleBytes;
    m_dwSampleBytes = dwSampleBytes;
    m_nRowBytes = static_cast<std::size_t>(m_dwPeriodFrames) * dwSampleBytes;
    m_dwTileFrames = std::max(1u, TILE_BYTES / m_dwFrameBytes);
}

// ---- Producer -------------------------------------------------------------------------------

bool CStreamRing::Reserve(std::uint64_t* pqwPosition)
{
    // A slot is free once the reader has moved past every frame of it.
    const std::uint64_t qwFreeEnd = m_qwReadFrame.load(std::memory_order_acquire) / m_dwPeriodFrames + m_dwPeriods;
    if (m_qwReserved >= qwFreeEnd) {
        Drop(1);
        return false;
    }
    m_bDropping = false;
    InfoOf(m_qwReserved).qwDropsBefore = m_qwDropped.load(std::memory_order_relaxed);
    *pqwPosition = m_qwReserved++;
    return true;
}

void CStreamRing::Drop(std::uint64_t qwPeriods)
{
    if (!m_bDropping) {
        m_qwOverruns.store(m_qwOverruns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_bDropping = true;
    }
    m_qwDropped.store(m_qwDropped.load(std::memory_order_relaxed) + qwPeriods, std::memory_order_release);
}

std::uint8_t* CStreamRing::Slot(std::uint64_t qwPosition, std::uint32_t dwRow) const
{
    return m_pbyData.get() + (qwPosition % m_dwPeriods) * m_nSlotBytes + dwRow * m_nRowBytes;
}

void CStreamRing::Publish()
{
    const std::uint64_t qwPosition = m_qwPublished.load(std::memory_order_relaxed);
    SLOT_INFO& info = InfoOf(qwPosition);
    info.qwPeriodIndex.store(qwPosition + info.qwDropsBefore, std::memory_order_relaxed);
    m_qwPublished.store(qwPosition + 1, std::memory_order_seq_cst);
    // A blocking read that waits for more is woken only when all of it is here, or for a drop
    // it must report before it.
    const std::uint64_t qwAwaitEnd = m_qwAwaitEnd.load(std::memory_order_seq_cst);
    if (qwAwaitEnd == 0 || (qwPosition + 1) * m_dwPeriodFrames >= qwAwaitEnd ||
        info.qwDropsBefore != m_qwDropsPublished) {
        RaiseLevel();
    }
    m_qwDropsPublished = info.qwDropsBefore;
}

void CStreamRing::Finish()
{
    m_bFinished.store(true, std::memory_order_seq_cst);
    m_bLevelSet.store(true, std::memory_order_seq_cst);
    m_Level.Set();
}

void CStreamRing::RaiseLevel()
{
    // Only a level the reader may have lowered needs the system call; see SyncLevel for why a
    // raise can never be lost.
    if (!m_bLevelSet.exchange(true, std::memory_order_seq_cst)) {
        m_Level.Set();
    }
}

// ---- Reader ---------------------------------------------------------------------------------

std::uint32_t CStreamRing::Read(const RING_OUTPUT& output, std::uint32_t dwFrames)
{
    std::uint64_t qwFrame = m_qwReadFrame.load(std::memory_order_relaxed);
    const std::uint64_t qwEnd = m_qwPublished.load(std::memory_order_acquire) * m_dwPeriodFrames;
    std::uint32_t dwCopied = 0;
    while (dwCopied < dwFrames && qwFrame < qwEnd) {
        const std::uint64_t qwPosition = qwFrame / m_dwPeriodFrames;
        const auto dwOffset = static_cast<std::uint32_t>(qwFrame % m_dwPeriodFrames);
        if (dwOffset == 0 && InfoOf(qwPosition).qwDropsBefore > m_qwDropsReported) {
            break;
        }
        const std::uint32_t dwChunk = std::min(dwFrames - dwCopied, m_dwPeriodFrames - dwOffset);
        CopyOut(output, output.dwAt + dwCopied, qwPosition, dwOffset, dwChunk);
        dwCopied += dwChunk;
        qwFrame += dwChunk;
        // Each slot goes back to the producer as soon as it has been read.
        m_qwReadFrame.store(qwFrame, std::memory_order_seq_cst);
    }
    m_qwFramesRead.store(m_qwFramesRead.load(std::memory_order_relaxed) + dwCopied, std::memory_order_relaxed);
    return dwCopied;
}

void CStreamRing::CopyOut(const RING_OUTPUT& output, std::uint32_t dwAt, std::uint64_t qwPosition,
                          std::uint32_t dwOffset, std::uint32_t dwFrames) const
{
    const std::uint8_t* pbyIn = Slot(qwPosition) + static_cast<std::size_t>(dwOffset) * m_dwSampleBytes;
    if (output.ppRows != nullptr) {
        const std::size_t nAt = static_cast<std::size_t>(dwAt) * m_dwSampleBytes;
        const std::size_t nBytes = static_cast<std::size_t>(dwFrames) * m_dwSampleBytes;
        for (std::uint32_t r = 0; r < m_dwRows; ++r) {
            std::memcpy(static_cast<std::uint8_t*>(output.ppRows[r]) + nAt, pbyIn + r * m_nRowBytes, nBytes);
        }
        return;
    }
    std::uint8_t* pbyOut = static_cast<std::uint8_t*>(output.pFrames) + static_cast<std::size_t>(dwAt) * m_dwFrameBytes;
    if (m_dwRows == 1) {
        std::memcpy(pbyOut, pbyIn, static_cast<std::size_t>(dwFrames) * m_dwFrameBytes);
    } else if (m_dwSampleBytes == 1) {
        Interleave<1>(pbyOut, pbyIn, m_nRowBytes, m_dwRows, m_dwTileFrames, dwFrames);
    } else {
        Interleave<2>(pbyOut, pbyIn, m_nRowBytes, m_dwRows, m_dwTileFrames, dwFrames);
    }
}

bool CStreamRing::IsOverrunNext(bool bFinished) const
{
    const std::uint64_t qwFrame = m_qwReadFrame.load(std::memory_order_relaxed);
    if (qwFrame < m_qwPublished.load(std::memory_order_acquire) * m_dwPeriodFrames) {
        return qwFrame % m_dwPeriodFrames == 0 &&
               InfoOf(qwFrame / m_dwPeriodFrames).qwDropsBefore > m_qwDropsReported;
    }
    // Past the last period: a drop after it is due once nothing can follow. While the
    // producer runs it is met at the next period, which always finds a free slot here.
    return bFinished && DroppedPeriods() > m_qwDropsReported;
}

std::uint64_t CStreamRing::TakeOverrun(bool bFinished)
{
    const std::uint64_t qwBefore = m_qwDropsReported;
    const std::uint64_t qwFrame = m_qwReadFrame.load(std::memory_order_relaxed);
    if (qwFrame < m_qwPublished.load(std::memory_order_acquire) * m_dwPeriodFrames) {
        m_qwDropsReported = InfoOf(qwFrame / m_dwPeriodFrames).qwDropsBefore;
    } else if (bFinished) {
        m_qwDropsReported = DroppedPeriods();
    }
    return m_qwDropsReported - qwBefore;
}

void CStreamRing::Discard()
{
    // The drops first: a position published after the end is read below carries no drop
    // older than the count read here, so none of the forgotten drops is reported later.
    m_qwDropsReported = DroppedPeriods();
    m_qwReadFrame.store(m_qwPublished.load(std::memory_order_acquire) * m_dwPeriodFrames, std::memory_order_seq_cst);
}

void CStreamRing::AwaitFrames(std::uint32_t dwFrames)
{
    const std::uint64_t qwMost = static_cast<std::uint64_t>(std::max(1u, m_dwPeriods / 4)) * m_dwPeriodFrames;
    m_qwAwaitEnd.store(m_qwReadFrame.load(std::memory_order_relaxed) + std::min<std::uint64_t>(dwFrames, qwMost),
                       std::memory_order_seq_cst);
}

bool CStreamRing::HasSomething() const
{
    const std::uint64_t qwAwaitEnd = m_qwAwaitEnd.load(std::memory_order_relaxed);  // the reader's own
    if (qwAwaitEnd == 0) {
        // The published count with sequential consistency, as in the waiting path: SyncLevel's
        // argument is a store-then-load on each side (the reader stores m_bLevelSet, then loads
        // the count; the producer stores the count, then exchanges m_bLevelSet), which only a
        // single total order of those four makes safe. An acquire load could take the old
        // count before the reader's store is seen (ARM, POWER): the producer would then find
        // the level still set and the reader would find no period, and a poll client would
        // sleep with a period waiting. The read position is the reader's own.
        const std::uint64_t qwEnd = m_qwPublished.load(std::memory_order_seq_cst) * m_dwPeriodFrames;
        return qwEnd - m_qwReadFrame.load(std::memory_order_relaxed) >= m_dwPeriodFrames || IsFinished();
    }
    return m_qwPublished.load(std::memory_order_seq_cst) * m_dwPeriodFrames >= qwAwaitEnd || IsFinished() ||
           IsOverrunNext(false);
}

void CStreamRing::SyncLevel()
{
    if (HasSomething()) {
        return;
    }
    // Lower, then look again: a period published before the look is seen by it and the level
    // goes back up here; one published after it finds m_bLevelSet false and raises the level
    // itself, after this reset. Either way the level ends up set while something waits. A
    // blocking read's need is stored before the look, and the producer loads it after it
    // publishes: a period the look misses is published before that load, so the producer sees
    // the need and raises the level if the period meets it (a need it loads from before the
    // store is an earlier one, or none, and raises the level at least as readily).
    m_bLevelSet.store(false, std::memory_order_seq_cst);
    m_Level.Reset();
    if (HasSomething()) {
        m_bLevelSet.store(true, std::memory_order_seq_cst);
        m_Level.Set();
    }
}

// ---- Any thread -----------------------------------------------------------------------------

std::uint32_t CStreamRing::Available() const
{
    // The read position first: the end only grows, so it is never found behind it.
    const std::uint64_t qwFrame = m_qwReadFrame.load(std::memory_order_acquire);
    const std::uint64_t qwEnd = m_qwPublished.load(std::memory_order_acquire) * m_dwPeriodFrames;
    return static_cast<std::uint32_t>(qwEnd - qwFrame);
}

bool CStreamRing::NextFrame(std::uint64_t* pqwIndex) const
{
    const std::uint64_t qwFrame = m_qwReadFrame.load(std::memory_order_acquire);
    if (qwFrame >= m_qwPublished.load(std::memory_order_acquire) * m_dwPeriodFrames) {
        return false;
    }
    *pqwIndex = InfoOf(qwFrame / m_dwPeriodFrames).qwPeriodIndex.load(std::memory_order_relaxed) * m_dwPeriodFrames +
                qwFrame % m_dwPeriodFrames;
    return true;
}
