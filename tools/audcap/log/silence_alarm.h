// Silence alarms per channel: a channel whose peak level stays below a threshold (dBFS) for
// longer than a given time raises an alarm, and clears it when its level comes back; both are
// journaled with the frame and capture time where the silence began or ended.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "block_queue.h"
#include "frame_sink.h"
#include "log_journal.h"

// The peak magnitude of listed channel nChannel in the block (8-bit samples around 128).
std::uint32_t BlockPeak(const LOG_BLOCK& block, std::size_t nChannel, std::size_t nChannels, std::uint32_t dwBits,
                        bool bPlanar);

struct SILENCE_EVENT {
    const char* pszEvent;  // "silence" or "silence_end"
    CAPTURE_CHANNEL Channel;
    std::uint64_t qwFirstFrame;  // where the silence began
    std::int64_t llStartUtcNs;
    std::uint64_t qwFrames;      // silence_end: how long it lasted
};

class CSilenceAlarm {
public:
    using FN_EVENT = std::function<void(const SILENCE_EVENT&)>;

    CSilenceAlarm(std::vector<CAPTURE_CHANNEL> vecChannels, std::uint32_t dwBits, std::uint32_t dwRate,
                  double dblThresholdDbfs, double dblSeconds, bool bPlanar, CLogJournal& journal, FN_EVENT fnEvent);

    void Add(const LOG_BLOCK& block);

private:
    struct STATE {
        bool bSilent = false;      // below the threshold since qwSince
        bool bAlarmed = false;
        std::uint64_t qwSince = 0;
        std::int64_t llSinceNs = 0;
    };
    void Raise(const char* pszEvent, std::size_t nChannel, std::uint64_t qwFrames);

    const std::vector<CAPTURE_CHANNEL> m_vecChannels;
    const std::uint32_t m_dwBits;
    // The threshold as a sample magnitude (below one step of 8-bit samples at -60 dBFS: only
    // true silence is below it there).
    const double m_dblThreshold;
    const std::uint64_t m_qwAfterFrames;
    const bool m_bPlanar;
    CLogJournal& m_Journal;
    const FN_EVENT m_fnEvent;
    std::vector<STATE> m_vecStates;
};
