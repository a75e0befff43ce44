// The simulated driver's tick deadlines (tick_schedule.h).
#include "driver/tick_schedule.h"

#include "platform/events.h"

namespace {

constexpr std::uint64_t NS_PER_US = 1000;
constexpr std::uint64_t NS_PER_MS = 1000000;
constexpr std::int64_t PPM = 1000000;

}  // namespace

CTickSchedule::CTickSchedule(std::uint64_t qwStartUs, std::uint32_t dwPeriodMs, std::int32_t nRatePpm)
    : m_nRatePpm(nRatePpm), m_dwPeriodMs(dwPeriodMs), m_qwBaseNs(qwStartUs * NS_PER_US), m_qwTick(1), m_qwDueNs(0)
{
    m_qwDueNs = DueNs(m_qwTick);
}

std::uint64_t CTickSchedule::DueNs(std::uint64_t qwTick) const
{
    // k periods of a clock r ppm fast: k x N / D with N = period x 10^6, D = 10^6 + r, as
    // k x (N / D) + k x (N % D) / D, exact and without overflow for any run shorter than
    // centuries (k x (N % D) < k x D, and k x (N / D) is about the run's length in ns).
    const std::uint64_t qwN = m_dwPeriodMs * NS_PER_MS * static_cast<std::uint64_t>(PPM);
    const auto qwD = static_cast<std::uint64_t>(PPM + m_nRatePpm);
    return m_qwBaseNs + qwTick * (qwN / qwD) + qwTick * (qwN % qwD) / qwD;
}

std::uint32_t CTickSchedule::GetTimeout(std::uint64_t qwNowUs) const
{
    const std::uint64_t qwNowNs = qwNowUs * NS_PER_US;
    if (qwNowNs >= m_qwDueNs) {
        return 0;
    }
    const std::uint64_t qwMs = (m_qwDueNs - qwNowNs + NS_PER_MS - 1) / NS_PER_MS;
    return qwMs < PLAT_INFINITE ? static_cast<std::uint32_t>(qwMs) : PLAT_INFINITE - 1;
}

bool CTickSchedule::TakeDue(std::uint64_t qwNowUs, std::uint32_t dwPeriodMs)
{
    const std::uint64_t qwNowNs = qwNowUs * NS_PER_US;
    if (qwNowNs < m_qwDueNs) {
        return false;
    }
    if (dwPeriodMs != m_dwPeriodMs) {
        // The tick due now ends the old period's run; the new period counts from it.
        m_qwBaseNs = m_qwDueNs;
        m_qwTick = 0;
        m_dwPeriodMs = dwPeriodMs;
    }
    // Ticks due besides this one; beyond the bound the oldest are skipped.
    const std::uint64_t qwPeriodNs = DueNs(m_qwTick + 1) - m_qwDueNs;
    const std::uint64_t qwLate = (qwNowNs - m_qwDueNs) / qwPeriodNs;
    m_qwSkipped = qwLate >= TICKS_DUE_MAX ? qwLate - (TICKS_DUE_MAX - 1) : 0;
    m_qwTick += m_qwSkipped;
    m_qwTakenNs = DueNs(m_qwTick);
    ++m_qwTick;
    m_qwDueNs = DueNs(m_qwTick);
    return true;
}
