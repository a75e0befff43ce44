// The clock model: the stamps taken in, the fit, its publication to readers on any thread, and
// the arithmetic between frame indices and times.
#include "stream/stream_clock.h"

#include <cmath>

#include "platform/clock_pair.h"

namespace {

constexpr std::int64_t FILETIME_TICKS_TO_1970 = 116444736000000000;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t NS_PER_FILETIME_TICK = 100;
constexpr double NS_PER_SECOND = 1e9;
// Beyond this many nanoseconds (or frames) from the reference a time (or a frame) is not
// computed: it would not fit in 64 bits.
constexpr double NS_LIMIT = 9.0e18;
// The window is fitted, and points are checked against the fit, from this many points on.
constexpr std::uint32_t POINTS_TO_CHECK = 4;
// A point is off the fit when it is earlier than the line by more than the window's spread and
// this margin, or later than it by more than four times the spread and this margin.
constexpr double EARLY_MARGIN_NS = 1e6;
constexpr double LATE_MARGIN_NS = 5e6;

}  // namespace

bool STREAM_CLOCK_FIT::TimeOf(std::uint64_t qwAt, std::int64_t* pllMonotonicNs, std::int64_t* pllUtcNs) const
{
    if (!bValid) {
        return false;
    }
    // The distance from the reference in whole nanoseconds, added to the reference as an
    // integer, so that a time near the reference keeps every nanosecond however large it is.
    const double dblFrames = qwAt >= qwFrame ? static_cast<double>(qwAt - qwFrame)
                                             : -static_cast<double>(qwFrame - qwAt);
    const double dblDistance = std::round(dblFrames * dblFrameNs);
    std::int64_t llMonotonic = 0;
    std::int64_t llUtc = 0;
    if (!(std::fabs(dblDistance) < NS_LIMIT) ||
        __builtin_add_overflow(llMonotonicNs, static_cast<std::int64_t>(dblDistance), &llMonotonic) ||
        __builtin_add_overflow(llMonotonic, llUtcOffsetNs, &llUtc)) {
        return false;
    }
    if (pllMonotonicNs != nullptr) {
        *pllMonotonicNs = llMonotonic;
    }
    if (pllUtcNs != nullptr) {
        *pllUtcNs = llUtc;
    }
    return true;
}

bool STREAM_CLOCK_FIT::FrameAt(std::int64_t llAtNs, std::uint64_t* pqwFrame) const
{
    std::int64_t llSince = 0;
    if (!bValid || !(dblFrameNs > 0) || __builtin_sub_overflow(llAtNs, llMonotonicNs, &llSince)) {
        return false;
    }
    const double dblFrames = std::floor(static_cast<double>(qwFrame) + static_cast<double>(llSince) / dblFrameNs);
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
    // The offset as the stamp arrives: the block ended moments ago, and the system time is
    // stepped far more rarely than blocks come.
    m_llOffsetNs = PlatGetUtcOffsetNanoseconds();
    const POINT point{qwEndFrame, llUtcNs - m_llOffsetNs};
    // A period stamped after a newer one (a late channel's block was its first): the window
    // keeps its points in frame order, and the newer stamp said as much.
    const bool bInOrder = m_dwCount == 0 || qwEndFrame > At(m_dwCount - 1).qwFrame;
    const double dblOff = bInOrder && m_dwCount > 0 ? Off(point) : 0;
    if (bInOrder && Agrees(dblOff)) {
        m_dwOutliers = 0;
        Push(point);
        Refit();
    } else if (bInOrder) {
        // A run of outliers counts only while they are off alike: lone stamps far off, early
        // or late, do not add up to a step.
        if (m_dwOutliers == 0 || std::fabs(dblOff - m_dblOutliersOff) > m_Line.dblSpread + EARLY_MARGIN_NS) {
            m_dwOutliers = 0;
            m_dblOutliersOff = dblOff;
        }
        m_aOutliers[m_dwOutliers++] = point;
        if (m_dwOutliers == RESET_AFTER) {
            // They agree with one another, not with the window: the clocks moved.
            m_dwFirst = 0;
            m_dwCount = 0;
            for (const POINT& outlier : m_aOutliers) {
                Push(outlier);
            }
            m_dwOutliers = 0;
            Refit();
        }
    }
    if (m_dwCount == 0) {
        return;
    }
    const POINT& newest = At(m_dwCount - 1);
    STREAM_CLOCK_FIT fit;
    fit.bValid = true;
    fit.qwFrame = newest.qwFrame;
    fit.llMonotonicNs = m_Line.llOriginNs +
                        static_cast<std::int64_t>(std::llround(
                            m_Line.dblAtOrigin + m_Line.dblSlope * static_cast<double>(newest.qwFrame - m_Line.qwOrigin)));
    fit.llUtcOffsetNs = m_llOffsetNs;
    fit.dblFrameNs = m_Line.dblSlope;
    fit.qwStamps = m_qwStamps;
    Store(fit);
}

void CStreamClock::Push(const POINT& point)
{
    while (m_dwCount == WINDOW || (m_dwCount > 0 && point.llStampNs - At(0).llStampNs > WINDOW_SPAN_NS)) {
        m_dwFirst = (m_dwFirst + 1) % WINDOW;
        --m_dwCount;
    }
    m_aWindow[(m_dwFirst + m_dwCount) % WINDOW] = point;
    ++m_dwCount;
}

double CStreamClock::Off(const POINT& point) const
{
    // Relative to the line's origin, so that large times keep their nanoseconds.
    return static_cast<double>(point.llStampNs - m_Line.llOriginNs) -
           (m_Line.dblAtOrigin + m_Line.dblSlope * static_cast<double>(point.qwFrame - m_Line.qwOrigin));
}

bool CStreamClock::Agrees(double dblOff) const
{
    if (m_dwCount < POINTS_TO_CHECK) {
        return true;
    }
    return dblOff >= -(m_Line.dblSpread + EARLY_MARGIN_NS) && dblOff <= 4 * m_Line.dblSpread + LATE_MARGIN_NS;
}

void CStreamClock::Refit()
{
    const POINT& origin = At(0);
    // Every point relative to the oldest: frames and nanoseconds of a window fit a double
    // exactly (a window spans at most minutes).
    const auto X = [&](std::uint32_t i) { return static_cast<double>(At(i).qwFrame - origin.qwFrame); };
    const auto Y = [&](std::uint32_t i) { return static_cast<double>(At(i).llStampNs - origin.llStampNs); };
    double dblSlope = m_dblNominalFrameNs;
    if (m_dwCount >= 2) {
        // The lower convex hull, left to right (Andrew's monotone chain): a point leaves it when
        // the turn through it to the next point is not to the left.
        std::uint32_t dwHull = 0;
        double dblSum = 0;
        for (std::uint32_t i = 0; i < m_dwCount; ++i) {
            dblSum += X(i);
            while (dwHull >= 2) {
                const std::uint32_t a = m_adwHull[dwHull - 2];
                const std::uint32_t b = m_adwHull[dwHull - 1];
                if ((X(b) - X(a)) * (Y(i) - Y(a)) - (Y(b) - Y(a)) * (X(i) - X(a)) > 0) {
                    break;
                }
                --dwHull;
            }
            m_adwHull[dwHull++] = i;
        }
        // The edge above the mean frame: the line under every point with the least total
        // distance to them.
        const double dblMean = dblSum / m_dwCount;
        std::uint32_t e = 0;
        while (e + 2 < dwHull && X(m_adwHull[e + 1]) < dblMean) {
            ++e;
        }
        const std::uint32_t a = m_adwHull[e];
        const std::uint32_t b = m_adwHull[e + 1];
        dblSlope = (Y(b) - Y(a)) / (X(b) - X(a));
    }
    const double dblLow = m_dblNominalFrameNs * (1 - CLOCK_RATE_BOUND);
    const double dblHigh = m_dblNominalFrameNs * (1 + CLOCK_RATE_BOUND);
    dblSlope = dblSlope < dblLow ? dblLow : dblSlope > dblHigh ? dblHigh : dblSlope;
    // The line of that slope under every point (with a bounded slope the hull's edge may not be
    // it), and the spread of the points above it.
    double dblLowest = 0;
    double dblHighest = 0;
    for (std::uint32_t i = 0; i < m_dwCount; ++i) {
        const double dblAt = Y(i) - dblSlope * X(i);
        dblLowest = i == 0 || dblAt < dblLowest ? dblAt : dblLowest;
        dblHighest = i == 0 || dblAt > dblHighest ? dblAt : dblHighest;
    }
    m_Line = LINE{origin.qwFrame, origin.llStampNs, dblLowest, dblSlope, dblHighest - dblLowest};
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
