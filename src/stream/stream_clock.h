// The stream's clock model: the mapping between frame indices (counted from the open, gaps and
// drops included) and capture time, fitted to the card's block stamps, and the card's rate
// against the system clock. The producer feeds it; any thread reads it.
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
    void Store(const STREAM_CLOCK_FIT& fit);

    double m_dblNominalFrameNs = 0;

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
