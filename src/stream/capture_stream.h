// The stream object behind AUDCAP_STREAM: sets the card up for its channels as any application
// of the library does, runs it, and serves the reader from the ring that the assembler fills.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audcap/stream.h"
#include "stream/stream_assembler.h"
#include "stream/stream_clock.h"
#include "stream/stream_collector.h"
#include "stream/stream_error.h"
#include "stream/stream_ring.h"

class CCaptureStream {
public:
    // Validates the configuration, claims the process's one stream, sets up and runs the card.
    // On failure *ppStream is null, error holds the reason and the card is as the stream found
    // it: ended up, or set up by the application, which the stream then refuses to take over.
    static std::int32_t Open(const AUDCAP_STREAM_CONFIG* pConfig, CCaptureStream** ppStream, CStreamError& error);
    // Stops the card if it runs, ends it up and frees the stream (and the process's claim).
    static void Close(CCaptureStream* pStream);

    // The reader's calls: one thread at a time, AUDCAP_STREAM_BUSY for another. Read takes
    // interleaved frames, or a buffer per listed channel as the ring's rows (output.dwAt 0).
    // pReadInfo (may be null; its dwSize checked by the caller) is filled in for every result
    // but AUDCAP_STREAM_BUSY.
    std::int32_t Read(RING_OUTPUT output, std::uint32_t dwFrames, std::uint32_t dwTimeoutMs,
                      std::uint32_t* pdwFramesRead, AUDCAP_STREAM_READ_INFO* pReadInfo);
    std::int32_t Discard();

    // True in a child of fork() of the process that opened the stream: every call but Close is
    // then refused with AUDCAP_STREAM_FORKED (the exported functions check it first).
    bool IsForked() const;

    // Any thread.
    std::int32_t Stop();
    std::uint32_t Available() const { return m_Ring.Available(); }
    int Descriptor() const { return m_Ring.Descriptor(); }
    const AUDCAP_STREAM_INFO& Info() const { return m_Info; }
    void GetStatus(AUDCAP_STREAM_STATUS* pStatus) const;
    // The clock model: its state (dwSize checked by the caller), and the time of a frame or the
    // frame of a time (false while the model has no fit).
    void GetClock(AUDCAP_STREAM_CLOCK* pClock) const;
    bool FrameTime(std::uint64_t qwFrame, std::int64_t* pllMonotonicNs, std::int64_t* pllUtcNs) const
    {
        return m_Clock.Fit().TimeOf(qwFrame, pllMonotonicNs, pllUtcNs);
    }
    bool FrameAt(std::int64_t llMonotonicNs, std::uint64_t* pqwFrame) const
    {
        return m_Clock.Fit().FrameAt(llMonotonicNs, pqwFrame);
    }

private:
    CCaptureStream() = default;
    ~CCaptureStream();  // lets go of a card it holds
    CCaptureStream(const CCaptureStream&) = delete;
    CCaptureStream& operator=(const CCaptureStream&) = delete;

    static std::int32_t CheckConfig(const AUDCAP_STREAM_CONFIG* pConfig, CStreamError& error);
    // Joins the toolkit's card choice for AUDCAP_STREAM_CARD_ANY and _VIRTUAL (installing the
    // virtual card when it is chosen); a board is the card the library opens, as it is.
    std::int32_t ChooseCard(const AUDCAP_STREAM_CONFIG& config, CStreamError& error);
    // Everything between the card's set-up and its run, then the run; on failure the caller
    // ends the card up.
    std::int32_t Start(const AUDCAP_STREAM_CONFIG& config, CStreamError& error);
    std::int32_t SetFormat(const AUDCAP_STREAM_CONFIG& config, CStreamError& error);
    std::int32_t EnableChannels(const AUDCAP_STREAM_CONFIG& config, std::uint32_t dwBoards, CStreamError& error);

    static std::int32_t AUDCAP_STDCALL OnCapture(std::uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData);

    AUDCAP_STREAM_INFO m_Info{};
    std::uint32_t m_dwForkGeneration = 0;  // the opening process's
    bool m_bSequenceStamps = false;
    bool m_bCardHeld = false;  // a user of the toolkit's card choice
    CStreamRing m_Ring;
    CStreamClock m_Clock;
    CStreamAssembler m_Assembler{m_Ring};
    CStreamCollector m_Collector{m_Assembler};

    std::mutex m_StopLock;  // serialises Stop; the capture path never takes it
    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_bReading{false};  // a reader's call is in flight
};
