// The device's PCM: alsa-lib's I/O plugin callbacks over one stream of the card.
#include "capture_pcm.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include "audcap/virtual_card.h"
#include "client/card_choice.h"

namespace {

// Caps two things: the periods a client may ask for in SetConstraints, and the ring OnHwParams
// sizes for the stream.
constexpr std::uint32_t STREAM_PERIODS_MAX = 1024;  // the stream's ring
constexpr std::uint32_t BUFFER_SECONDS_MAX = 10;    // at the highest rate and the widest sample
constexpr std::uint32_t RATE_MIN = audcap::VCARD_SAMPLE_FREQS[0];
// Taking the first and last entries as the limits holds while the frequency table is in ascending
// order.
constexpr std::uint32_t RATE_MAX = audcap::VCARD_SAMPLE_FREQS[std::size(audcap::VCARD_SAMPLE_FREQS) - 1];

// The card's interval for a client's period: the longest whole number of milliseconds whose
// block fits in the period (so that a period asked for by time, --period-time or latency-time,
// is one interval), within the card's 10 to 1000 ms. A shorter period is served by 10 ms
// intervals, a longer one by 1000 ms ones: the client is woken once its period is there.
std::uint32_t CardInterval(snd_pcm_uframes_t period, std::uint32_t dwRate)
{
    std::uint64_t qwMs = static_cast<std::uint64_t>(period) * 1000 / dwRate;
    // The block of k ms holds k x rate / 1000 frames, rounded down: one more ms may still fit.
    if ((qwMs + 1) * dwRate / 1000 <= period) {
        ++qwMs;
    }
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(qwMs, audcap::VCARD_INTERVAL_MIN, audcap::VCARD_INTERVAL_MAX));
}

// Bytes of a channel map of dwChannels positions (alsa-lib's maps end in their positions).
std::size_t ChmapBytes(std::uint32_t dwChannels)
{
    return sizeof(snd_pcm_chmap_t) + dwChannels * sizeof(unsigned int);
}

// Every one of dwChannels channels without a speaker position.
void SetUnpositioned(snd_pcm_chmap_t& map, std::uint32_t dwChannels)
{
    map.channels = dwChannels;
    for (std::uint32_t i = 0; i < dwChannels; ++i) {
        map.pos[i] = SND_CHMAP_UNKNOWN;
    }
}

// Runs CCapturePcm::EndProcess at exit, before the library's own objects go.
struct CPcmExitGuard {
    CPcmExitGuard() = default;
    // Not copyable, since the destructor of each copy would run EndProcess once more.
    CPcmExitGuard(const CPcmExitGuard&) = delete;
    CPcmExitGuard& operator=(const CPcmExitGuard&) = delete;
    ~CPcmExitGuard() { CCapturePcm::EndProcess(); }
};
CPcmExitGuard g_ExitGuard;

std::atomic<bool> g_bAnnounced{false};  // the virtual card's notice is given once per process

// Adds the PCM to the card's users; dwBoards receives the boards the card has.
bool AcquireCard(const PluginArgs& args, std::uint32_t& dwBoards, std::string& strError)
{
    CARD_HELD held;
    CARD_REFUSAL refusal;
    if (!CCardChoice::Acquire({args.bForceVirtual ? ECardWanted::Virtual : ECardWanted::Any, args.dwVirtualBoards},
                              held, refusal)) {
        strError = refusal.strText;
        return false;
    }
    if (held.bStandIn && !args.bQuiet && !g_bAnnounced.exchange(true)) {
        std::fprintf(stderr, "audcap: no capture board found; using the built-in virtual card (%u %s)\n",
                     static_cast<unsigned>(held.dwBoardCount), held.dwBoardCount == 1 ? "board" : "boards");
    }
    dwBoards = held.dwBoardCount;
    return true;
}

}  // namespace

std::mutex CCapturePcm::s_LiveLock;
// Head of a doubly linked list threaded through the objects themselves. Open inserts at the front
// and the destructor unlinks.
CCapturePcm* CCapturePcm::s_pLive = nullptr;
// Atomic because OpenStream reads it under a PCM's m_Lock, while EndProcess sets it before taking
// any lock.
std::atomic<bool> CCapturePcm::s_bEnded{false};

const snd_pcm_ioplug_callback_t CCapturePcm::s_Callbacks = [] {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = OnStart;
    callbacks.stop = OnStop;
    callbacks.pointer = OnPointer;
    callbacks.close = OnClose;
    callbacks.hw_params = OnHwParams;
    callbacks.hw_free = OnHwFree;
    callbacks.sw_params = OnSwParams;
    callbacks.prepare = OnPrepare;
    callbacks.poll_descriptors_count = OnPollDescriptorsCount;
    callbacks.poll_descriptors = OnPollDescriptors;
    callbacks.poll_revents = OnPollRevents;
    callbacks.delay = OnDelay;
    callbacks.query_chmaps = OnQueryChmaps;
    callbacks.get_chmap = OnGetChmap;
    callbacks.set_chmap = OnSetChmap;
    return callbacks;
}();

CCapturePcm::CCapturePcm(const PluginArgs& args)
    : m_pNextLive(nullptr),
      m_pPrevLive(nullptr),
      m_Io{},
      m_Args(args),
      m_bCardHeld(false),
      m_dwChannels(0),
      m_dwRate(0),
      m_dwBits(0),
      m_dwIntervalMs(0),
      m_dwPeriods(0),
      m_BufferFrames(0),
      m_Boundary(0),
      m_AvailMin(1),
      m_qwPosition(0),
      m_bOverrun(false),
      m_bNextKnown(false),
      m_qwNextFrame(0),
      m_bLossPending(false),
      m_qwLostFrom(0),
      m_qwDropped(0),
      m_qwOverruns(0)
{
}

// Unlinks without checking that the object is in the list, so Open links it straight after
// construction, before any path that deletes it. The caller must not hold s_LiveLock, nor this
// PCM's m_Lock, which goes with the object.
CCapturePcm::~CCapturePcm()
{
    {
        std::lock_guard<std::mutex> lock(s_LiveLock);
        (m_pPrevLive != nullptr ? m_pPrevLive->m_pNextLive : s_pLive) = m_pNextLive;
        if (m_pNextLive != nullptr) {
            m_pNextLive->m_pPrevLive = m_pPrevLive;
        }
    }
    // Open also deletes objects whose Acquire failed, and those have no card to give back.
    if (m_bCardHeld) {
        CCardChoice::Release();
    }
}

void CCapturePcm::EndProcess()
{
    s_bEnded = true;  // first: a prepare that runs meanwhile opens nothing after its PCM's close here
    std::lock_guard<std::mutex> lock(s_LiveLock);
    // Holding s_LiveLock for the whole walk keeps the nodes alive, as a destructor has to wait for
    // it to unlink. The objects are not deleted here. A later close by the client finds the stream
    // closed, and CloseStream returns at once.
    for (CCapturePcm* pPcm = s_pLive; pPcm != nullptr; pPcm = pPcm->m_pNextLive) {
        // Waits for a prepare already under way. If that one passed the s_bEnded check before the
        // flag was set, its stream is open by now and is closed here.
        std::lock_guard<std::mutex> pcmLock(pPcm->m_Lock);
        pPcm->CloseStream();
    }
    CCardChoice::EndProcess();
}

int CCapturePcm::Open(snd_pcm_t** ppPcm, const char* pszName, const PluginArgs& args, int nMode)
{
    CCapturePcm* pPcm = nullptr;
    std::string strError;
    try {
        pPcm = new CCapturePcm(args);
        {
            std::lock_guard<std::mutex> lock(s_LiveLock);
            pPcm->m_pNextLive = s_pLive;
            if (s_pLive != nullptr) {
                s_pLive->m_pPrevLive = pPcm;
            }
            s_pLive = pPcm;
        }
        std::uint32_t dwBoards = 0;
        pPcm->m_bCardHeld = AcquireCard(args, dwBoards, strError);
        if (!pPcm->m_bCardHeld || !PluginResolveChannels(args, dwBoards, pPcm->m_vecChannels, strError)) {
            SNDERR("audcap: %s", strError.c_str());
            delete pPcm;
            return -ENODEV;
        }
    } catch (const std::bad_alloc&) {
        delete pPcm;
        return -ENOMEM;
    }
    pPcm->m_Io.version = SND_PCM_IOPLUG_VERSION;
    pPcm->m_Io.name = "audcap capture card";
    pPcm->m_Io.callback = &s_Callbacks;
    pPcm->m_Io.private_data = pPcm;
    pPcm->m_Io.poll_fd = -1;  // the stream's descriptor, through the poll callbacks
    pPcm->m_Io.mmap_rw = 1;
    // Positions up to alsa-lib's boundary, so that a whole buffer moved at once is not lost.
    pPcm->m_Io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    int nErr = snd_pcm_ioplug_create(&pPcm->m_Io, pszName, SND_PCM_STREAM_CAPTURE, nMode);
    if (nErr < 0) {
        delete pPcm;
        return nErr;
    }
    // From here the PCM owns pPcm: its close callback deletes it.
    nErr = pPcm->SetConstraints();
    if (nErr < 0) {
        snd_pcm_ioplug_delete(&pPcm->m_Io);
        return nErr;
    }
    *ppPcm = pPcm->m_Io.pcm;
    return 0;
}

int CCapturePcm::SetConstraints()
{
    // Non-interleaved access reads each channel's samples apart, straight into its own area.
    static const unsigned int s_auAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                              SND_PCM_ACCESS_RW_NONINTERLEAVED, SND_PCM_ACCESS_MMAP_NONINTERLEAVED};
    // The card's 8-bit samples are unsigned, its 16-bit ones signed little-endian.
    static const unsigned int s_auFormats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
    const unsigned int uChannels = static_cast<unsigned int>(m_vecChannels.size());
    // A client takes the first 1 to N of the listed channels (all of them with EXACT).
    const unsigned int uChannelsMin = m_Args.bExact ? uChannels : 1;
    // alsa-lib bounds a plugin's periods and buffers in bytes, whatever the rate and frame size:
    // these cover every rate and sample size, and the hardware parameters check the buffer
    // against the card's intervals at the rate chosen.
    const unsigned int uPeriodMin = audcap::VCARD_INTERVAL_MIN * RATE_MIN / 1000 * uChannelsMin;
    const unsigned int uPeriodMax = audcap::VCARD_INTERVAL_MAX * RATE_MAX / 1000 * uChannels * 2;
    int nErr = snd_pcm_ioplug_set_param_list(&m_Io, SND_PCM_IOPLUG_HW_ACCESS, std::size(s_auAccess), s_auAccess);
    if (nErr >= 0) {
        nErr = snd_pcm_ioplug_set_param_list(&m_Io, SND_PCM_IOPLUG_HW_FORMAT, std::size(s_auFormats), s_auFormats);
    }
    if (nErr >= 0) {
        nErr = snd_pcm_ioplug_set_param_minmax(&m_Io, SND_PCM_IOPLUG_HW_CHANNELS, uChannelsMin, uChannels);
    }
    if (nErr >= 0) {
        nErr = snd_pcm_ioplug_set_param_list(&m_Io, SND_PCM_IOPLUG_HW_RATE, std::size(audcap::VCARD_SAMPLE_FREQS),
                                             audcap::VCARD_SAMPLE_FREQS);
    }
    if (nErr >= 0) {
        nErr = snd_pcm_ioplug_set_param_minmax(&m_Io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, uPeriodMin, uPeriodMax);
    }
    if (nErr >= 0) {
        nErr = snd_pcm_ioplug_set_param_minmax(&m_Io, SND_PCM_IOPLUG_HW_PERIODS, 2, STREAM_PERIODS_MAX);
    }
    if (nErr >= 0) {
        nErr = snd_pcm_ioplug_set_param_minmax(&m_Io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 2 * uPeriodMin,
                                               BUFFER_SECONDS_MAX * RATE_MAX * uChannels * 2);
    }
    return nErr;
}

CCapturePcm* CCapturePcm::Self(snd_pcm_ioplug_t* pIo)
{
    return static_cast<CCapturePcm*>(pIo->private_data);
}

bool CCapturePcm::IsRunning() const
{
    return m_Io.state == SND_PCM_STATE_RUNNING || m_Io.state == SND_PCM_STATE_DRAINING;
}

// Frames moved into the buffer that the client has not read yet. Adding the boundary before
// subtracting keeps the unsigned result right when the position has wrapped and the client's has
// not: with a boundary of 1000, position 1010 and appl_ptr 990 give (10 + 1000 - 990) % 1000 = 20.
snd_pcm_uframes_t CCapturePcm::Avail() const
{
    const snd_pcm_uframes_t hw = static_cast<snd_pcm_uframes_t>(m_qwPosition % m_Boundary);
    return (hw + m_Boundary - m_Io.appl_ptr % m_Boundary) % m_Boundary;
}

int CCapturePcm::OpenStream()
{
    if (s_bEnded) {
        SNDERR("audcap: the process is exiting");
        return -ENODEV;
    }
    AUDCAP_STREAM_CONFIG config{};
    config.dwSize = sizeof(config);
    config.dwChannelCount = m_dwChannels;
    config.pChannels = m_vecChannels.data();
    config.dwSampleFreq = m_dwRate;
    config.dwBitsPerSample = m_dwBits;
    config.dwIntervalMs = m_dwIntervalMs;
    config.dwPeriods = m_dwPeriods;
    config.dwMethod = CAPTURE_METHOD_CALLBACK;
    config.dwStampMode = AUDCAP_STREAM_STAMPS_TIME;
    std::string strError;
    const std::int32_t nResult = m_Stream.Open(config, &strError);
    if (nResult != AUDCAP_STREAM_OK) {
        SNDERR("audcap: the card cannot capture: %s", strError.c_str());
        return nResult == AUDCAP_STREAM_BUSY ? -EBUSY : nResult == AUDCAP_STREAM_INVALID ? -EINVAL : -EIO;
    }
    m_bNextKnown = false;
    m_bLossPending = false;
    m_qwDropped = 0;
    m_qwOverruns = 0;
    if (m_Args.bVerbose) {
        std::fprintf(stderr, "audcap: capturing %u channels at %u Hz, %u bits: interval %u ms, %u periods of %u frames\n",
                     config.dwChannelCount, m_dwRate, m_dwBits, m_dwIntervalMs, m_dwPeriods,
                     m_dwIntervalMs * m_dwRate / 1000);
    }
    return 0;
}

// Does nothing when no stream is open, so stop, hw_free, close and process exit may follow one
// another in any order. The caller holds m_Lock.
void CCapturePcm::CloseStream()
{
    if (!m_Stream.IsOpen()) {
        return;
    }
    if (m_Args.bVerbose) {
        AUDCAP_STREAM_STATUS status{};
        status.dwSize = sizeof(status);
        // Read before Close, while the stream still has its counts.
        m_Stream.GetStatus(&status);
        std::fprintf(stderr, "audcap: stream closed: %llu frames captured, %llu dropped in %llu overruns\n",
                     static_cast<unsigned long long>(status.qwFramesCaptured),
                     static_cast<unsigned long long>(m_qwDropped), static_cast<unsigned long long>(m_qwOverruns));
    }
    m_Stream.Close();
}

void CCapturePcm::Discard()
{
    m_Stream.Discard();
    m_bNextKnown = false;  // until the next read tells where it goes on
}

std::uint64_t CCapturePcm::ClientNextFrame() const
{
    return m_qwNextFrame - Avail();
}

void CCapturePcm::BeginLoss()
{
    m_bOverrun = true;
    ++m_qwOverruns;
    m_bLossPending = true;
    m_qwLostFrom = ClientNextFrame();  // the frames still in the buffer go at the prepare too
}

void CCapturePcm::EndLoss(std::uint64_t qwFirstKept)
{
    if (!m_bLossPending) {
        return;
    }
    m_bLossPending = false;
    // Frames keep their indices through drops and discards: the overrun lost every frame from
    // the client's next one to the first one it reads after the recovery.
    const std::uint64_t qwDropped = qwFirstKept - m_qwLostFrom;
    m_qwDropped += qwDropped;
    if (m_Args.bVerbose) {
        std::fprintf(stderr, "audcap: overrun: %llu frames dropped\n", static_cast<unsigned long long>(qwDropped));
    }
}

void CCapturePcm::Pull()
{
    if (m_bOverrun) {
        return;
    }
    const snd_pcm_channel_area_t* pAreas = snd_pcm_ioplug_mmap_areas(&m_Io);
    const bool bApart =
        m_Io.access == SND_PCM_ACCESS_RW_NONINTERLEAVED || m_Io.access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
    void* apChannels[AUDCAP_STREAM_CHANNELS_MAX];
    for (;;) {
        const snd_pcm_uframes_t avail = Avail();
        if (avail >= m_BufferFrames) {
            // The client is a whole buffer behind: what waits beyond it would overwrite.
            if (m_Stream.Available() > 0) {
                BeginLoss();
            }
            return;
        }
        const snd_pcm_uframes_t offset = static_cast<snd_pcm_uframes_t>(m_qwPosition % m_BufferFrames);
        const snd_pcm_uframes_t frames = std::min(m_BufferFrames - avail, m_BufferFrames - offset);
        // Every channel's area at the offset; interleaved, the first one's is the frame's.
        for (std::uint32_t c = 0; c < (bApart ? m_dwChannels : 1); ++c) {
            apChannels[c] = static_cast<char*>(pAreas[c].addr) + (pAreas[c].first + offset * pAreas[c].step) / 8;
        }
        std::uint32_t dwRead = 0;
        AUDCAP_STREAM_READ_INFO info{};
        info.dwSize = sizeof(info);
        const std::int32_t nResult =
            bApart ? m_Stream.ReadChannelsTimed(apChannels, static_cast<std::uint32_t>(frames), 0, &dwRead, &info)
                   : m_Stream.ReadTimed(apChannels[0], static_cast<std::uint32_t>(frames), 0, &dwRead, &info);
        if (nResult == AUDCAP_STREAM_BUSY || nResult == AUDCAP_STREAM_INVALID) {
            return;
        }
        // The first frame read (or, for an overrun, dropped) ends a loss still to be counted.
        EndLoss(info.qwFirstFrame);
        m_qwPosition += dwRead;
        m_qwNextFrame = info.qwFirstFrame + dwRead;
        m_bNextKnown = true;
        if (nResult == AUDCAP_STREAM_OVERRUN) {
            BeginLoss();
            return;
        }
        if (nResult == AUDCAP_STREAM_STOPPED) {
            // A stopped stream (the card gave up) also ends the capture; the prepare reopens it.
            m_bOverrun = true;
            return;
        }
        if (nResult != AUDCAP_STREAM_OK) {
            return;  // nothing more waits
        }
    }
}

int CCapturePcm::OnStart(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    if (!pSelf->m_Stream.IsOpen()) {
        return -EBADFD;
    }
    // Frames from before the start are not part of the capture.
    pSelf->Discard();
    return 0;
}

int CCapturePcm::OnStop(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    // The stream is closed rather than paused, so a new start needs a prepare first; OnStart
    // returns -EBADFD without one.
    pSelf->CloseStream();
    return 0;
}

snd_pcm_sframes_t CCapturePcm::OnPointer(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    // Before the start nothing is moved, so the position stays at 0 after a prepare.
    if (pSelf->IsRunning() && pSelf->m_Stream.IsOpen()) {
        pSelf->Pull();
    }
    // Checked after Pull, so an overrun found in this very call is reported at once instead of a
    // position.
    if (pSelf->m_bOverrun) {
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(pSelf->m_qwPosition % pSelf->m_Boundary);
}

int CCapturePcm::OnClose(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    {
        // The inner scope releases m_Lock before the delete, since a mutex must not be destroyed
        // while locked. It also keeps the lock order, as the destructor takes s_LiveLock.
        std::lock_guard<std::mutex> lock(pSelf->m_Lock);
        pSelf->CloseStream();
    }
    delete pSelf;
    return 0;
}

int CCapturePcm::OnHwParams(snd_pcm_ioplug_t* pIo, snd_pcm_hw_params_t*)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    const std::uint32_t dwChannels = pIo->channels;
    const std::uint32_t dwRate = pIo->rate;
    const std::uint32_t dwBits = pIo->format == SND_PCM_FORMAT_U8 ? 8 : 16;
    const std::uint32_t dwIntervalMs = CardInterval(pIo->period_size, dwRate);
    const std::uint64_t qwStreamPeriod = static_cast<std::uint64_t>(dwIntervalMs) * dwRate / 1000;
    // The card delivers a whole interval at once: a buffer that cannot hold two of them
    // overruns at every block.
    if (pIo->buffer_size < 2 * qwStreamPeriod) {
        SNDERR("audcap: a buffer of %lu frames is shorter than two of the card's periods (2 x %u ms = %llu frames at "
               "%u Hz): ask for a buffer of at least %u ms",
               static_cast<unsigned long>(pIo->buffer_size), dwIntervalMs,
               static_cast<unsigned long long>(2 * qwStreamPeriod), dwRate, 2 * dwIntervalMs);
        return -EINVAL;
    }
    const std::uint32_t dwPeriods = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>((pIo->buffer_size + qwStreamPeriod - 1) / qwStreamPeriod, 2, STREAM_PERIODS_MAX));
    if (dwChannels != pSelf->m_dwChannels || dwRate != pSelf->m_dwRate || dwBits != pSelf->m_dwBits ||
        dwIntervalMs != pSelf->m_dwIntervalMs || dwPeriods != pSelf->m_dwPeriods) {
        pSelf->CloseStream();  // the next prepare opens it with these
    }
    pSelf->m_dwChannels = dwChannels;
    pSelf->m_dwRate = dwRate;
    pSelf->m_dwBits = dwBits;
    pSelf->m_dwIntervalMs = dwIntervalMs;
    pSelf->m_dwPeriods = dwPeriods;
    pSelf->m_BufferFrames = pIo->buffer_size;
    pSelf->m_Boundary = pIo->buffer_size;  // until the software parameters give alsa-lib's
    pSelf->m_AvailMin = pIo->period_size;
    return 0;
}

int CCapturePcm::OnHwFree(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    pSelf->CloseStream();
    return 0;
}

int CCapturePcm::OnSwParams(snd_pcm_ioplug_t* pIo, snd_pcm_sw_params_t* pParams)
{
    CCapturePcm* pSelf = Self(pIo);
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_uframes_t availMin = 0;
    snd_pcm_sw_params_get_boundary(pParams, &boundary);
    snd_pcm_sw_params_get_avail_min(pParams, &availMin);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    // A boundary still at 0 would make the position arithmetic divide by zero, so the previous
    // value is kept.
    if (boundary > 0) {
        pSelf->m_Boundary = boundary;
    }
    // With a minimum of 0, OnPollRevents would report data for an empty buffer.
    pSelf->m_AvailMin = std::max<snd_pcm_uframes_t>(availMin, 1);
    return 0;
}

int CCapturePcm::OnPrepare(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    if (pSelf->m_Stream.IsOpen()) {
        AUDCAP_STREAM_STATUS status{};
        status.dwSize = sizeof(status);
        pSelf->m_Stream.GetStatus(&status);
        if (status.dwState == AUDCAP_STREAM_STATE_STOPPED) {
            pSelf->CloseStream();
        }
    }
    if (pSelf->m_Stream.IsOpen()) {
        pSelf->Discard();
    } else {
        int nErr = 0;
        try {
            nErr = pSelf->OpenStream();
        } catch (const std::bad_alloc&) {
            nErr = -ENOMEM;
        }
        if (nErr < 0) {
            return nErr;
        }
    }
    pSelf->m_qwPosition = 0;
    pSelf->m_bOverrun = false;
    return 0;
}

int CCapturePcm::OnPollDescriptorsCount(snd_pcm_ioplug_t*)
{
    return 1;
}

int CCapturePcm::OnPollDescriptors(snd_pcm_ioplug_t* pIo, struct pollfd* pFds, unsigned int nSpace)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    if (!pSelf->m_Stream.IsOpen()) {
        return -EBADFD;  // no stream before the prepare or after a drop
    }
    if (nSpace < 1) {
        return 0;
    }
    pFds[0].fd = pSelf->m_Stream.Descriptor();
    pFds[0].events = POLLIN;
    pFds[0].revents = 0;
    return 1;
}

int CCapturePcm::OnPollRevents(snd_pcm_ioplug_t* pIo, struct pollfd*, unsigned int, unsigned short* pRevents)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    *pRevents = 0;
    if (!pSelf->m_Stream.IsOpen()) {
        *pRevents = POLLERR;
    } else if (pIo->state == SND_PCM_STATE_PREPARED) {
        pSelf->Discard();  // not started: the frames are not wanted, and the descriptor quietens
    } else if (pSelf->IsRunning()) {
        pSelf->Pull();
        if (pSelf->Avail() >= pSelf->m_AvailMin) {
            *pRevents = POLLIN;
        }
    }
    if (pSelf->m_bOverrun) {
        // alsa-lib turns POLLERR into the error of the PCM's state: XRUN gives a client blocked in
        // a read -EPIPE, which it recovers from, where RUNNING would give it -EIO.
        if (pIo->state == SND_PCM_STATE_RUNNING) {
            snd_pcm_ioplug_set_state(pIo, SND_PCM_STATE_XRUN);
        }
        *pRevents = POLLIN | POLLERR;
    }
    return 0;
}

// The maps and their array are allocated as alsa-lib's callers free them (free, and
// snd_pcm_free_chmaps).
snd_pcm_chmap_query_t** CCapturePcm::OnQueryChmaps(snd_pcm_ioplug_t* pIo)
{
    const CCapturePcm* pSelf = Self(pIo);
    const std::uint32_t dwMax = static_cast<std::uint32_t>(pSelf->m_vecChannels.size());
    const std::uint32_t dwMin = pSelf->m_Args.bExact ? dwMax : 1;
    auto** ppMaps = static_cast<snd_pcm_chmap_query_t**>(std::calloc(dwMax - dwMin + 2, sizeof(snd_pcm_chmap_query_t*)));
    if (ppMaps == nullptr) {
        return nullptr;
    }
    for (std::uint32_t dwChannels = dwMin; dwChannels <= dwMax; ++dwChannels) {
        auto* pQuery = static_cast<snd_pcm_chmap_query_t*>(
            std::calloc(1, sizeof(snd_pcm_chmap_query_t) - sizeof(snd_pcm_chmap_t) + ChmapBytes(dwChannels)));
        if (pQuery == nullptr) {
            snd_pcm_free_chmaps(ppMaps);
            return nullptr;
        }
        pQuery->type = SND_CHMAP_TYPE_FIXED;
        SetUnpositioned(pQuery->map, dwChannels);
        ppMaps[dwChannels - dwMin] = pQuery;
    }
    return ppMaps;
}

// The map of the channels the client took; before the hardware parameters, of every listed one.
std::uint32_t CCapturePcm::MapChannels() const
{
    return m_dwChannels != 0 ? m_dwChannels : static_cast<std::uint32_t>(m_vecChannels.size());
}

snd_pcm_chmap_t* CCapturePcm::OnGetChmap(snd_pcm_ioplug_t* pIo)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    const std::uint32_t dwChannels = pSelf->MapChannels();
    auto* pMap = static_cast<snd_pcm_chmap_t*>(std::calloc(1, ChmapBytes(dwChannels)));
    if (pMap != nullptr) {
        SetUnpositioned(*pMap, dwChannels);
    }
    return pMap;
}

int CCapturePcm::OnSetChmap(snd_pcm_ioplug_t* pIo, const snd_pcm_chmap_t* pMap)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    // The channels have no positions to choose: only the map offered is taken.
    if (pMap == nullptr || pMap->channels != pSelf->MapChannels()) {
        return -EINVAL;
    }
    for (std::uint32_t i = 0; i < pMap->channels; ++i) {
        if (pMap->pos[i] != SND_CHMAP_UNKNOWN) {
            return -EINVAL;
        }
    }
    return 0;
}

// The frames between the client's next one and the one being captured now, from the stream's
// clock model: those in the buffer and waiting in the stream, and those the card has taken
// since its newest block, so that now minus the delay is the next frame's capture time at any
// moment, not only when a block comes.
int CCapturePcm::OnDelay(snd_pcm_ioplug_t* pIo, snd_pcm_sframes_t* pDelay)
{
    CCapturePcm* pSelf = Self(pIo);
    std::lock_guard<std::mutex> lock(pSelf->m_Lock);
    if (pSelf->m_bOverrun) {
        return -EPIPE;
    }
    *pDelay = static_cast<snd_pcm_sframes_t>(pSelf->Avail());
    if (!pSelf->IsRunning() || !pSelf->m_Stream.IsOpen()) {
        return 0;
    }
    if (!pSelf->m_bNextKnown) {
        pSelf->Pull();  // where the stream goes on, after a start or a prepare
    }
    const std::int64_t llNowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::uint64_t qwNow = 0;
    if (pSelf->m_bNextKnown && pSelf->m_Stream.FrameAt(llNowNs, &qwNow) == AUDCAP_STREAM_OK) {
        const std::uint64_t qwNext = pSelf->ClientNextFrame();
        *pDelay = qwNow > qwNext ? static_cast<snd_pcm_sframes_t>(qwNow - qwNext) : 0;
    } else {
        // No time yet: the frames there are.
        *pDelay += static_cast<snd_pcm_sframes_t>(pSelf->m_Stream.Available());
    }
    return 0;
}
