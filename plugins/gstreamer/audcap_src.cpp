// audcapsrc: a live source of the card's frames over the stream layer, a translator only. The
// stream's clock model gives everything that is time here: the element's clock is the card's
// frame count now (in nanoseconds at the nominal rate, so that a pipeline on it runs with the
// card), and a buffer's offset is its first frame's index, its timestamp frame 0's time plus
// offset / rate, exact to the sample, gaps and drops included. Frames the stream lost become a
// gap event and a DISCONT buffer; a stream that stops ends in EOS.
//
// Start chooses the card and the channels; the stream (the card running) opens with the first
// buffer asked for once the caps are fixed, which a live source is asked for only when playing,
// so that frame 0 is captured as the pipeline starts to play, and opens again when the caps
// change. The streaming thread waits on the stream's descriptor through a GstPoll that unlock
// makes flush, then reads what waits without blocking.
#include "audcap_src.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "audcap/stream.h"
#include "audcap/virtual_card.h"
#include "client/card_choice.h"
#include "client/index_list.h"
#include "plugin_args.h"

GST_DEBUG_CATEGORY_STATIC(audcap_src_debug);
#define GST_CAT_DEFAULT audcap_src_debug

namespace {

constexpr guint RATE_PREFERRED = 48000;
constexpr guint BITS_PREFERRED = 16;
constexpr guint INTERVAL_DEFAULT_MS = 10;
// The stream's ring holds a second at least (and 8 periods), so that a pipeline held up for a
// while loses nothing; buffers still go out once each period is in.
constexpr guint RING_MS = 1000;
constexpr guint RING_PERIODS_MIN = 8;
constexpr guint RING_PERIODS_MAX = 1024;

std::atomic<bool> g_bAnnounced{false};  // the virtual card's notice is given once per process

enum {
    PROP_0,
    PROP_BOARD,
    PROP_CHANNELS,
    PROP_RATE,
    PROP_BITS,
    PROP_INTERVAL,
    PROP_VIRTUAL,
    PROP_VIRTUAL_BOARDS,
};

// What the properties ask for; guarded by the object lock.
struct SourceSettings {
    std::string strBoards = "0";
    std::string strChannels = "all";
    guint dwRate = 0;        // 0: negotiated
    guint dwBits = 0;        // 0: negotiated
    guint dwIntervalMs = INTERVAL_DEFAULT_MS;
    bool bVirtual = false;
    guint dwVirtualBoards = 0;
};

// The element's state beside its GObject.
struct SourceState {
    SourceSettings Settings;

    // Set by start and stop, used by the streaming thread in between.
    bool bCardHeld = false;
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;

    // Guards the fields below against the clock and the queries, which come from any thread.
    // The stream is opened by fill and closed by set_caps (both on the streaming thread) and
    // stop (once that thread has ended); the streaming thread reads it without the lock.
    std::mutex Lock;
    std::uint32_t dwChannelCount = 0;  // of the channels chosen at start; 0 before
    AUDCAP_STREAM* pStream = nullptr;
    AUDCAP_STREAM_INFO Info{};

    // Streaming thread: the caps fixed downstream (0 before).
    guint dwCapsRate = 0;
    guint dwCapsBits = 0;

    GstPoll* pPoll = nullptr;
    GstPollFD PollFd{};
    bool bPolled = false;  // PollFd is in pPoll
    GstClock* pClock = nullptr;

    // Streaming thread: where frame 0 lies in running time, for which base time and clock.
    bool bZeroKnown = false;
    GstClockTime tZeroBase = 0;
    GstClock* pZeroClock = nullptr;  // compared only, never dereferenced
    gint64 llFrameZeroNs = 0;
    bool bStarted = false;           // a buffer went out since the open
    std::uint64_t qwNextFrame = 0;   // the frame after the last one pushed
    gint64 llNextNs = 0;             // its running time: no buffer starts before it
};

}  // namespace

struct _GstAudcapSrc {
    GstPushSrc Parent;
    SourceState* pState;
};

G_DEFINE_TYPE(GstAudcapSrc, gst_audcap_src, GST_TYPE_PUSH_SRC)

namespace {

GstStaticPadTemplate g_SrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, U8 }, layout = (string) interleaved, "
                    "rate = (int) { 48000, 44100, 32000, 22050, 16000, 11025, 8000 }, channels = (int) [ 1, 64 ]"));

SourceState& State(gpointer pObject)
{
    return *GST_AUDCAP_SRC(pObject)->pState;
}

const char* FormatName(guint dwBits)
{
    return dwBits == 8 ? "U8" : "S16LE";
}

// One structure of our caps: the given rates and sizes (preferred first), and every listed
// channel unpositioned, since they are independent inputs and not speakers (one is mono).
GstCaps* MakeCaps(const std::vector<guint>& vecRates, const std::vector<guint>& vecBits, gint nChannelsMin,
                  gint nChannelsMax)
{
    GstStructure* pCaps = gst_structure_new("audio/x-raw", "layout", G_TYPE_STRING, "interleaved", nullptr);
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, vecBits.size());
    for (const guint dwBits : vecBits) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_static_string(&value, FormatName(dwBits));
        gst_value_list_append_and_take_value(&formats, &value);
    }
    gst_structure_take_value(pCaps, "format", &formats);
    GValue rates = G_VALUE_INIT;
    gst_value_list_init(&rates, vecRates.size());
    for (const guint dwRate : vecRates) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_INT);
        g_value_set_int(&value, static_cast<gint>(dwRate));
        gst_value_list_append_and_take_value(&rates, &value);
    }
    gst_structure_take_value(pCaps, "rate", &rates);
    if (nChannelsMin == nChannelsMax) {
        gst_structure_set(pCaps, "channels", G_TYPE_INT, nChannelsMin, nullptr);
        if (nChannelsMin > 1) {
            gst_structure_set(pCaps, "channel-mask", GST_TYPE_BITMASK, static_cast<guint64>(0), nullptr);
        }
    } else {
        gst_structure_set(pCaps, "channels", GST_TYPE_INT_RANGE, nChannelsMin, nChannelsMax, nullptr);
    }
    return gst_caps_new_full(pCaps, nullptr);
}

// The values a property leaves open, the one given (or in use) first.
std::vector<guint> Choices(guint dwFixed, guint dwFirst, std::initializer_list<guint> all)
{
    if (dwFixed != 0) {
        return {dwFixed};
    }
    std::vector<guint> vecValues{dwFirst};
    for (const guint dw : all) {
        if (dw != dwFirst) {
            vecValues.push_back(dw);
        }
    }
    return vecValues;
}

// ---- The card and the stream ------------------------------------------------------------

void CloseStream(SourceState& state)
{
    AUDCAP_STREAM* pStream = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        pStream = state.pStream;
        state.pStream = nullptr;
        if (state.bPolled) {
            gst_poll_remove_fd(state.pPoll, &state.PollFd);
            state.bPolled = false;
        }
        // Closed under the lock: the clock may be asking the stream for its model.
        AudcapStreamClose(pStream);
    }
}

// The ring's size in periods of dwIntervalMs; 0 (the stream's default) when the card keeps its
// own interval.
guint RingPeriods(guint dwIntervalMs)
{
    return dwIntervalMs == 0 ? 0 : std::clamp((RING_MS + dwIntervalMs - 1) / dwIntervalMs, RING_PERIODS_MIN, RING_PERIODS_MAX);
}

bool OpenStream(GstAudcapSrc* pSrc, guint dwRate, guint dwBits)
{
    SourceState& state = *pSrc->pState;
    GST_OBJECT_LOCK(pSrc);
    const guint dwIntervalMs = state.Settings.dwIntervalMs;
    GST_OBJECT_UNLOCK(pSrc);

    CloseStream(state);
    AUDCAP_STREAM_CONFIG config{};
    config.dwSize = sizeof(config);
    config.dwChannelCount = static_cast<std::uint32_t>(state.vecChannels.size());
    config.pChannels = state.vecChannels.data();
    config.dwSampleFreq = dwRate;
    config.dwBitsPerSample = dwBits;
    config.dwIntervalMs = dwIntervalMs;
    config.dwPeriods = RingPeriods(dwIntervalMs);
    config.dwMethod = CAPTURE_METHOD_CALLBACK;
    config.dwStampMode = AUDCAP_STREAM_STAMPS_TIME;
    char szError[1024] = {};
    AUDCAP_STREAM* pStream = nullptr;
    if (AudcapStreamOpen(&config, &pStream, szError, sizeof(szError)) != AUDCAP_STREAM_OK) {
        GST_ELEMENT_ERROR(pSrc, RESOURCE, OPEN_READ, ("The card cannot capture: %s", szError),
                          ("%u channels at %u Hz, %u bits, interval %u ms", config.dwChannelCount, dwRate, dwBits,
                           dwIntervalMs));
        return false;
    }
    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    AudcapStreamGetInfo(pStream, &info);
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        state.pStream = pStream;
        state.Info = info;
        gst_poll_fd_init(&state.PollFd);
        state.PollFd.fd = AudcapStreamDescriptor(pStream);
        gst_poll_add_fd(state.pPoll, &state.PollFd);
        gst_poll_fd_ctl_read(state.pPoll, &state.PollFd, TRUE);
        state.bPolled = true;
    }
    // The clock goes on from where it stood: the new stream counts its frames from 0 again.
    gst_audio_clock_reset(GST_AUDIO_CLOCK(state.pClock), 0);
    state.bZeroKnown = false;
    state.bStarted = false;
    state.qwNextFrame = 0;
    state.llNextNs = 0;
    gst_base_src_set_blocksize(GST_BASE_SRC(pSrc), info.dwPeriodFrames * info.dwBytesPerFrame);
    GST_INFO_OBJECT(pSrc, "capturing %u channels at %u Hz, %u bits: interval %u ms, %u periods of %u frames",
                    info.dwChannelCount, info.dwSampleFreq, info.dwBitsPerSample, info.dwIntervalMs, info.dwPeriods,
                    info.dwPeriodFrames);
    return true;
}

gboolean Stop(GstBaseSrc* pBase)
{
    SourceState& state = State(pBase);
    CloseStream(state);
    if (state.bCardHeld) {
        CCardChoice::Release();
        state.bCardHeld = false;
    }
    state.vecChannels.clear();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.dwChannelCount = 0;
    state.dwCapsRate = 0;
    state.dwCapsBits = 0;
    return TRUE;
}

gboolean Start(GstBaseSrc* pBase)
{
    GstAudcapSrc* pSrc = GST_AUDCAP_SRC(pBase);
    SourceState& state = *pSrc->pState;
    GST_OBJECT_LOCK(pSrc);
    const SourceSettings settings = state.Settings;
    GST_OBJECT_UNLOCK(pSrc);

    if (settings.dwBits != 0 && settings.dwBits != 8 && settings.dwBits != 16) {
        GST_ELEMENT_ERROR(pSrc, RESOURCE, SETTINGS,
                          ("bits %u: a sample is 8 bits (U8) or 16 (S16LE), or 0 to negotiate", settings.dwBits), (nullptr));
        return FALSE;
    }
    PluginArgs args;
    std::string strError;
    if (!ParseIndexList(settings.strBoards, AUD_BOARDS_MAX, "board", args.Boards, strError) ||
        !ParseIndexList(settings.strChannels, AUD_CHANNELS_PER_BOARD, "channel", args.Channels, strError)) {
        GST_ELEMENT_ERROR(pSrc, RESOURCE, SETTINGS, ("%s", strError.c_str()),
                          ("board \"%s\", channels \"%s\"", settings.strBoards.c_str(), settings.strChannels.c_str()));
        return FALSE;
    }
    CARD_HELD held;
    CARD_REFUSAL refusal;
    if (!CCardChoice::Acquire({settings.bVirtual ? ECardWanted::Virtual : ECardWanted::Any, settings.dwVirtualBoards},
                              held, refusal)) {
        GST_ELEMENT_ERROR(pSrc, RESOURCE, OPEN_READ, ("The card cannot capture: %s", refusal.strText.c_str()), (nullptr));
        return FALSE;
    }
    state.bCardHeld = true;
    if (held.bStandIn && !g_bAnnounced.exchange(true)) {
        std::fprintf(stderr, "audcap: no capture board found; using the built-in virtual card (%u %s)\n",
                     static_cast<unsigned>(held.dwBoardCount), held.dwBoardCount == 1 ? "board" : "boards");
    }
    if (!PluginResolveChannels(args, held.dwBoardCount, state.vecChannels, strError)) {
        GST_ELEMENT_ERROR(pSrc, RESOURCE, SETTINGS, ("%s", strError.c_str()), (nullptr));
        Stop(pBase);  // a failed start is not followed by a stop
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(state.Lock);
    state.dwChannelCount = static_cast<std::uint32_t>(state.vecChannels.size());
    return TRUE;
}

// ---- Caps ----------------------------------------------------------------------------------

GstCaps* GetCaps(GstBaseSrc* pBase, GstCaps* pFilter)
{
    SourceState& state = State(pBase);
    GST_OBJECT_LOCK(pBase);
    const guint dwRate = state.Settings.dwRate;
    const guint dwBits = state.Settings.dwBits;
    GST_OBJECT_UNLOCK(pBase);
    std::uint32_t dwChannels = 0;
    guint dwRateFirst = RATE_PREFERRED;  // the stream's, once it runs
    guint dwBitsFirst = BITS_PREFERRED;
    {
        std::lock_guard<std::mutex> lock(state.Lock);
        dwChannels = state.dwChannelCount;
        if (state.pStream != nullptr) {
            dwRateFirst = state.Info.dwSampleFreq;
            dwBitsFirst = state.Info.dwBitsPerSample;
        }
    }
    GstCaps* pCaps = nullptr;
    if (dwChannels == 0) {
        pCaps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(pBase));
    } else {
        const gint nChannels = static_cast<gint>(dwChannels);
        pCaps = MakeCaps(Choices(dwRate, dwRateFirst, {48000, 44100, 32000, 22050, 16000, 11025, 8000}),
                         Choices(dwBits, dwBitsFirst, {16, 8}), nChannels, nChannels);
    }
    if (pFilter != nullptr) {
        GstCaps* pFiltered = gst_caps_intersect_full(pFilter, pCaps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(pCaps);
        pCaps = pFiltered;
    }
    return pCaps;
}

GstCaps* Fixate(GstBaseSrc* pBase, GstCaps* pCaps)
{
    pCaps = gst_caps_make_writable(pCaps);
    pCaps = gst_caps_truncate(pCaps);
    GstStructure* pStructure = gst_caps_get_structure(pCaps, 0);
    gst_structure_fixate_field_nearest_int(pStructure, "rate", static_cast<int>(RATE_PREFERRED));
    gst_structure_fixate_field_string(pStructure, "format", FormatName(BITS_PREFERRED));
    return GST_BASE_SRC_CLASS(gst_audcap_src_parent_class)->fixate(pBase, pCaps);
}

gboolean SetCaps(GstBaseSrc* pBase, GstCaps* pCaps)
{
    GstAudcapSrc* pSrc = GST_AUDCAP_SRC(pBase);
    SourceState& state = *pSrc->pState;
    GstAudioInfo audio;
    if (!gst_audio_info_from_caps(&audio, pCaps)) {
        gchar* pszCaps = gst_caps_to_string(pCaps);
        GST_ELEMENT_ERROR(pSrc, CORE, NEGOTIATION, ("Caps that are not raw audio: %s", pszCaps), (nullptr));
        g_free(pszCaps);
        return FALSE;
    }
    const guint dwRate = static_cast<guint>(GST_AUDIO_INFO_RATE(&audio));
    const guint dwBits = static_cast<guint>(GST_AUDIO_INFO_WIDTH(&audio));
    if (static_cast<std::size_t>(GST_AUDIO_INFO_CHANNELS(&audio)) != state.vecChannels.size()) {
        GST_ELEMENT_ERROR(pSrc, CORE, NEGOTIATION,
                          ("Caps of %d channels: the listed channels make %u", GST_AUDIO_INFO_CHANNELS(&audio),
                           static_cast<unsigned>(state.vecChannels.size())),
                          (nullptr));
        return FALSE;
    }
    if (state.pStream != nullptr && (state.Info.dwSampleFreq != dwRate || state.Info.dwBitsPerSample != dwBits)) {
        CloseStream(state);  // the next buffer opens it with these caps
    }
    state.dwCapsRate = dwRate;
    state.dwCapsBits = dwBits;
    // Buffers of one period, when the interval is known before the open.
    GST_OBJECT_LOCK(pSrc);
    const guint dwIntervalMs = state.Settings.dwIntervalMs;
    GST_OBJECT_UNLOCK(pSrc);
    if (dwIntervalMs != 0) {
        gst_base_src_set_blocksize(pBase, dwIntervalMs * dwRate / 1000 * static_cast<guint>(GST_AUDIO_INFO_BPF(&audio)));
    }
    return TRUE;
}

// A failed negotiation says what the card delivers and what downstream would take.
gboolean Negotiate(GstBaseSrc* pBase)
{
    if (GST_BASE_SRC_CLASS(gst_audcap_src_parent_class)->negotiate(pBase)) {
        return TRUE;
    }
    GstCaps* pOurs = GetCaps(pBase, nullptr);
    GstCaps* pPeer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(pBase), nullptr);
    // Caps both take that the card then refused were reported by set_caps.
    if (!gst_caps_can_intersect(pOurs, pPeer)) {
        gchar* pszOurs = gst_caps_to_string(pOurs);
        gchar* pszPeer = gst_caps_to_string(pPeer);
        GST_ELEMENT_ERROR(pBase, CORE, NEGOTIATION,
                          ("The card delivers %s; downstream accepts none of it (it takes %s)", pszOurs, pszPeer),
                          (nullptr));
        g_free(pszOurs);
        g_free(pszPeer);
    }
    gst_caps_unref(pOurs);
    gst_caps_unref(pPeer);
    return FALSE;
}

// ---- Time ----------------------------------------------------------------------------------

gint64 MonotonicNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The element's clock: the frames the card has captured by now (the model's fractional count),
// in nanoseconds at the nominal rate. Unknown (the clock then stands) until the model has a fit.
GstClockTime ClockTime(GstClock*, gpointer pUser)
{
    SourceState& state = State(pUser);
    std::lock_guard<std::mutex> lock(state.Lock);
    if (state.pStream == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    if (AudcapStreamGetClock(state.pStream, &clock) != AUDCAP_STREAM_OK || (clock.dwFlags & AUDCAP_STREAM_TIME_VALID) == 0 ||
        clock.dblFrameNs <= 0.0) {
        return GST_CLOCK_TIME_NONE;
    }
    const double dblFrames =
        static_cast<double>(clock.qwFrame) + static_cast<double>(MonotonicNowNs() - clock.llMonotonicNs) / clock.dblFrameNs;
    if (dblFrames <= 0.0) {
        return 0;
    }
    return static_cast<GstClockTime>(dblFrames * 1e9 / state.Info.dwSampleFreq);
}

// Where frame 0 of the stream lies in running time: on the element's own clock exactly the
// clock's time for it; on another clock, the model's capture time carried over to that clock.
// False while the model cannot tell that time yet.
bool FrameZero(GstAudcapSrc* pSrc, gint64& llZeroNs)
{
    SourceState& state = *pSrc->pState;
    GstClock* pClock = gst_element_get_clock(GST_ELEMENT(pSrc));
    if (pClock == nullptr) {
        // No clock to run on (an application's pipeline told to use none): frame 0 is time 0.
        state.llFrameZeroNs = 0;
        state.bZeroKnown = false;
        llZeroNs = 0;
        return true;
    }
    const GstClockTime tBase = gst_element_get_base_time(GST_ELEMENT(pSrc));
    if (!state.bZeroKnown || state.tZeroBase != tBase || state.pZeroClock != pClock) {
        if (pClock == state.pClock) {
            GstClockTime tInternal = 0;
            GstClockTime tExternal = 0;
            GstClockTime tNum = 1;
            GstClockTime tDenom = 1;
            gst_clock_get_calibration(pClock, &tInternal, &tExternal, &tNum, &tDenom);
            const GstClockTime tZero = gst_clock_adjust_with_calibration(
                pClock, gst_audio_clock_adjust(GST_AUDIO_CLOCK(pClock), 0), tInternal, tExternal, tNum, tDenom);
            state.llFrameZeroNs = static_cast<gint64>(tZero) - static_cast<gint64>(tBase);
        } else {
            gint64 llZeroMonotonicNs = 0;
            if (AudcapStreamFrameTime(state.pStream, 0, &llZeroMonotonicNs, nullptr) != AUDCAP_STREAM_OK) {
                gst_object_unref(pClock);
                return false;
            }
            const gint64 llNowClock = static_cast<gint64>(gst_clock_get_time(pClock));
            state.llFrameZeroNs = llNowClock - (MonotonicNowNs() - llZeroMonotonicNs) - static_cast<gint64>(tBase);
        }
        state.bZeroKnown = true;
        state.tZeroBase = tBase;
        state.pZeroClock = pClock;
    }
    gst_object_unref(pClock);
    llZeroNs = state.llFrameZeroNs;
    return true;
}

gint64 FrameNs(const SourceState& state, std::uint64_t qwFrame)
{
    return state.llFrameZeroNs +
           static_cast<gint64>(gst_util_uint64_scale_int(qwFrame, GST_SECOND, static_cast<gint>(state.Info.dwSampleFreq)));
}

gboolean Query(GstBaseSrc* pBase, GstQuery* pQuery)
{
    if (GST_QUERY_TYPE(pQuery) == GST_QUERY_LATENCY) {
        // A buffer is a period, ready once its last frame is in; the ring holds the rest.
        SourceState& state = State(pBase);
        GST_OBJECT_LOCK(pBase);
        guint dwIntervalMs = state.Settings.dwIntervalMs;
        GST_OBJECT_UNLOCK(pBase);
        guint dwPeriods = RingPeriods(dwIntervalMs);
        {
            std::lock_guard<std::mutex> lock(state.Lock);
            if (state.pStream != nullptr) {
                dwIntervalMs = state.Info.dwIntervalMs;
                dwPeriods = state.Info.dwPeriods;
            }
        }
        if (dwIntervalMs == 0) {
            return FALSE;  // the card's own interval, known once the stream runs
        }
        const GstClockTime tPeriod = dwIntervalMs * GST_MSECOND;
        gst_query_set_latency(pQuery, TRUE, tPeriod, tPeriod * dwPeriods);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_audcap_src_parent_class)->query(pBase, pQuery);
}

// ---- Streaming -----------------------------------------------------------------------------

gboolean Unlock(GstBaseSrc* pBase)
{
    gst_poll_set_flushing(State(pBase).pPoll, TRUE);
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* pBase)
{
    gst_poll_set_flushing(State(pBase).pPoll, FALSE);
    return TRUE;
}

// Frames the stream skipped (an overrun dropped them) go downstream as a gap; frames captured
// while the pipeline was paused belong to no running time and leave only the DISCONT.
void PushGap(GstAudcapSrc* pSrc, std::uint64_t qwFirstFrame)
{
    SourceState& state = *pSrc->pState;
    const gint64 llBegin = std::max(FrameNs(state, state.qwNextFrame), state.llNextNs);
    const gint64 llEnd = FrameNs(state, qwFirstFrame);
    // After a pause, what the frames skipped leave between the buffers is less than a frame.
    if (llEnd - llBegin >= FrameNs(state, 1) - state.llFrameZeroNs) {
        gst_pad_push_event(GST_BASE_SRC_PAD(pSrc),
                           gst_event_new_gap(static_cast<GstClockTime>(llBegin), static_cast<GstClockTime>(llEnd - llBegin)));
    }
}

GstFlowReturn Fill(GstPushSrc* pPush, GstBuffer* pBuffer)
{
    GstAudcapSrc* pSrc = GST_AUDCAP_SRC(pPush);
    SourceState& state = *pSrc->pState;
    if (state.pStream == nullptr) {
        if (state.dwCapsRate == 0) {
            return GST_FLOW_NOT_NEGOTIATED;
        }
        if (!OpenStream(pSrc, state.dwCapsRate, state.dwCapsBits)) {
            return GST_FLOW_ERROR;
        }
    }
    const std::uint32_t dwBytesPerFrame = state.Info.dwBytesPerFrame;
    GstMapInfo map;
    if (!gst_buffer_map(pBuffer, &map, GST_MAP_WRITE)) {
        return GST_FLOW_ERROR;
    }
    const std::uint32_t dwRoom = static_cast<std::uint32_t>(map.size / dwBytesPerFrame);
    for (;;) {
        if (gst_poll_wait(state.pPoll, GST_CLOCK_TIME_NONE) < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            gst_buffer_unmap(pBuffer, &map);
            return errno == EBUSY ? GST_FLOW_FLUSHING : GST_FLOW_ERROR;
        }
        std::uint32_t dwFrames = 0;
        AUDCAP_STREAM_READ_INFO read{};
        read.dwSize = sizeof(read);
        const std::int32_t nResult = AudcapStreamReadTimed(state.pStream, map.data, dwRoom, 0, &dwFrames, &read);
        if (nResult == AUDCAP_STREAM_OVERRUN) {
            GST_ELEMENT_WARNING(pSrc, RESOURCE, READ,
                                ("%" G_GUINT64_FORMAT " frames dropped: the pipeline fell behind the card",
                                 static_cast<guint64>(read.qwFramesDropped)),
                                ("from frame %" G_GUINT64_FORMAT, static_cast<guint64>(read.qwFirstFrame)));
            continue;
        }
        if (nResult == AUDCAP_STREAM_STOPPED) {
            gst_buffer_unmap(pBuffer, &map);
            return GST_FLOW_EOS;
        }
        if (nResult != AUDCAP_STREAM_OK && nResult != AUDCAP_STREAM_TIMEOUT) {
            gst_buffer_unmap(pBuffer, &map);
            GST_ELEMENT_ERROR(pSrc, RESOURCE, READ, ("The stream failed: %s", AudcapStreamResultText(nResult)), (nullptr));
            return GST_FLOW_ERROR;
        }
        gint64 llZeroNs = 0;
        if (dwFrames == 0 || !FrameZero(pSrc, llZeroNs)) {
            continue;
        }
        // Frames from before the pipeline played (or before the last buffer, after a pause)
        // belong to no running time of ours.
        std::uint64_t qwFirst = read.qwFirstFrame;
        std::uint32_t dwSkip = 0;
        while (dwSkip < dwFrames && FrameNs(state, qwFirst) < state.llNextNs) {
            ++dwSkip;
            ++qwFirst;
        }
        if (dwSkip == dwFrames) {
            continue;
        }
        bool bDiscont = false;
        if (state.bStarted && qwFirst != state.qwNextFrame) {
            if (qwFirst > state.qwNextFrame) {
                PushGap(pSrc, qwFirst);
            }
            bDiscont = true;
        }
        const std::uint32_t dwKept = dwFrames - dwSkip;
        if (dwSkip > 0) {
            std::memmove(map.data, map.data + static_cast<std::size_t>(dwSkip) * dwBytesPerFrame,
                         static_cast<std::size_t>(dwKept) * dwBytesPerFrame);
        }
        gst_buffer_unmap(pBuffer, &map);
        gst_buffer_resize(pBuffer, 0, static_cast<gssize>(dwKept) * dwBytesPerFrame);
        const gint64 llPts = FrameNs(state, qwFirst);
        const gint64 llEnd = FrameNs(state, qwFirst + dwKept);
        GST_BUFFER_PTS(pBuffer) = static_cast<GstClockTime>(llPts);
        GST_BUFFER_DTS(pBuffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(pBuffer) = static_cast<GstClockTime>(llEnd - llPts);
        GST_BUFFER_OFFSET(pBuffer) = qwFirst;
        GST_BUFFER_OFFSET_END(pBuffer) = qwFirst + dwKept;
        if (bDiscont) {
            GST_BUFFER_FLAG_SET(pBuffer, GST_BUFFER_FLAG_DISCONT);
        }
        state.bStarted = true;
        state.qwNextFrame = qwFirst + dwKept;
        state.llNextNs = llEnd;
        return GST_FLOW_OK;
    }
}

// ---- The GObject ---------------------------------------------------------------------------

GstClock* ProvideClock(GstElement* pElement)
{
    return GST_CLOCK(gst_object_ref(State(pElement).pClock));
}

void SetProperty(GObject* pObject, guint dwId, const GValue* pValue, GParamSpec* pSpec)
{
    SourceSettings& settings = State(pObject).Settings;
    GST_OBJECT_LOCK(pObject);
    switch (dwId) {
    case PROP_BOARD:
        settings.strBoards = g_value_get_string(pValue) != nullptr ? g_value_get_string(pValue) : "";
        break;
    case PROP_CHANNELS:
        settings.strChannels = g_value_get_string(pValue) != nullptr ? g_value_get_string(pValue) : "";
        break;
    case PROP_RATE:
        settings.dwRate = g_value_get_uint(pValue);
        break;
    case PROP_BITS:
        settings.dwBits = g_value_get_uint(pValue);
        break;
    case PROP_INTERVAL:
        settings.dwIntervalMs = g_value_get_uint(pValue);
        break;
    case PROP_VIRTUAL:
        settings.bVirtual = g_value_get_boolean(pValue) != FALSE;
        break;
    case PROP_VIRTUAL_BOARDS:
        settings.dwVirtualBoards = g_value_get_uint(pValue);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(pObject, dwId, pSpec);
        break;
    }
    GST_OBJECT_UNLOCK(pObject);
}

void GetProperty(GObject* pObject, guint dwId, GValue* pValue, GParamSpec* pSpec)
{
    const SourceSettings& settings = State(pObject).Settings;
    GST_OBJECT_LOCK(pObject);
    switch (dwId) {
    case PROP_BOARD:
        g_value_set_string(pValue, settings.strBoards.c_str());
        break;
    case PROP_CHANNELS:
        g_value_set_string(pValue, settings.strChannels.c_str());
        break;
    case PROP_RATE:
        g_value_set_uint(pValue, settings.dwRate);
        break;
    case PROP_BITS:
        g_value_set_uint(pValue, settings.dwBits);
        break;
    case PROP_INTERVAL:
        g_value_set_uint(pValue, settings.dwIntervalMs);
        break;
    case PROP_VIRTUAL:
        g_value_set_boolean(pValue, settings.bVirtual ? TRUE : FALSE);
        break;
    case PROP_VIRTUAL_BOARDS:
        g_value_set_uint(pValue, settings.dwVirtualBoards);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(pObject, dwId, pSpec);
        break;
    }
    GST_OBJECT_UNLOCK(pObject);
}

void Finalize(GObject* pObject)
{
    GstAudcapSrc* pSrc = GST_AUDCAP_SRC(pObject);
    SourceState* pState = pSrc->pState;
    // The pipeline may hold the clock longer than the element: it stands from now on.
    gst_audio_clock_invalidate(GST_AUDIO_CLOCK(pState->pClock));
    gst_object_unref(pState->pClock);
    gst_poll_free(pState->pPoll);
    delete pState;
    pSrc->pState = nullptr;
    G_OBJECT_CLASS(gst_audcap_src_parent_class)->finalize(pObject);
}

}  // namespace

static void gst_audcap_src_class_init(GstAudcapSrcClass* pClass)
{
    GST_DEBUG_CATEGORY_INIT(audcap_src_debug, "audcapsrc", 0, "audcap card source");
    GObjectClass* pObjectClass = G_OBJECT_CLASS(pClass);
    GstElementClass* pElementClass = GST_ELEMENT_CLASS(pClass);
    GstBaseSrcClass* pBaseClass = GST_BASE_SRC_CLASS(pClass);
    GstPushSrcClass* pPushClass = GST_PUSH_SRC_CLASS(pClass);

    pObjectClass->set_property = SetProperty;
    pObjectClass->get_property = GetProperty;
    pObjectClass->finalize = Finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        pObjectClass, PROP_BOARD,
        g_param_spec_string("board", "Boards", "Boards to capture from: numbers and ranges (\"0-1,3\"), or \"all\"", "0",
                            flags));
    g_object_class_install_property(
        pObjectClass, PROP_CHANNELS,
        g_param_spec_string("channels", "Channels",
                            "Channels of each board, in frame order: numbers and ranges (\"0-3,8\"), or \"all\"", "all",
                            flags));
    g_object_class_install_property(
        pObjectClass, PROP_RATE,
        g_param_spec_uint("rate", "Rate", "Sample rate in Hz; 0: negotiated (48000 preferred)", 0, 48000, 0, flags));
    g_object_class_install_property(
        pObjectClass, PROP_BITS,
        g_param_spec_uint("bits", "Bits", "Bits per sample, 8 (U8) or 16 (S16LE); 0: negotiated (16 preferred)", 0, 16,
                          0, flags));
    g_object_class_install_property(
        pObjectClass, PROP_INTERVAL,
        g_param_spec_uint("interval", "Interval",
                          "The card's notification interval in ms, one buffer each (10-1000); 0 keeps the card's", 0,
                          audcap::VCARD_INTERVAL_MAX, INTERVAL_DEFAULT_MS, flags));
    g_object_class_install_property(
        pObjectClass, PROP_VIRTUAL,
        g_param_spec_boolean("virtual", "Virtual card", "Capture from the built-in virtual card even with boards present",
                             FALSE, flags));
    g_object_class_install_property(
        pObjectClass, PROP_VIRTUAL_BOARDS,
        g_param_spec_uint("virtual-boards", "Virtual boards",
                          "Boards of the virtual card; 0: $AUDCAP_VIRTUAL_BOARDS, else 1", 0, AUD_BOARDS_MAX, 0, flags));

    gst_element_class_add_static_pad_template(pElementClass, &g_SrcTemplate);
    gst_element_class_set_static_metadata(pElementClass, "audcap card source", "Source/Audio/Hardware",
                                          "Captures the channels of an audcap card (or its virtual card) on the card's clock",
                                          "audcap");
    pElementClass->provide_clock = ProvideClock;

    pBaseClass->start = Start;
    pBaseClass->stop = Stop;
    pBaseClass->get_caps = GetCaps;
    pBaseClass->fixate = Fixate;
    pBaseClass->set_caps = SetCaps;
    pBaseClass->negotiate = Negotiate;
    pBaseClass->query = Query;
    pBaseClass->unlock = Unlock;
    pBaseClass->unlock_stop = UnlockStop;
    pPushClass->fill = Fill;
}

static void gst_audcap_src_init(GstAudcapSrc* pSrc)
{
    pSrc->pState = new SourceState();
    pSrc->pState->pPoll = gst_poll_new(TRUE);
    pSrc->pState->pClock = gst_audio_clock_new("GstAudcapSrcClock", ClockTime, pSrc, nullptr);
    GST_OBJECT_FLAG_SET(pSrc, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
    gst_base_src_set_live(GST_BASE_SRC(pSrc), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(pSrc), GST_FORMAT_TIME);
}
