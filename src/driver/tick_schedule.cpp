// The simulated driver's tick deadlines (tick_schedule.h).
#include "driver/tick_schedule.h"

#include "platform/events.h"

namespace {

// Keeps one absolute deadline that moves by whole periods, never to the current time.
constexpr std::uint64_t MICROSECONDS_PER_MS = 1000;

}  // namespace

CTickSchedule::CTickSchedule(std::uint64_t qwStartUs, std::uint32_t dwPeriodMs)
    : m_qwDueUs(qwStartUs + dwPeriodMs * MICROSECONDS_PER_MS)
{
}

std::uint32_t CTickSchedule::GetTimeout(std::uint64_t qwNowUs) const
{
    if (qwNowUs >= m_qwDueUs) {
        return 0;
    }
    // Rounded up so the wait does not end before the deadline: 1500 us left gives 2 ms, not 1.
    const std::uint64_t qwMs = (m_qwDueUs - qwNowUs + MICROSECONDS_PER_MS - 1) / MICROSECONDS_PER_MS;
    return qwMs < PLAT_INFINITE ? static_cast<std::uint32_t>(qwMs) : PLAT_INFINITE - 1;
}

bool CTickSchedule::TakeDue(std::uint64_t qwNowUs, std::uint32_t dwPeriodMs)
{
    if (qwNowUs < m_qwDueUs) {
        return false;
    }
    const std::uint64_t qwPeriodUs = dwPeriodMs * MICROSECONDS_PER_MS;
    // Ticks due besides this one; beyond the bound the oldest are skipped.
    const std::uint64_t qwLate = (qwNowUs - m_qwDueUs) / qwPeriodUs;
    // At 200 periods late, 200 - 127 = 73 periods are skipped, leaving 128 ticks due, this one
    // included.
    if (qwLate >= TICKS_DUE_MAX) {
        m_qwDueUs += (qwLate - (TICKS_DUE_MAX - 1)) * qwPeriodUs;
    }
    m_qwDueUs += qwPeriodUs;
    return true;
}
