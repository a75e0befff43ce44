// What a capture has done so far, for the progress line, the summary and the tests.
#pragma once

#include <cstdint>

struct CAPTURE_STATS {
    double dblElapsed = 0;             // seconds since the stream opened
    std::uint64_t qwFrames = 0;        // frames kept, each a sample of every channel
    std::uint64_t qwBytes = 0;         // audio bytes kept, every channel
    std::uint64_t qwOverruns = 0;      // times the recorder fell behind the card
    std::uint64_t qwFramesDropped = 0; // frames lost then, kept as silence
    std::uint64_t qwGaps = 0;          // blocks the card did not deliver, every channel
    std::uint64_t qwGapFrames = 0;     // frames of silence in their place, every channel
};
