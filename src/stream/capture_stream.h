// The stream object behind AUDCAP_STREAM: the streams of a process share one set-up of the card
// (the first one open sets it up and runs it, later ones add their channels to it, the last
// one closed ends it up), and each serves its reader from its own ring that its own assembler
// fills with the blocks the process's dispatcher routes to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audcap/stream.h"
#include "stream/stream_assembler.h"
#include "stream/stream_clock.h"
#include "stream/stream_error.h"
#include "stream/stream_ring.h"

class CCaptureStream {
public:
    // Validates the configuration and sets up and runs the card for the process's first
    // stream, or adds the channels to the card the open streams run. On failure *ppStream is
    // null, error holds the reason and the card is as the stream found it: ended up, run by
    // the other streams, or set up by the application, which the stream then refuses to take
    // over.
    static std::int32_t Open(const AUDCAP_STREAM_CONFIG* pConfig, CCaptureStream** ppStream, CStreamError& error);
    // Stops the stream and frees it; the process's last stream stops the card and ends it up.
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

    // Any thread. Stops this stream only: its channels are disabled, its reader gets what
    // was captured, then AUDCAP_STREAM_STOPPED; the card runs on for the other streams.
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
    // The first stream: everything between the card's set-up and its run, then the run; on
    // failure the caller ends the card up.
    std::int32_t Start(const AUDCAP_STREAM_CONFIG& config, CStreamError& error);
    // A later stream: its channels join the card the open streams run; on failure the card is
    // as it was.
    std::int32_t Join(const AUDCAP_STREAM_CONFIG& config, CStreamError& error);
    // Both: the channels' format (set on the listed channels and those of qwFormatted), then
    // the ring and the assembler, routed.
    std::int32_t Prepare(const AUDCAP_STREAM_CONFIG& config, std::uint32_t dwBoards, std::uint64_t qwFormatted,
                         CStreamError& error);
    std::int32_t SetFormat(const AUDCAP_STREAM_CONFIG& config, std::uint64_t qwOthers, CStreamError& error);
    // The channels of qwChannels enabled (dwEnable 1) or disabled (0).
    static std::int32_t EnableChannels(std::uint64_t qwChannels, std::uint32_t dwEnable, CStreamError& error);

    AUDCAP_STREAM_INFO m_Info{};
    std::uint32_t m_dwForkGeneration = 0;  // the opening process's
    bool m_bSequenceStamps = false;
    bool m_bCardHeld = false;  // a user of the toolkit's card choice
    std::uint64_t m_qwChannels = 0;  // bit (board << 4) | channel of each listed channel
    bool m_bRouted = false;           // the dispatcher routes m_qwChannels here
    CStreamRing m_Ring;
    CStreamClock m_Clock;
    CStreamAssembler m_Assembler{m_Ring};

    std::mutex m_StopLock;  // serialises Stop; the capture path never takes it
    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_bReading{false};  // a reader's call is in flight
};
