// The assembler: period of each block, the window of periods in assembly, each block copied
// whole into its channel's row of the ring's slot, silence and gap counts.
#include "stream/stream_assembler.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::int64_t FILETIME_TICKS_PER_MS = 10000;
constexpr std::uint8_t SILENCE_8_BIT = 128;

// Whole intervals from the reference's stamp to a stamp. A driver stamps an interval when it
// serves it, which is late at times and never early: a stamp counts for the interval it lies in
// up to three quarters of an interval late, and up to a quarter early (the clock's jitter, or a
// reference that was served late itself).
std::int64_t IntervalsSince(std::int64_t llDistance, std::int64_t llInterval)
{
    std::int64_t llIntervals = llDistance / llInterval;
    std::int64_t llRest = llDistance % llInterval;
    if (llRest < 0) {
        llRest += llInterval;
        --llIntervals;
    }
    if (4 * llRest >= 3 * llInterval) {
        ++llIntervals;
    }
    return llIntervals;
}

}  // namespace

void CStreamAssembler::Configure(const AUDCAP_STREAM_CHANNEL* pChannels, std::uint32_t dwChannelCount,
                                 std::uint32_t dwSampleBytes, std::uint32_t dwPeriodFrames,
                                 std::uint32_t dwIntervalMs, std::uint32_t dwPeriods, bool bSequenceStamps)
{
    std::fill(std::begin(m_anIndexOfId), std::end(m_anIndexOfId), static_cast<std::int8_t>(-1));
    for (std::uint32_t i = 0; i < dwChannelCount; ++i) {
        m_anIndexOfId[AUD_CHANNEL_ID(pChannels[i].dwBoard, pChannels[i].dwChannel)] = static_cast<std::int8_t>(i);
    }
    m_dwChannels = dwChannelCount;
    m_qwAllChannels = dwChannelCount == 64 ? ~0ull : (1ull << dwChannelCount) - 1;
    m_dwSampleBytes = dwSampleBytes;
    m_Ring.SplitRows(dwSampleBytes);
    m_dwPeriodFrames = dwPeriodFrames;
    m_bSequenceStamps = bSequenceStamps;
    m_llIntervalTicks = bSequenceStamps ? 1 : static_cast<std::int64_t>(dwIntervalMs) * FILETIME_TICKS_PER_MS;
    m_dwPeriods = dwPeriods;
    m_dwWindow = std::min(WINDOW_MAX, dwPeriods - 1);
}

void CStreamAssembler::Deliver(std::uint32_t dwChannelId, std::int64_t llStamp, const void* pData,
                               std::uint32_t dwBytes)
{
    if (dwChannelId >= AUDCAP_STREAM_CHANNELS_MAX || m_anIndexOfId[dwChannelId] < 0 || pData == nullptr ||
        dwBytes == 0) {
        return;
    }
    const auto dwIndex = static_cast<std::uint32_t>(m_anIndexOfId[dwChannelId]);
    std::uint64_t qwPeriod = 0;
    if (!PeriodOf(dwIndex, llStamp, &qwPeriod)) {
        return;
    }
    Advance(qwPeriod);
    OPEN_PERIOD& period = At(qwPeriod);
    if (period.bSlot) {
        WriteBlock(dwIndex, period, pData, dwBytes);
    }
    period.qwMask |= 1ull << dwIndex;
    if (!period.bStamped) {
        period.bStamped = true;
        if (m_pClock != nullptr && !m_bSequenceStamps) {
            m_pClock->AddStamp((qwPeriod + 1) * m_dwPeriodFrames, llStamp);
        }
        if (!m_bHaveReference || qwPeriod > m_qwReferencePeriod) {
            m_bHaveReference = true;
            m_qwReferencePeriod = qwPeriod;
            m_llReferenceStamp = llStamp;
        }
    }
    m_aqwNext[dwIndex] = qwPeriod + 1;
    m_allLastStamp[dwIndex] = llStamp;
    m_abSeen[dwIndex] = true;
    PublishCompleted();
}

void CStreamAssembler::EndOfChain()
{
    while (m_dwOpen > 1) {
        PublishOldest();
    }
}

void CStreamAssembler::Flush()
{
    while (m_dwOpen > 0) {
        PublishOldest();
    }
}

bool CStreamAssembler::PeriodOf(std::uint32_t dwIndex, std::int64_t llStamp, std::uint64_t* pqwPeriod)
{
    const std::uint64_t qwNext = m_aqwNext[dwIndex];
    std::int64_t llPeriod = 0;
    if (m_bSequenceStamps) {
        if (!m_abSeen[dwIndex]) {
            const std::uint64_t qwFirst = m_dwOpen > 0 ? End() - 1 : End();
            m_allOrigin[dwIndex] = static_cast<std::int64_t>(static_cast<std::uint64_t>(llStamp) - qwFirst);
        }
        // Wrapping arithmetic, defined for any stamp a driver hands over. A period the channel
        // has passed: a duplicate, or late.
        llPeriod = static_cast<std::int64_t>(static_cast<std::uint64_t>(llStamp) -
                                             static_cast<std::uint64_t>(m_allOrigin[dwIndex]));
        if (llPeriod < 0 || static_cast<std::uint64_t>(llPeriod) < qwNext) {
            return false;
        }
        *pqwPeriod = static_cast<std::uint64_t>(llPeriod);
        return true;
    }
    if (m_abSeen[dwIndex] && llStamp == m_allLastStamp[dwIndex]) {
        return false;
    }
    std::int64_t llDistance = 0;
    if (m_bHaveReference) {
        if (__builtin_sub_overflow(llStamp, m_llReferenceStamp, &llDistance)) {
            // Ahead or behind by more than 29,000 years: no period of this stream.
            return false;
        }
        llPeriod = static_cast<std::int64_t>(m_qwReferencePeriod) + IntervalsSince(llDistance, m_llIntervalTicks);
    }
    *pqwPeriod = std::max(llPeriod < 0 ? 0 : static_cast<std::uint64_t>(llPeriod), qwNext);
    return true;
}

void CStreamAssembler::Advance(std::uint64_t qwPeriod)
{
    if (qwPeriod < End()) {
        return;
    }
    if (qwPeriod - End() > m_dwPeriods) {
        // More periods without a block than the ring holds: the window would move past all
        // that is in assembly anyway, and silence for them would only push the block out.
        Flush();
        m_Ring.Drop(qwPeriod - m_qwBase);
        m_qwBase = qwPeriod;
        MovePast(qwPeriod - 1);
    }
    while (End() <= qwPeriod) {
        if (m_dwOpen == m_dwWindow) {
            PublishOldest();
        }
        OpenNext();
    }
}

void CStreamAssembler::OpenNext()
{
    const std::uint64_t qwPeriod = End();
    OPEN_PERIOD& period = At(qwPeriod);
    period.qwMask = 0;
    period.bStamped = false;
    period.bSlot = m_Ring.Reserve(&period.qwPosition);
    ++m_dwOpen;
}

void CStreamAssembler::PublishOldest()
{
    const OPEN_PERIOD& period = At(m_qwBase);
    if (period.bSlot) {
        for (std::uint32_t i = 0; i < m_dwChannels; ++i) {
            if ((period.qwMask & (1ull << i)) == 0) {
                FillSilence(m_Ring.Slot(period.qwPosition, i), 0);
                CountGap(i, m_dwPeriodFrames);
            }
        }
        m_Ring.Publish();
    }
    MovePast(m_qwBase);
    ++m_qwBase;
    --m_dwOpen;
}

void CStreamAssembler::PublishCompleted()
{
    while (m_dwOpen > 0) {
        // Complete when each channel missing from it has delivered a later period. Looking at
        // the missing ones only, the first still due usually ends the look at once.
        std::uint64_t qwMissing = m_qwAllChannels & ~At(m_qwBase).qwMask;
        while (qwMissing != 0 && m_aqwNext[std::countr_zero(qwMissing)] > m_qwBase) {
            qwMissing &= qwMissing - 1;
        }
        if (qwMissing != 0) {
            return;
        }
        PublishOldest();
    }
}

void CStreamAssembler::MovePast(std::uint64_t qwPeriod)
{
    for (std::uint32_t i = 0; i < m_dwChannels; ++i) {
        m_aqwNext[i] = std::max(m_aqwNext[i], qwPeriod + 1);
    }
}

void CStreamAssembler::WriteBlock(std::uint32_t dwIndex, const OPEN_PERIOD& period, const void* pData,
                                  std::uint32_t dwBytes)
{
    std::uint8_t* pbyRow = m_Ring.Slot(period.qwPosition, dwIndex);
    const std::uint32_t dwFrames = dwBytes / m_dwSampleBytes;
    const std::uint32_t dwCopied = std::min(dwFrames, m_dwPeriodFrames);
    std::memcpy(pbyRow, pData, static_cast<std::size_t>(dwCopied) * m_dwSampleBytes);
    if (dwFrames < m_dwPeriodFrames) {
        FillSilence(pbyRow, dwCopied);
        CountGap(dwIndex, m_dwPeriodFrames - dwFrames);
    } else if (dwFrames > m_dwPeriodFrames) {
        CountGap(dwIndex, 0);
    }
}

void CStreamAssembler::FillSilence(std::uint8_t* pbyRow, std::uint32_t dwFrom)
{
    // Every byte of a silent sample is the same: 128, or the two zeros of 16 bits.
    std::memset(pbyRow + static_cast<std::size_t>(dwFrom) * m_dwSampleBytes, m_dwSampleBytes == 1 ? SILENCE_8_BIT : 0,
                static_cast<std::size_t>(m_dwPeriodFrames - dwFrom) * m_dwSampleBytes);
}

void CStreamAssembler::CountGap(std::uint32_t dwIndex, std::uint32_t dwFrames)
{
    // The producer is the only writer: a plain add, published atomically for the status.
    m_aqwGaps[dwIndex].store(m_aqwGaps[dwIndex].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    m_aqwGapFrames[dwIndex].store(m_aqwGapFrames[dwIndex].load(std::memory_order_relaxed) + dwFrames,
                                  std::memory_order_relaxed);
}
