// The device's PCM: an alsa-lib I/O plugin (capture only) over one stream of the card.
//
// alsa-lib keeps the PCM's buffer (its pseudo-mmap mode); the plugin moves the stream's
// frames into that buffer whenever the client asks for the position or polls, so the
// hardware position is the count of frames moved since the last prepare, and a client's
// period need not be the card's: poll reports a period only when the client's minimum is
// there, and the stream's descriptor is quiet again once its frames are moved, so nothing
// spins. Read/write and mmap access both read that buffer; non-interleaved access has the
// stream read each channel apart into its own area of it.
//
// The stream (the card set up and running) opens at the first prepare after hw_params; a
// prepare of an open stream and the start discard what waits (frames from before the start
// or from before an overrun); drop, hw_free and close close it, which stops and ends up the
// card. An overrun (the buffer is full and more frames wait, or the stream itself dropped
// frames) is reported once as -EPIPE (the state XRUN), and the next prepare recovers. Every
// frame of the stream has an index that never slips: an overrun's count is the distance from
// the client's next frame to the first one it reads after the recovery, and the delay is the
// distance from the client's next frame to the one the clock model says is being captured.
//
// Channel maps: every listed channel is its own channel without a speaker position
// (SND_CHMAP_UNKNOWN), one fixed map for each channel count a client may take.
//
// At exit the library's process-wide objects are destroyed after the plugin's (the plugin
// depends on the library), yet a client may close its PCM later, from an exit handler of its
// own (sox does): the plugin's exit closes every stream while the library still stands, and
// what runs after it touches the library no more.
#pragma once

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audcap/stream.h"
#include "plugin_args.h"

class CCapturePcm {
public:
    // Creates the PCM of a pcm definition of type audcap: chooses the card, checks the
    // channels against it and sets the card's constraints. A negative errno after SNDERR.
    static int Open(snd_pcm_t** ppPcm, const char* pszName, const PluginArgs& args, int nMode);

    CCapturePcm(const CCapturePcm&) = delete;
    CCapturePcm& operator=(const CCapturePcm&) = delete;

    // Closes every PCM's stream and ends the card's use; called once, at the process's exit.
    static void EndProcess();

private:
    explicit CCapturePcm(const PluginArgs& args);
    ~CCapturePcm();

    int SetConstraints();
    int OpenStream();
    void CloseStream();
    void Pull();
    void Discard();
    std::uint64_t ClientNextFrame() const;
    void BeginLoss();
    void EndLoss(std::uint64_t qwFirstKept);
    snd_pcm_uframes_t Avail() const;
    bool IsRunning() const;
    std::uint32_t MapChannels() const;

    static CCapturePcm* Self(snd_pcm_ioplug_t* pIo);
    static int OnStart(snd_pcm_ioplug_t* pIo);
    static int OnStop(snd_pcm_ioplug_t* pIo);
    static snd_pcm_sframes_t OnPointer(snd_pcm_ioplug_t* pIo);
    static int OnClose(snd_pcm_ioplug_t* pIo);
    static int OnHwParams(snd_pcm_ioplug_t* pIo, snd_pcm_hw_params_t* pParams);
    static int OnHwFree(snd_pcm_ioplug_t* pIo);
    static int OnSwParams(snd_pcm_ioplug_t* pIo, snd_pcm_sw_params_t* pParams);
    static int OnPrepare(snd_pcm_ioplug_t* pIo);
    static int OnPollDescriptorsCount(snd_pcm_ioplug_t* pIo);
    static int OnPollDescriptors(snd_pcm_ioplug_t* pIo, struct pollfd* pFds, unsigned int nSpace);
    static int OnDelay(snd_pcm_ioplug_t* pIo, snd_pcm_sframes_t* pDelay);
    static int OnPollRevents(snd_pcm_ioplug_t* pIo, struct pollfd* pFds, unsigned int nFds, unsigned short* pRevents);
    static snd_pcm_chmap_query_t** OnQueryChmaps(snd_pcm_ioplug_t* pIo);
    static snd_pcm_chmap_t* OnGetChmap(snd_pcm_ioplug_t* pIo);
    static int OnSetChmap(snd_pcm_ioplug_t* pIo, const snd_pcm_chmap_t* pMap);

    static const snd_pcm_ioplug_callback_t s_Callbacks;

    // The PCMs of the process, guarded by s_LiveLock (taken before any PCM's m_Lock).
    static std::mutex s_LiveLock;
    static CCapturePcm* s_pLive;
    static std::atomic<bool> s_bEnded;  // the process is exiting: no stream opens any more
    CCapturePcm* m_pNextLive;
    CCapturePcm* m_pPrevLive;

    snd_pcm_ioplug_t m_Io;
    const PluginArgs m_Args;
    bool m_bCardHeld;
    std::vector<AUDCAP_STREAM_CHANNEL> m_vecChannels;

    // Guards everything below. Taken inside alsa-lib's PCM lock (position, start, stop) and
    // without it (prepare, poll); nothing that takes the PCM lock is called while it is held.
    std::mutex m_Lock;
    audcap::CStream m_Stream;
    std::uint32_t m_dwChannels;          // the first m_dwChannels of m_vecChannels
    std::uint32_t m_dwRate;
    std::uint32_t m_dwBits;
    std::uint32_t m_dwIntervalMs;
    std::uint32_t m_dwPeriods;           // the stream's ring, in its periods
    snd_pcm_uframes_t m_BufferFrames;    // the client's buffer
    snd_pcm_uframes_t m_Boundary;        // where alsa-lib's positions wrap
    snd_pcm_uframes_t m_AvailMin;        // frames a poll waits for
    std::uint64_t m_qwPosition;          // frames moved into the buffer since the prepare
    bool m_bOverrun;                     // reported as -EPIPE until the next prepare
    // Frame indices of the stream (counted from its open, drops included).
    bool m_bNextKnown;                   // m_qwNextFrame is known (not right after a discard)
    std::uint64_t m_qwNextFrame;         // the frame after the last one moved into the buffer
    bool m_bLossPending;                 // an overrun's frames are counted at the next read
    std::uint64_t m_qwLostFrom;          // the client's next frame when the overrun came
    std::uint64_t m_qwDropped;           // frames lost to overruns, for the verbose totals
    std::uint64_t m_qwOverruns;
};
