/* audcap stream: the card as a stream of frames, over a chosen list of channels.
 *
 * A stream sets the card up, sets the rate and bits asked for on the listed channels, enables
 * exactly those channels and runs the card through the library's public functions, as any
 * application would. The card delivers one block per channel per notification interval; the
 * stream aligns the blocks of one interval into a period of frames, in the order the channels
 * were listed, and keeps the periods in a ring that the reader empties, as interleaved frames
 * (AudcapStreamRead) or with the channels apart (AudcapStreamReadChannels). A block missing
 * for one channel (dropped by the card, or cut off by a stop) becomes silence on that channel
 * only and is counted as a gap: channels never shift against each other.
 *
 * Samples: 8 bits unsigned (silence 128) or 16 bits signed little-endian, as the boards
 * deliver them. All listed channels must share one rate and one sample size.
 *
 * Several streams may be open in a process at once over disjoint channel lists (a stream per
 * board, or per group of channels), sharing the process's one set-up of the card: the first open
 * sets the card up (every channel of its boards at the rate and bits asked for) and runs it,
 * later opens add their channels to the running card, and the last close ends it up. A later
 * open takes the card's rate, bits and interval (0 in the configuration) or asks for the same
 * ones and the same capture method; another one is refused (AUDCAP_STREAM_INVALID, naming
 * both), as is a channel of another open stream (AUDCAP_STREAM_BUSY, naming it). Each stream
 * has its own ring, frame indices (0 is its own first period), counts and clock model.
 * Threads: one reader at a time; AudcapStreamStop, AudcapStreamAvailable, AudcapStreamGetInfo
 * and AudcapStreamGetStatus from any thread; AudcapStreamClose when no other call on the stream
 * is in flight. No call allocates memory after the open; the capture callback takes no lock
 * that the reader holds. Linux only: the stream's descriptor is an eventfd.
 *
 * fork(): a stream belongs to the process that opened it; the card's threads exist only there.
 * In a child of fork() every call on an inherited stream returns AUDCAP_STREAM_FORKED at once
 * (AudcapStreamAvailable 0, AudcapStreamDescriptor -1), and AudcapStreamClose frees what the
 * child holds of it (its memory, its descriptor) without touching the card. A child of a process
 * that had a stream open, or that was opening or closing one in another thread at the fork,
 * cannot open one (AUDCAP_STREAM_FORKED, with the reason, at once): the card is set up and
 * running in the parent, whose stream goes on unaffected. A child that is to capture
 * execs a program of its own, or is forked before the stream is opened. */
#ifndef AUDCAP_STREAM_H
#define AUDCAP_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "audcap/audcap.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDCAP_STREAM_CHANNELS_MAX 64u

/* Results. */
#define AUDCAP_STREAM_OK 0        /* done */
#define AUDCAP_STREAM_TIMEOUT 1   /* read: the time-out passed before all frames asked for came */
#define AUDCAP_STREAM_OVERRUN 2   /* read: frames were dropped since the last read; none returned */
#define AUDCAP_STREAM_STOPPED 3   /* read: the stream is stopped and no frame is left */
#define AUDCAP_STREAM_BUSY 4      /* another thread is reading, a channel is in another open stream,
                                     or the application has set the card up itself */
#define AUDCAP_STREAM_INVALID 5   /* a null or out-of-range argument */
#define AUDCAP_STREAM_FAILED 6    /* the library refused; the error text says why */
#define AUDCAP_STREAM_FORKED 7    /* the stream belongs to the parent of this process (fork()),
                                     or this process was forked with a stream open: see fork() */

/* How the card's time stamps are read. */
#define AUDCAP_STREAM_STAMPS_TIME 0u      /* the capture time as a FILETIME (the boards, the virtual card) */
#define AUDCAP_STREAM_STAMPS_SEQUENCE 1u  /* each block's sequence number in its channel (the
                                             virtual card's sequence-stamp test mode) */

/* States of AUDCAP_STREAM_STATUS.dwState. */
#define AUDCAP_STREAM_STATE_RUNNING 1u
#define AUDCAP_STREAM_STATE_STOPPED 2u

typedef struct AUDCAP_STREAM AUDCAP_STREAM;

typedef struct AUDCAP_STREAM_CHANNEL {
    uint32_t dwBoard;
    uint32_t dwChannel;
} AUDCAP_STREAM_CHANNEL;

typedef struct AUDCAP_STREAM_CONFIG {
    uint32_t dwSize;          /* sizeof(AUDCAP_STREAM_CONFIG) */
    uint32_t dwChannelCount;  /* 1 to AUDCAP_STREAM_CHANNELS_MAX */
    const AUDCAP_STREAM_CHANNEL* pChannels;  /* in frame order; each (board, channel) once */
    uint32_t dwSampleFreq;    /* Hz, set on every listed channel; 0 keeps the boards' rate */
    uint32_t dwBitsPerSample; /* 8 or 16, set on every listed channel; 0 keeps the boards' */
    uint32_t dwIntervalMs;    /* the card's notification interval (one period); 0 keeps it */
    uint32_t dwPeriods;       /* ring size in periods, 2 to 1024; 0 for the default, 8 */
    uint32_t dwMethod;        /* CAPTURE_METHOD_CALLBACK, or CAPTURE_METHOD_EVENT (a collector
                                 thread of the stream's own waits for the blocks) */
    uint32_t dwStampMode;     /* AUDCAP_STREAM_STAMPS_* */
    /* Fields from here on are read only when dwSize covers them (a configuration of the
       first layout, AUDCAP_STREAM_CONFIG_SIZE_V1 bytes, captures from a board). */
    uint32_t dwCard;          /* AUDCAP_STREAM_CARD_*: which card the stream captures from */
    uint32_t dwVirtualBoards; /* boards of a virtual card the stream installs, 1 to
                                 AUD_BOARDS_MAX; 0 for $AUDCAP_VIRTUAL_BOARDS, else 1 */
} AUDCAP_STREAM_CONFIG;

/* The size of the configuration before dwCard; such a configuration is still accepted. */
#define AUDCAP_STREAM_CONFIG_SIZE_V1 offsetof(AUDCAP_STREAM_CONFIG, dwCard)

/* Which card a stream captures from (AUDCAP_STREAM_CONFIG.dwCard). */
#define AUDCAP_STREAM_CARD_BOARD 0u    /* the kernel driver's boards only (or a card the
                                          application installed itself under AUD_DEVICE_NAME);
                                          without one the open fails, saying so */
#define AUDCAP_STREAM_CARD_ANY 1u      /* the boards when the driver opens, else the built-in
                                          virtual card (audcap/virtual_card.h), installed for
                                          the process while streams use it */
#define AUDCAP_STREAM_CARD_VIRTUAL 2u  /* the built-in virtual card, even with boards present */

typedef struct AUDCAP_STREAM_INFO {
    uint32_t dwSize;          /* set by the caller: sizeof(AUDCAP_STREAM_INFO) */
    uint32_t dwChannelCount;
    uint32_t dwSampleFreq;
    uint32_t dwBitsPerSample;
    uint32_t dwBytesPerFrame; /* channels x bytes per sample */
    uint32_t dwIntervalMs;
    uint32_t dwPeriodFrames;  /* frames per period: interval x rate / 1000 */
    uint32_t dwPeriods;
    uint32_t dwBufferFrames;  /* periods x period frames */
    uint32_t dwMethod;
    uint32_t dwVirtual;       /* 1 when the stream captures from the built-in virtual card
                                 (written only when dwSize covers it: a caller may still pass
                                 AUDCAP_STREAM_INFO_SIZE_V1) */
} AUDCAP_STREAM_INFO;

#define AUDCAP_STREAM_INFO_SIZE_V1 offsetof(AUDCAP_STREAM_INFO, dwVirtual)

typedef struct AUDCAP_STREAM_STATUS {
    uint32_t dwSize;              /* set by the caller: sizeof(AUDCAP_STREAM_STATUS) */
    uint32_t dwState;             /* AUDCAP_STREAM_STATE_* */
    uint64_t qwFramesCaptured;    /* frames put into the ring since the open, gaps included */
    uint64_t qwFramesRead;        /* frames handed to the reader since the open */
    uint64_t qwFramesDropped;     /* frames lost because the reader fell behind */
    uint64_t qwOverruns;          /* times frames were dropped */
    uint32_t dwFramesAvailable;   /* frames waiting to be read */
    uint32_t dwChannelCount;
    int64_t llNextFrameTimeNs;    /* capture time of the next frame to be read, in nanoseconds
                                     since 1970-01-01 UTC; 0 when unknown or nothing waits */
    uint64_t aqwGaps[AUDCAP_STREAM_CHANNELS_MAX];       /* per listed channel: blocks missing, or
                                                           short (padded) or long (cut at the period) */
    uint64_t aqwGapFrames[AUDCAP_STREAM_CHANNELS_MAX];  /* per listed channel: frames of silence */
} AUDCAP_STREAM_STATUS;

/* A gap is counted as its block is placed or its period completed, before the period is
   captured but at most this many periods ahead: every gap a status counts lies in the frames
   before qwFramesCaptured + qwFramesDropped + AUDCAP_STREAM_GAP_AHEAD_PERIODS periods, and a gap
   it does not count lies in frames not yet read. */
#define AUDCAP_STREAM_GAP_AHEAD_PERIODS 4u

/* Sets up and runs the card for the channels of pConfig and opens a stream over them. On
 * failure the card is left ended up, *ppStream is null and, when pszError is not null, the
 * reason (the library's error records, or the stream's own refusal) is written to it, cut to
 * dwErrorSize bytes and NUL-terminated. */
AUDCAP_EXPORT int32_t AudcapStreamOpen(const AUDCAP_STREAM_CONFIG* pConfig, AUDCAP_STREAM** ppStream,
                                       char* pszError, uint32_t dwErrorSize);

/* Copies up to dwFrames interleaved frames into pFrames and stores the count in
 * *pdwFramesRead (may be null). Waits until all dwFrames came, dwTimeoutMs passed (0: no wait;
 * 0xFFFFFFFF: no limit), the stream stopped or an overrun happened, and returns:
 *   AUDCAP_STREAM_OK        all frames, or some and then a stop or an overrun (the overrun is
 *                           then reported by the next read);
 *   AUDCAP_STREAM_TIMEOUT   fewer than asked for (possibly none) when the time-out passed;
 *   AUDCAP_STREAM_OVERRUN   frames were dropped since the last read: no frame is copied, and
 *                           the next read goes on with the frames after the drop;
 *   AUDCAP_STREAM_STOPPED   stopped, and every frame captured before the stop has been read;
 *   AUDCAP_STREAM_BUSY      another thread is reading. */
AUDCAP_EXPORT int32_t AudcapStreamRead(AUDCAP_STREAM* pStream, void* pFrames, uint32_t dwFrames,
                                       uint32_t dwTimeoutMs, uint32_t* pdwFramesRead);

/* As AudcapStreamRead, with the frames taken apart: ppChannels holds one buffer per listed
 * channel, in the listed order, and each receives its channel's samples of the frames read,
 * packed (up to dwFrames x bytes per sample). Same waits, results and counts; the two reads may
 * be mixed on one stream. */
AUDCAP_EXPORT int32_t AudcapStreamReadChannels(AUDCAP_STREAM* pStream, void* const* ppChannels, uint32_t dwFrames,
                                               uint32_t dwTimeoutMs, uint32_t* pdwFramesRead);

/* ---- Time -----------------------------------------------------------------------------
 * Every frame of a stream has an index: 0 for the first frame of the first period after the
 * open, counting every frame since. Silence put in for a missing block and frames dropped by
 * an overrun take their indices too, so an index never slips against the card's clock.
 *
 * The card stamps each block with the capture time of its end: the instant after its last
 * sample. The stream fits those stamps to the frame indices with a clock model that rejects
 * the stamps' jitter and estimates the card's true rate against the system clock, and every
 * time below comes from that model: the capture time of a frame is the instant its sample was
 * taken, in nanoseconds on CLOCK_MONOTONIC and since 1970-01-01 UTC (the system clock's offset
 * from CLOCK_MONOTONIC as measured when the newest block came). Until the model has taken its
 * first block, and always in sequence-stamp mode (such stamps tell no time), no time is known
 * and AUDCAP_STREAM_TIME_VALID is clear. */
#define AUDCAP_STREAM_TIME_VALID 0x1u

typedef struct AUDCAP_STREAM_READ_INFO {
    uint32_t dwSize;                 /* set by the caller: sizeof(AUDCAP_STREAM_READ_INFO) */
    uint32_t dwFlags;                /* AUDCAP_STREAM_TIME_VALID when the two times are known */
    uint64_t qwFirstFrame;           /* index of the first frame the read returned (of the next
                                        frame to read when it returned none; for
                                        AUDCAP_STREAM_OVERRUN, of the first frame dropped) */
    int64_t llFirstFrameMonotonicNs; /* that frame's capture time on CLOCK_MONOTONIC */
    int64_t llFirstFrameUtcNs;       /* the same instant, nanoseconds since 1970-01-01 UTC */
    uint64_t qwFramesDropped;        /* AUDCAP_STREAM_OVERRUN: the frames this overrun dropped, so
                                        that the next read starts at qwFirstFrame +
                                        qwFramesDropped; otherwise 0 */
} AUDCAP_STREAM_READ_INFO;

/* AudcapStreamRead and AudcapStreamReadChannels that also tell where the frames read lie in
 * the stream and when they were captured: *pReadInfo (may be null) is filled in for every
 * result but AUDCAP_STREAM_BUSY and AUDCAP_STREAM_INVALID. */
AUDCAP_EXPORT int32_t AudcapStreamReadTimed(AUDCAP_STREAM* pStream, void* pFrames, uint32_t dwFrames,
                                            uint32_t dwTimeoutMs, uint32_t* pdwFramesRead,
                                            AUDCAP_STREAM_READ_INFO* pReadInfo);
AUDCAP_EXPORT int32_t AudcapStreamReadChannelsTimed(AUDCAP_STREAM* pStream, void* const* ppChannels,
                                                    uint32_t dwFrames, uint32_t dwTimeoutMs,
                                                    uint32_t* pdwFramesRead, AUDCAP_STREAM_READ_INFO* pReadInfo);

/* The clock model now. The capture time of frame n is llMonotonicNs + (n - qwFrame) x
 * dblFrameNs (and likewise in UTC); the frames captured by the moment t are those below
 * qwFrame + (t - llMonotonicNs) / dblFrameNs. AudcapStreamFrameTime and AudcapStreamFrameAt
 * do that arithmetic. */
typedef struct AUDCAP_STREAM_CLOCK {
    uint32_t dwSize;        /* set by the caller: sizeof(AUDCAP_STREAM_CLOCK) */
    uint32_t dwFlags;       /* AUDCAP_STREAM_TIME_VALID when the model has a fit */
    uint64_t qwFrame;       /* the reference frame: the one after the newest block taken in */
    int64_t llMonotonicNs;  /* the reference frame's capture time on CLOCK_MONOTONIC */
    int64_t llUtcNs;        /* the same instant in UTC */
    double dblFrameNs;      /* the length of one frame on CLOCK_MONOTONIC, as the model has it */
    double dblRatePpm;      /* the card's rate against the system clock, in parts per million:
                               (nominal frame length / dblFrameNs - 1) x 1e6, above 0 when the
                               card runs fast */
    uint64_t qwStamps;      /* block stamps the model has taken in since the open */
} AUDCAP_STREAM_CLOCK;

/* Any thread. AUDCAP_STREAM_OK with *pClock filled in (dwFlags tells whether the model has a
   fit yet). */
AUDCAP_EXPORT int32_t AudcapStreamGetClock(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_CLOCK* pClock);

/* Any thread. The capture time of frame qwFrame from the model (either pointer may be null):
   AUDCAP_STREAM_OK, or AUDCAP_STREAM_TIMEOUT while the model has no fit (times unknown). */
AUDCAP_EXPORT int32_t AudcapStreamFrameTime(const AUDCAP_STREAM* pStream, uint64_t qwFrame, int64_t* pllMonotonicNs,
                                            int64_t* pllUtcNs);

/* Any thread. The index of the frame being captured at llMonotonicNs: every frame below it was
   captured before that moment. AUDCAP_STREAM_OK, or AUDCAP_STREAM_TIMEOUT while the model has
   no fit. */
AUDCAP_EXPORT int32_t AudcapStreamFrameAt(const AUDCAP_STREAM* pStream, int64_t llMonotonicNs, uint64_t* pqwFrame);

/* Frames waiting to be read now. */
AUDCAP_EXPORT uint32_t AudcapStreamAvailable(const AUDCAP_STREAM* pStream);

/* A descriptor for poll(2): readable while at least one period waits, an overrun is waiting to
 * be reported, or the stream is stopped. While a blocking read waits for more frames, it is
 * raised only once they are all there (or a quarter of the ring), for an overrun or for the
 * stop, so that the read wakes once rather than at every period. Owned by the stream; never
 * read or close it. */
AUDCAP_EXPORT int AudcapStreamDescriptor(const AUDCAP_STREAM* pStream);

/* Drops every frame waiting and a pending overrun report (not counted as dropped); the next
 * read starts with the next period captured. For the reader's thread. */
AUDCAP_EXPORT int32_t AudcapStreamDiscard(AUDCAP_STREAM* pStream);

/* Stops the stream: its channels are disabled (the card runs on for the process's other
 * streams). A blocked reader wakes; frames captured before the stop can still be read, then
 * reads return AUDCAP_STREAM_STOPPED. Any thread, any number of times. */
AUDCAP_EXPORT int32_t AudcapStreamStop(AUDCAP_STREAM* pStream);

AUDCAP_EXPORT int32_t AudcapStreamGetInfo(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_INFO* pInfo);
AUDCAP_EXPORT int32_t AudcapStreamGetStatus(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_STATUS* pStatus);

/* Stops the card if it runs, ends it up and frees the stream. Null is ignored. */
AUDCAP_EXPORT void AudcapStreamClose(AUDCAP_STREAM* pStream);

/* A short English text for an AUDCAP_STREAM_* result. */
AUDCAP_EXPORT const char* AudcapStreamResultText(int32_t nResult);

#ifdef __cplusplus
} /* extern "C" */

#include <string>
#include <utility>

namespace audcap {

/* Owns one open stream; closes it when destroyed. */
class CStream {
public:
    CStream() = default;
    ~CStream() { Close(); }
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;
    CStream(CStream&& other) noexcept : m_pStream(std::exchange(other.m_pStream, nullptr)) {}
    CStream& operator=(CStream&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_pStream = std::exchange(other.m_pStream, nullptr);
        }
        return *this;
    }

    /* Closes a stream already open, then opens one; pError (may be null) receives the reason
       of a failure. */
    int32_t Open(const AUDCAP_STREAM_CONFIG& config, std::string* pError = nullptr)
    {
        Close();
        char szError[1024] = {};
        const int32_t nResult = AudcapStreamOpen(&config, &m_pStream, szError, sizeof(szError));
        if (nResult != AUDCAP_STREAM_OK && pError != nullptr) {
            *pError = szError;
        }
        return nResult;
    }
    int32_t Read(void* pFrames, uint32_t dwFrames, uint32_t dwTimeoutMs, uint32_t* pdwFramesRead = nullptr)
    {
        return AudcapStreamRead(m_pStream, pFrames, dwFrames, dwTimeoutMs, pdwFramesRead);
    }
    int32_t ReadChannels(void* const* ppChannels, uint32_t dwFrames, uint32_t dwTimeoutMs,
                         uint32_t* pdwFramesRead = nullptr)
    {
        return AudcapStreamReadChannels(m_pStream, ppChannels, dwFrames, dwTimeoutMs, pdwFramesRead);
    }
    int32_t ReadTimed(void* pFrames, uint32_t dwFrames, uint32_t dwTimeoutMs, uint32_t* pdwFramesRead,
                      AUDCAP_STREAM_READ_INFO* pReadInfo)
    {
        return AudcapStreamReadTimed(m_pStream, pFrames, dwFrames, dwTimeoutMs, pdwFramesRead, pReadInfo);
    }
    int32_t ReadChannelsTimed(void* const* ppChannels, uint32_t dwFrames, uint32_t dwTimeoutMs,
                              uint32_t* pdwFramesRead, AUDCAP_STREAM_READ_INFO* pReadInfo)
    {
        return AudcapStreamReadChannelsTimed(m_pStream, ppChannels, dwFrames, dwTimeoutMs, pdwFramesRead, pReadInfo);
    }
    int32_t GetClock(AUDCAP_STREAM_CLOCK* pClock) const { return AudcapStreamGetClock(m_pStream, pClock); }
    int32_t FrameTime(uint64_t qwFrame, int64_t* pllMonotonicNs, int64_t* pllUtcNs = nullptr) const
    {
        return AudcapStreamFrameTime(m_pStream, qwFrame, pllMonotonicNs, pllUtcNs);
    }
    int32_t FrameAt(int64_t llMonotonicNs, uint64_t* pqwFrame) const
    {
        return AudcapStreamFrameAt(m_pStream, llMonotonicNs, pqwFrame);
    }
    uint32_t Available() const { return AudcapStreamAvailable(m_pStream); }
    int Descriptor() const { return AudcapStreamDescriptor(m_pStream); }
    int32_t Discard() { return AudcapStreamDiscard(m_pStream); }
    int32_t Stop() { return AudcapStreamStop(m_pStream); }
    int32_t GetInfo(AUDCAP_STREAM_INFO* pInfo) const { return AudcapStreamGetInfo(m_pStream, pInfo); }
    int32_t GetStatus(AUDCAP_STREAM_STATUS* pStatus) const { return AudcapStreamGetStatus(m_pStream, pStatus); }
    void Close()
    {
        AudcapStreamClose(m_pStream);
        m_pStream = nullptr;
    }
    bool IsOpen() const { return m_pStream != nullptr; }
    AUDCAP_STREAM* Get() const { return m_pStream; }

private:
    AUDCAP_STREAM* m_pStream = nullptr;
};

}  // namespace audcap
#endif

#endif
