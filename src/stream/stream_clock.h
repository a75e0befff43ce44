// The stream's clock model: the mapping between frame indices (counted from the open, gaps and
// drops included) and capture time, fitted to the card's block stamps, and the card's rate
// against the system clock. The producer feeds it; any thread reads it.
//
// The filter: a lower-envelope fit over a window of the newest stamps. A block's stamp is its
// end's capture time plus the latency of the driver's interrupt, which is never negative and
// varies from block to block: the points (end frame, stamp) lie on or above the true line
// frame -> time, never below it. A least-squares fit or a delay-locked loop follows the mean of
// the points, and so lies above the line by the mean latency (about 1 ms for a latency of 0 to
// 2 ms); the line under all points does not. Of the lines under every point of the window, the
// fit takes the one that lies closest to them (least total distance), which is the edge of the
// points' lower convex hull above their mean frame (a linear programme whose optimum is a
// vertex; Moon, Skelly and Towsley's estimate of clock skew from one-way delays). Its error is
// that of the lowest latencies near the edge's two ends, which shrinks like 1/N with the N
// points of the window, not 1/sqrt(N) as an average does; its slope is the card's frame length
// on the monotonic clock, so its rate. The slope is kept within CLOCK_RATE_BOUND of nominal,
// which matters only while a few points close together could tilt it wildly.
//
// A point far off the fit is not taken: one earlier than the line by more than the window's
// spread of latencies and a margin (a stamp cannot be early: only a clock that was stepped
// makes one), or later by much more than that spread (a stall of the driver). Late points could
// never pull the envelope, early ones would; both are kept out so that the spread stays the
// latency's. When RESET_AFTER stamps in a row disagree alike (off by the same distance, within
// the spread and the margin), the card's clock or the system's has jumped (a system time step
// the card's stamps follow): the window starts again from them.
//
// Stamps are UTC (FILETIME); each is converted to the monotonic clock with the offset measured
// as it arrives, and the fit lives there, untouched by steps of the system time; UTC times are
// the monotonic ones plus the newest offset.
#pragma once

#include <atomic>
#include <cstdint>

// The model as one consistent snapshot: the capture time of frame n is llMonotonicNs +
// (n - qwFrame) x dblFrameNs on CLOCK_MONOTONIC, and that plus llUtcOffsetNs in UTC.
struct STREAM_CLOCK_FIT {
    bool bValid = false;           // false until the first stamp (and always with sequence stamps)
    std::uint64_t qwFrame = 0;     // the reference frame: the one after the newest block taken in
    std::int64_t llMonotonicNs = 0;
    std::int64_t llUtcOffsetNs = 0;  // UTC minus monotonic, as measured when the newest block came
    double dblFrameNs = 0;
    std::uint64_t qwStamps = 0;    // stamps taken in since the open

    // Frame qwFrame's capture time; false when the fit is not valid or the time does not fit in
    // 64 bits of nanoseconds.
    bool TimeOf(std::uint64_t qwFrame, std::int64_t* pllMonotonicNs, std::int64_t* pllUtcNs) const;
    // The frame being captured at llMonotonicNs (0 for a moment before frame 0).
    bool FrameAt(std::int64_t llMonotonicNs, std::uint64_t* pqwFrame) const;
};

class CStreamClock {
public:
    CStreamClock() = default;
    CStreamClock(const CStreamClock&) = delete;
    CStreamClock& operator=(const CStreamClock&) = delete;

    // Stamps in the window at most, and the longest time it spans: 20 s at a 10 ms interval,
    // 30 s (60 stamps) at 500 ms. Its error falls like 1/N: with a latency of 0 to 2 ms the
    // newest frames' times are within about 50 us from some 700 stamps on; a card's rate drifts
    // with its temperature over minutes, which a longer span would blur.
    static constexpr std::uint32_t WINDOW = 2048;
    static constexpr std::int64_t WINDOW_SPAN_NS = 30000000000;
    // The slope's bound, a fraction of the nominal frame length either way (a card's crystal is
    // within 100 ppm; the virtual card's test clock within 1%).
    static constexpr double CLOCK_RATE_BOUND = 0.01;
    // Stamps in a row off the fit after which the window starts again.
    static constexpr std::uint32_t RESET_AFTER = 8;

    // Before the first stamp: the nominal rate.
    void Configure(std::uint32_t dwSampleFreq);

    // The producer's: a block ending before frame qwEndFrame (its last frame is qwEndFrame - 1)
    // was stamped llStamp, a FILETIME in UTC of the capture time of its end. A stamp that tells
    // no time (before 1970 or past 2262) is ignored.
    void AddStamp(std::uint64_t qwEndFrame, std::int64_t llStamp);

    // Any thread: the model now.
    STREAM_CLOCK_FIT Fit() const;
    double NominalFrameNs() const { return m_dblNominalFrameNs; }

private:
    struct POINT {
        std::uint64_t qwFrame;    // the frame after the block
        std::int64_t llStampNs;   // its stamp on the monotonic clock
    };
    // The line of the window's points, relative to its oldest: time = llOriginNs + dblAtOrigin +
    // dblSlope x (frame - qwOrigin); dblSpread is the largest distance of a point above it.
    struct LINE {
        std::uint64_t qwOrigin;
        std::int64_t llOriginNs;
        double dblAtOrigin;
        double dblSlope;
        double dblSpread;
    };

    const POINT& At(std::uint32_t i) const { return m_aWindow[(m_dwFirst + i) % WINDOW]; }
    void Push(const POINT& point);
    // The point's distance above the fit of the window, in ns (below it: negative).
    double Off(const POINT& point) const;
    // True when that distance agrees with the fit (always while the window has few points).
    bool Agrees(double dblOff) const;
    void Refit();
    void Store(const STREAM_CLOCK_FIT& fit);

    double m_dblNominalFrameNs = 0;

    // The producer's alone: the window (a ring of the newest points, oldest first), its fit, the
    // stamps that disagreed since the last that agreed, and the hull's scratch space.
    POINT m_aWindow[WINDOW] = {};
    std::uint32_t m_dwFirst = 0;
    std::uint32_t m_dwCount = 0;
    LINE m_Line{};
    POINT m_aOutliers[RESET_AFTER] = {};
    std::uint32_t m_dwOutliers = 0;
    double m_dblOutliersOff = 0;  // the first outlier's distance: the others must share it
    std::uint32_t m_adwHull[WINDOW] = {};
    std::int64_t m_llOffsetNs = 0;  // the newest offset

    // The published fit, in two copies so that a reader never waits for the producer: the
    // producer writes the copy that readers are not directed to, then directs them to it.
    // Each copy has a sequence word that is odd while it is being written; a reader takes the
    // copy of the newest generation, reads it, and accepts it when the copy's word was the
    // same even value before and after (otherwise the producer has lapped it twice, which
    // takes two stamps during one read, and it reads again). Every field is an atomic, so a
    // copy read while it is being rewritten is a torn value that is thrown away, never a data
    // race; the fields' release stores and acquire loads order them against the word's (the
    // classic seqlock argument, per copy).
    struct FIT_COPY {
        std::atomic<std::uint64_t> qwSequence{0};
        std::atomic<bool> bValid{false};
        std::atomic<std::uint64_t> qwFrame{0};
        std::atomic<std::int64_t> llMonotonicNs{0};
        std::atomic<std::int64_t> llUtcOffsetNs{0};
        std::atomic<double> dblFrameNs{0};
        std::atomic<std::uint64_t> qwStamps{0};
    };
    FIT_COPY m_aCopies[2];
    std::atomic<std::uint64_t> m_qwGeneration{0};  // the newest copy is m_aCopies[generation % 2]

    // The producer's alone.
    std::uint64_t m_qwStamps = 0;
};
