// The clock model: the stamps taken in, the fit, its publication to readers on any thread, and
// the arithmetic between frame indices and times.
#include "stream/stream_clock.h"

#include <cmath>

#include "platform/clock_pair.h"

namespace {

constexpr std::int64_t FILETIME_TICKS_TO_1970 = 116444736000000000;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t NS_PER_FILETIME_TICK = 100;
constexpr double NS_PER_SECOND = 1e9;
// Beyond this many nanoseconds from the reference a time is not computed (about 292 years fit
// in 64 bits; a double keeps whole nanoseconds to 2^53, about 104 days, and the error of
// extrapolating that far is larger than any rounding anyway).
constexpr double NS_LIMIT = 9.0e18;

}  // namespace

bool STREAM_CLOCK_FIT::TimeOf(std::uint64_t qwAt, std::int64_t* pllMonotonicNs, std::int64_t* pllUtcNs) const
{
    if (!bValid) {
        return false;
    }
    // The distance in frames as a signed count first: both are below 2^63 for any stream.
    const double dblFrames = qwAt >= qwFrame ? static_cast<double>(qwAt - qwFrame)
                                             : -static_cast<double>(qwFrame - qwAt);
    const double dblNs = static_cast<double>(llMonotonicNs) + std::round(dblFrames * dblFrameNs);
    if (!(std::fabs(dblNs) < NS_LIMIT) || !(std::fabs(dblNs + static_cast<double>(llUtcOffsetNs)) < NS_LIMIT)) {
        return false;
    }
    // The whole nanoseconds of the distance apart from the reference, so that a time near the
    // reference keeps every nanosecond however large the reference is.
    const auto llDistance = static_cast<std::int64_t>(std::round(dblFrames * dblFrameNs));
    const std::int64_t llMonotonic = llMonotonicNs + llDistance;
    if (pllMonotonicNs != nullptr) {
        *pllMonotonicNs = llMonotonic;
    }
    if (pllUtcNs != nullptr) {
        *pllUtcNs = llMonotonic + llUtcOffsetNs;
    }
    return true;
}

bool STREAM_CLOCK_FIT::FrameAt(std::int64_t llAtNs, std::uint64_t* pqwFrame) const
{
    if (!bValid || !(dblFrameNs > 0)) {
        return false;
    }
    const double dblFrames = std::floor(static_cast<double>(qwFrame) +
                                        static_cast<double>(llAtNs - llMonotonicNs) / dblFrameNs);
    if (!(dblFrames < NS_LIMIT)) {
        return false;
    }
    *pqwFrame = dblFrames <= 0 ? 0 : static_cast<std::uint64_t>(dblFrames);
    return true;
}

void CStreamClock::Configure(std::uint32_t dwSampleFreq)
{
    m_dblNominalFrameNs = NS_PER_SECOND / static_cast<double>(dwSampleFreq);
}

void CStreamClock::AddStamp(std::uint64_t qwEndFrame, std::int64_t llStamp)
{
    std::int64_t llUtcNs = 0;
    if (llStamp <= FILETIME_TICKS_TO_1970 ||
        __builtin_mul_overflow(llStamp - FILETIME_TICKS_TO_1970, NS_PER_FILETIME_TICK, &llUtcNs)) {
        return;
    }
    ++m_qwStamps;
    // The offset as the stamp arrives: the block ended moments ago, and the system time is only
    // ever stepped between blocks by far more than those moments.
    const std::int64_t llOffset = PlatGetUtcOffsetNanoseconds();
    STREAM_CLOCK_FIT fit;
    fit.bValid = true;
    fit.qwFrame = qwEndFrame;
    fit.llMonotonicNs = llUtcNs - llOffset;
    fit.llUtcOffsetNs = llOffset;
    fit.dblFrameNs = m_dblNominalFrameNs;
    fit.qwStamps = m_qwStamps;
    Store(fit);
}

void CStreamClock::Store(const STREAM_CLOCK_FIT& fit)
{
    const std::uint64_t qwGeneration = m_qwGeneration.load(std::memory_order_relaxed) + 1;
    FIT_COPY& copy = m_aCopies[qwGeneration % 2];
    const std::uint64_t qwSequence = copy.qwSequence.load(std::memory_order_relaxed);
    copy.qwSequence.store(qwSequence + 1, std::memory_order_relaxed);
    // Each field with release: a reader whose acquire load takes a field's new value sees the
    // odd word stored before it (no fence: the thread sanitizer does not model fences).
    copy.bValid.store(fit.bValid, std::memory_order_release);
    copy.qwFrame.store(fit.qwFrame, std::memory_order_release);
    copy.llMonotonicNs.store(fit.llMonotonicNs, std::memory_order_release);
    copy.llUtcOffsetNs.store(fit.llUtcOffsetNs, std::memory_order_release);
    copy.dblFrameNs.store(fit.dblFrameNs, std::memory_order_release);
    copy.qwStamps.store(fit.qwStamps, std::memory_order_release);
    // Every field before the even word, and the copy before readers are directed to it.
    copy.qwSequence.store(qwSequence + 2, std::memory_order_release);
    m_qwGeneration.store(qwGeneration, std::memory_order_release);
}

STREAM_CLOCK_FIT CStreamClock::Fit() const
{
    STREAM_CLOCK_FIT fit;
    for (;;) {
        const FIT_COPY& copy = m_aCopies[m_qwGeneration.load(std::memory_order_acquire) % 2];
        const std::uint64_t qwBefore = copy.qwSequence.load(std::memory_order_acquire);
        // Acquire loads: the second look at the word cannot move before them, and a field
        // stored by a rewrite under way makes that look see the word moved on.
        fit.bValid = copy.bValid.load(std::memory_order_acquire);
        fit.qwFrame = copy.qwFrame.load(std::memory_order_acquire);
        fit.llMonotonicNs = copy.llMonotonicNs.load(std::memory_order_acquire);
        fit.llUtcOffsetNs = copy.llUtcOffsetNs.load(std::memory_order_acquire);
        fit.dblFrameNs = copy.dblFrameNs.load(std::memory_order_acquire);
        fit.qwStamps = copy.qwStamps.load(std::memory_order_acquire);
        if (qwBefore % 2 == 0 && copy.qwSequence.load(std::memory_order_relaxed) == qwBefore) {
            return fit;
        }
    }
}
