// The logger's capture thread: keeps a stream open on the card and moves its frames into the
// block queue, marking each block with its place on the logger's frame line and its capture
// time. The frame line is the stream's frame indices, carried across reopens: a stream that
// fails (or stops delivering) is closed and opened again with back-off, and the new stream's
// frames continue the line after the hole the capture times measure. Overruns, holes, stream
// trouble, audio dropped for want of memory and the silence the stream put in for blocks the
// card did not deliver go to the journal; nothing here ends the logger but a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audcap/stream.h"
#include "block_queue.h"
#include "log_journal.h"

struct LOG_CAPTURE_COUNTERS {
    std::atomic<std::uint64_t> qwFrames{0};        // frames put into the queue
    std::atomic<std::uint64_t> qwOverruns{0};
    std::atomic<std::uint64_t> qwFramesDropped{0};  // by overruns, holes and a full memory
    std::atomic<std::uint64_t> qwReopens{0};
    std::atomic<std::uint64_t> qwSilenceFrames{0};  // put in for missing blocks, over all channels
    std::atomic<std::int64_t> llLastFrameSteadyNs{0};  // when frames last came (steady clock)
};

class CLogCapture {
public:
    // Back-off between attempts to open a failed stream.
    static constexpr std::uint32_t REOPEN_FIRST_MS = 500;
    static constexpr std::uint32_t REOPEN_MAX_MS = 30'000;

    // config points at memory that outlives the capture. bPlanar: blocks with the channels
    // apart. fnStop: asked at every turn (at least every TURN_MS).
    CLogCapture(const AUDCAP_STREAM_CONFIG& config, bool bPlanar, CLogJournal& journal, std::function<bool()> fnStop);
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // Opens the stream the first time: a card that refuses at the start is a set-up error.
    bool Open(std::string& strError);
    const AUDCAP_STREAM_INFO& Info() const { return m_Info; }
    // Frames per block: whole periods of about a tenth of a second.
    std::uint32_t BlockFrames() const { return m_dwBlockFrames; }

    // The thread's body: until the stop, then the frames waiting at it, then the end mark. The queue must have blocks of BlockFrames() frames.
    void Run(CBlockQueue& queue);
    const LOG_CAPTURE_COUNTERS& Counters() const { return m_Counters; }

    static constexpr std::uint32_t TURN_MS = 100;

private:
    // One read into block (dwFrames 0 when none came); a failed stream is closed.
    void ReadBlock(LOG_BLOCK& block, std::uint32_t dwTimeoutMs);
    bool Reopen();
    void StreamFailed(const std::string& strWhy);
    void NoteDrop(std::uint64_t qwFrame, std::uint64_t qwFrames, std::int64_t llUtcNs, const char* pszCause);
    void EndMemoryDrop();
    // Journals the silence the stream put in since the last look, from its gap counters.
    void NoteSilence();
    bool OpenStream(std::string& strError);
    bool WaitStop(std::uint32_t dwMs);

    const AUDCAP_STREAM_CONFIG m_Config;
    const bool m_bPlanar;
    CLogJournal& m_Journal;
    const std::function<bool()> m_fnStop;
    audcap::CStream m_Stream;
    AUDCAP_STREAM_INFO m_Info{};
    std::uint32_t m_dwBlockFrames = 0;
    std::uint64_t m_qwBase = 0;        // the logger's frame of the stream's frame 0
    std::uint64_t m_qwNext = 0;        // the logger's next frame expected
    std::int64_t m_llNextUtcNs = 0;    // its capture time; 0 before any frame came
    double m_dblFrameNs = 0;
    std::uint64_t m_qwMemoryDropped = 0;  // frames of the memory-full episode in progress
    std::uint64_t m_qwMemoryFrom = 0;
    std::int64_t m_llMemoryFromNs = 0;
    bool m_bRebase = false;            // the stream was opened again: place its frame 0
    std::uint32_t m_dwWaitedMs = 0;    // reads have waited this long since frames last came
    // The stream's gap counters at the last look, and the stream's frames read by then.
    std::uint64_t m_aqwGapsSeen[AUDCAP_STREAM_CHANNELS_MAX] = {};
    std::uint64_t m_aqwGapFramesSeen[AUDCAP_STREAM_CHANNELS_MAX] = {};
    std::uint64_t m_qwLookedFrom = 0;
    LOG_CAPTURE_COUNTERS m_Counters;
    LOG_BLOCK m_Scratch;               // where frames go when no block is free
};
