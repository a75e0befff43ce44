/* A GStreamer application that runs audcapsrc and checks, at its pad, every buffer's time
 * against its offset and the element's clock (which runs PPM parts per million fast against
 * CLOCK_MONOTONIC when the virtual card is set to, by AUDCAP_VIRTUAL_CLOCK_PPM):
 *   src_probe times BUFFERS   each timestamp within one sample of the first's plus
 *                             (offset - first offset) / rate, durations and offsets that join
 *                             up, no DISCONT after the first, and the pipeline on the element's
 *                             clock, which runs with the frames (no buffer ends after the
 *                             clock's now, nor long before it) and with the virtual card's
 *                             schedule on CLOCK_MONOTONIC;
 *   src_probe system BUFFERS  the same on the system clock (CLOCK_MONOTONIC), which the
 *                             application makes the pipeline's: the buffers' times carried
 *                             over to it from the model;
 *   src_probe pause BUFFERS   the pipeline paused once for half a second: a DISCONT buffer
 *                             after it, going on at the running time where it paused, with no
 *                             gap (the frames captured meanwhile belong to no running time);
 *   src_probe stall BUFFERS   the streaming thread held up once for longer than the ring:
 *                             a gap event from the end of the last buffer over exactly the
 *                             frames dropped, then a DISCONT buffer at the offset after them,
 *                             on the same time line, and a warning that names the count.
 * Prints what it found and exits 0 when every check held. */
#include <gst/gst.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 48000
#define CHANNELS 4
#define BYTES_PER_FRAME (CHANNELS * 2)
#define INTERVAL_MS 10
#define STALL_AT 20      /* the buffer after which the stall mode holds the thread */
#define STALL_MS 1500    /* longer than the ring (a second) */
#define PAUSE_AT 30      /* the buffer after which the pause mode pauses the pipeline */
#define PAUSE_MS 500

typedef struct PROBE {
    gboolean bStall;
    gboolean bPause;
    GstElement* pPipeline;
    GstClock* pExpectedClock;  /* the pipeline's clock */
    guint nBuffers;
    guint nFailures;
    guint nGaps;
    guint nDisconts;
    guint nResumes;            /* buffers that go on after a pause */
    gboolean bGapPending;      /* a gap event came since the last buffer */
    GstClockTime tFirst;
    guint64 qwFirstOffset;
    GstClockTime tNext;        /* the last buffer's end */
    guint64 qwNextOffset;
    GstClockTime tGapStart;    /* the last gap event */
    GstClockTime tGapDuration;
    gint64 llWorstAheadNs;     /* the furthest a buffer's end lay past the clock's now */
    gint64 llWorstBehindNs;    /* the furthest the clock's now lay past a buffer's end */
    gint64* pllClockOffsetNs;  /* per buffer: the pipeline's clock minus CLOCK_MONOTONIC */
    gint64* pllMonotonicNs;    /* ... and when, on CLOCK_MONOTONIC */
    gint64* pllLagNs;          /* per buffer: how long before the clock's now it ended */
    guint nOffsets;
} PROBE;

static void Fail(PROBE* pProbe, const char* pszFormat, ...) G_GNUC_PRINTF(2, 3);
static void Fail(PROBE* pProbe, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    fprintf(stderr, "buffer %u: ", pProbe->nBuffers);
    vfprintf(stderr, pszFormat, args);
    fputc('\n', stderr);
    va_end(args);
    ++pProbe->nFailures;
}

static GstClockTime FramesNs(guint64 qwFrames)
{
    return gst_util_uint64_scale_int(qwFrames, GST_SECOND, RATE);
}

static gint64 Distance(GstClockTime tA, GstClockTime tB)
{
    return tA > tB ? (gint64)(tA - tB) : (gint64)(tB - tA);
}

static void CheckBuffer(PROBE* pProbe, GstBuffer* pBuffer)
{
    const GstClockTime tPts = GST_BUFFER_PTS(pBuffer);
    const GstClockTime tDuration = GST_BUFFER_DURATION(pBuffer);
    const guint64 qwOffset = GST_BUFFER_OFFSET(pBuffer);
    const guint64 qwEnd = GST_BUFFER_OFFSET_END(pBuffer);
    const gboolean bDiscont = GST_BUFFER_FLAG_IS_SET(pBuffer, GST_BUFFER_FLAG_DISCONT);
    const guint64 qwFrames = gst_buffer_get_size(pBuffer) / BYTES_PER_FRAME;
    if (!GST_CLOCK_TIME_IS_VALID(tPts) || !GST_CLOCK_TIME_IS_VALID(tDuration) || qwOffset == GST_BUFFER_OFFSET_NONE) {
        Fail(pProbe, "no timestamp, duration or offset");
        return;
    }
    if (qwEnd - qwOffset != qwFrames) {
        Fail(pProbe, "offsets %" G_GUINT64_FORMAT "-%" G_GUINT64_FORMAT " for %" G_GUINT64_FORMAT " frames", qwOffset,
             qwEnd, qwFrames);
    }
    if (pProbe->nBuffers == 0) {
        pProbe->tFirst = tPts;
        pProbe->qwFirstOffset = qwOffset;
    } else {
        if (qwOffset < pProbe->qwNextOffset) {
            Fail(pProbe, "offset %" G_GUINT64_FORMAT " goes back before %" G_GUINT64_FORMAT, qwOffset, pProbe->qwNextOffset);
        }
        if (qwOffset != pProbe->qwNextOffset && !bDiscont) {
            Fail(pProbe, "a jump of %" G_GUINT64_FORMAT " frames without DISCONT", qwOffset - pProbe->qwNextOffset);
        }
        if (qwOffset != pProbe->qwNextOffset && pProbe->bPause && !pProbe->bGapPending) {
            /* After the pause: on at the running time where the pipeline paused, the offsets
               and times from here on measured from this buffer. */
            if (Distance(tPts, pProbe->tNext) > (gint64)FramesNs(1)) {
                Fail(pProbe, "after the pause pts %" GST_TIME_FORMAT ", the last buffer ended at %" GST_TIME_FORMAT,
                     GST_TIME_ARGS(tPts), GST_TIME_ARGS(pProbe->tNext));
            }
            pProbe->tFirst = tPts;
            pProbe->qwFirstOffset = qwOffset;
            ++pProbe->nResumes;
        } else if (qwOffset != pProbe->qwNextOffset) {
            /* Frames were dropped: a gap over exactly them came first, and this buffer is a
               DISCONT. */
            if (Distance(pProbe->tGapStart, pProbe->tNext) > 1 ||
                Distance(pProbe->tGapStart + pProbe->tGapDuration, tPts) > 1) {
                Fail(pProbe, "the gap before it ran %" GST_TIME_FORMAT " + %" GST_TIME_FORMAT ", the frames it dropped "
                     "%" GST_TIME_FORMAT " to %" GST_TIME_FORMAT, GST_TIME_ARGS(pProbe->tGapStart),
                     GST_TIME_ARGS(pProbe->tGapDuration), GST_TIME_ARGS(pProbe->tNext), GST_TIME_ARGS(tPts));
            }
        } else if (bDiscont) {
            Fail(pProbe, "DISCONT without a jump");
        }
    }
    if (bDiscont) {
        ++pProbe->nDisconts;
    }
    /* Exact to the sample: first timestamp plus the frames since, at the rate. */
    const GstClockTime tExpected = pProbe->tFirst + FramesNs(qwOffset - pProbe->qwFirstOffset);
    if (Distance(tPts, tExpected) > (gint64)FramesNs(1)) {
        Fail(pProbe, "pts %" GST_TIME_FORMAT ", offset %" G_GUINT64_FORMAT " puts it at %" GST_TIME_FORMAT,
             GST_TIME_ARGS(tPts), qwOffset, GST_TIME_ARGS(tExpected));
    }
    const GstClockTime tEnd = pProbe->tFirst + FramesNs(qwEnd - pProbe->qwFirstOffset);
    if (Distance(tPts + tDuration, tEnd) > 1) {
        Fail(pProbe, "duration %" GST_TIME_FORMAT " does not reach the next frame's time", GST_TIME_ARGS(tDuration));
    }
    /* The clock runs with the frames: a buffer has ended by the clock's now, and not long
       before it. */
    GstClock* pClock = gst_element_get_clock(pProbe->pPipeline);
    if (pClock != pProbe->pExpectedClock) {
        Fail(pProbe, "the pipeline is not on the clock expected");
    } else {
        const gint64 llClock = (gint64)gst_clock_get_time(pClock);
        const gint64 llMonotonic = (gint64)gst_util_get_timestamp();
        const gint64 llOffset = llClock - llMonotonic;
        const gint64 llNow = llClock - (gint64)gst_element_get_base_time(pProbe->pPipeline);
        const gint64 llAhead = (gint64)(tPts + tDuration) - llNow;
        pProbe->llWorstAheadNs = MAX(pProbe->llWorstAheadNs, llAhead);
        pProbe->llWorstBehindNs = MAX(pProbe->llWorstBehindNs, -llAhead);
        pProbe->pllLagNs[pProbe->nOffsets] = -llAhead;
        pProbe->pllMonotonicNs[pProbe->nOffsets] = llMonotonic;
        pProbe->pllClockOffsetNs[pProbe->nOffsets++] = llOffset;
    }
    if (pClock != NULL) {
        gst_object_unref(pClock);
    }
    pProbe->bGapPending = FALSE;
    pProbe->tNext = tPts + tDuration;
    pProbe->qwNextOffset = qwEnd;
    ++pProbe->nBuffers;
    if (pProbe->bStall && pProbe->nBuffers == STALL_AT) {
        g_usleep(STALL_MS * 1000);
    }
    if (pProbe->bPause && pProbe->nBuffers == PAUSE_AT) {
        /* The application pauses the pipeline, from its own thread. */
        gst_element_post_message(pProbe->pPipeline,
                                 gst_message_new_application(GST_OBJECT(pProbe->pPipeline), gst_structure_new_empty("pause")));
    }
}

static int CompareOffsets(const void* pA, const void* pB)
{
    const gint64 llA = *(const gint64*)pA;
    const gint64 llB = *(const gint64*)pB;
    return llA < llB ? -1 : llA > llB;
}

/* The least of n values (sorted in place). */
static gint64 Least(gint64* pllValues, guint n)
{
    qsort(pllValues, n, sizeof(*pllValues), CompareOffsets);
    return n == 0 ? 0 : pllValues[0];
}

static GstPadProbeReturn OnData(GstPad* pPad, GstPadProbeInfo* pInfo, gpointer pUser)
{
    PROBE* pProbe = (PROBE*)pUser;
    (void)pPad;
    if ((GST_PAD_PROBE_INFO_TYPE(pInfo) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        CheckBuffer(pProbe, GST_PAD_PROBE_INFO_BUFFER(pInfo));
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(pInfo)) == GST_EVENT_GAP) {
        gst_event_parse_gap(GST_PAD_PROBE_INFO_EVENT(pInfo), &pProbe->tGapStart, &pProbe->tGapDuration);
        ++pProbe->nGaps;
        pProbe->bGapPending = TRUE;
    }
    return GST_PAD_PROBE_OK;
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if ((argc != 3 && argc != 4) ||
        (strcmp(argv[1], "times") != 0 && strcmp(argv[1], "system") != 0 && strcmp(argv[1], "pause") != 0 &&
         strcmp(argv[1], "stall") != 0)) {
        fprintf(stderr, "usage: src_probe times|system|pause|stall BUFFERS [PPM]\n");
        return 2;
    }
    PROBE probe;
    memset(&probe, 0, sizeof(probe));
    probe.bStall = strcmp(argv[1], "stall") == 0;
    probe.bPause = strcmp(argv[1], "pause") == 0;
    const guint nWanted = (guint)atoi(argv[2]);
    const double dblCardPpm = argc == 4 ? atof(argv[3]) : 0.0;
    probe.pllClockOffsetNs = g_new0(gint64, nWanted + 1);
    probe.pllMonotonicNs = g_new0(gint64, nWanted + 1);
    probe.pllLagNs = g_new0(gint64, nWanted + 1);
    gchar* pszLaunch = g_strdup_printf("audcapsrc name=src channels=0-%d rate=%d bits=16 interval=%d num-buffers=%s ! "
                                       "fakesink sync=true",
                                       CHANNELS - 1, RATE, INTERVAL_MS, argv[2]);
    GError* pError = NULL;
    probe.pPipeline = gst_parse_launch(pszLaunch, &pError);
    g_free(pszLaunch);
    if (probe.pPipeline == NULL) {
        fprintf(stderr, "pipeline: %s\n", pError->message);
        return 1;
    }
    GstElement* pSource = gst_bin_get_by_name(GST_BIN(probe.pPipeline), "src");
    if (strcmp(argv[1], "system") == 0) {
        probe.pExpectedClock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(probe.pPipeline), probe.pExpectedClock);
    } else {
        probe.pExpectedClock = gst_element_provide_clock(pSource);
    }
    GstPad* pPad = gst_element_get_static_pad(pSource, "src");
    gst_pad_add_probe(pPad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnData, &probe, NULL);
    gst_object_unref(pPad);

    gst_element_set_state(probe.pPipeline, GST_STATE_PLAYING);
    GstBus* pBus = gst_element_get_bus(probe.pPipeline);
    gboolean bEos = FALSE;
    guint nDropWarnings = 0;
    for (;;) {
        GstMessage* pMessage = gst_bus_timed_pop_filtered(pBus, 60 * GST_SECOND,
                                                          GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING |
                                                              GST_MESSAGE_APPLICATION);
        if (pMessage == NULL) {
            fprintf(stderr, "no end after 60 s\n");
            break;
        }
        if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_APPLICATION) {
            gst_message_unref(pMessage);
            gst_element_set_state(probe.pPipeline, GST_STATE_PAUSED);
            g_usleep(PAUSE_MS * 1000);
            gst_element_set_state(probe.pPipeline, GST_STATE_PLAYING);
            continue;
        }
        GError* pMessageError = NULL;
        gchar* pszDebug = NULL;
        if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_WARNING) {
            gst_message_parse_warning(pMessage, &pMessageError, &pszDebug);
            fprintf(stderr, "warning: %s\n", pMessageError->message);
            nDropWarnings += strstr(pMessageError->message, "frames dropped") != NULL;
        } else if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(pMessage, &pMessageError, &pszDebug);
            fprintf(stderr, "error: %s (%s)\n", pMessageError->message, pszDebug != NULL ? pszDebug : "");
        }
        const gboolean bEnd = GST_MESSAGE_TYPE(pMessage) != GST_MESSAGE_WARNING;
        bEos = GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_EOS;
        g_clear_error(&pMessageError);
        g_free(pszDebug);
        gst_message_unref(pMessage);
        if (bEnd) {
            break;
        }
    }
    gst_element_set_state(probe.pPipeline, GST_STATE_NULL);
    gst_object_unref(pBus);
    gst_object_unref(pSource);
    gst_object_unref(probe.pExpectedClock);
    gst_object_unref(probe.pPipeline);

    /* The clock's rate against CLOCK_MONOTONIC, from the tenth buffer in ten (once the model
       has settled, and the sink holds the buffers back by its latency) to the last; and from
       the first third of the run to the last, how far the least lag of a buffer behind the
       clock's now moved, which the buffers a loaded machine handed over late do not set. */
    const guint nThird = probe.nOffsets / 3;
    const guint nSettled = probe.nOffsets / 10;
    double dblClockPpm = 0.0;
    if (probe.nOffsets > nSettled + 1) {
        const guint nLast = probe.nOffsets - 1;
        dblClockPpm = (double)(probe.pllClockOffsetNs[nLast] - probe.pllClockOffsetNs[nSettled]) /
                      (double)(probe.pllMonotonicNs[nLast] - probe.pllMonotonicNs[nSettled]) * 1e6;
    }
    const gint64 llFirstLag = Least(probe.pllLagNs + nSettled, nThird);
    const gint64 llLastLag = Least(probe.pllLagNs + probe.nOffsets - nThird, nThird);
    const gint64 llLagDriftNs = llLastLag > llFirstLag ? llLastLag - llFirstLag : llFirstLag - llLastLag;
    g_free(probe.pllClockOffsetNs);
    g_free(probe.pllMonotonicNs);
    g_free(probe.pllLagNs);
    printf("%u buffers, %u gaps, %u DISCONT, %u resumed, %u drop warnings; ends at most %" G_GINT64_FORMAT " us past the clock, "
           "at most %" G_GINT64_FORMAT " us behind it; from the first third to the last the least lag moved %"
           G_GINT64_FORMAT " us; the clock ran %.1f ppm fast against CLOCK_MONOTONIC\n",
           probe.nBuffers, probe.nGaps, probe.nDisconts, probe.nResumes, nDropWarnings, probe.llWorstAheadNs / 1000,
           probe.llWorstBehindNs / 1000, llLagDriftNs / 1000, dblClockPpm);
    gboolean bOk = bEos && probe.nFailures == 0 && probe.nBuffers == nWanted;
    /* The first buffer is a DISCONT; so is the one after the stall. */
    if (probe.bStall) {
        bOk = bOk && probe.nGaps >= 1 && probe.nDisconts >= 2 && nDropWarnings >= 1;
    } else if (probe.bPause) {
        bOk = bOk && probe.nGaps == 0 && probe.nDisconts == 2 && probe.nResumes == 1;
    } else {
        bOk = bOk && probe.nGaps == 0 && probe.nDisconts == 1;
    }
    /* A buffer is out once its period is in, so its end is by the clock's now (within a
       period, for the model's estimate of now); the pipeline takes it within a second. */
    bOk = bOk && probe.llWorstAheadNs <= (gint64)INTERVAL_MS * GST_MSECOND &&
          probe.llWorstBehindNs < (gint64)(probe.bStall ? STALL_MS + 1000 : 1000) * GST_MSECOND;
    /* The clock runs at the frames' rate: the least lag stays put (a rate off by 1.2% would
       move it 20 ms between the thirds; a clock that stood would put the buffers ahead of it).
       Against CLOCK_MONOTONIC, on which the virtual card keeps its schedule (PPM fast, as it is
       set) and stamps its blocks, the clock runs at the card's rate within 50 ppm. A stall is
       no test of the lag: its backlog is read at once. */
    bOk = bOk && (probe.bStall || llLagDriftNs < 20 * (gint64)GST_MSECOND) && fabs(dblClockPpm - dblCardPpm) < 50.0;
    return bOk ? 0 : 1;
}
