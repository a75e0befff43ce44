/* Takes an ALSA capture device through its states and closes it in each: right after the open,
 * prepared, running, stopped by a drop, after an overrun; restarts it after a drop, and sets it
 * up again with another rate after hw_free; asks for a rate the card lacks. Exits 0 when every
 * step gave what a capture device gives, else names the step that did not.
 * Usage: state_walk DEVICE CHANNELS */
#include <alsa/asoundlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

#include "support/generous_bound.h"

static const char* g_pszDevice;
static unsigned int g_uChannels;
static short g_aFrames[64 * 4800];

#define CHECK(call)                                                                    \
    do {                                                                               \
        const long lResult_ = (long)(call);                                            \
        if (lResult_ < 0) {                                                            \
            fprintf(stderr, "state_walk: line %d: %s: %s\n", __LINE__, #call,          \
                    snd_strerror((int)lResult_));                                      \
            exit(1);                                                                   \
        }                                                                              \
    } while (0)

static snd_pcm_t* Open(void)
{
    snd_pcm_t* pPcm = NULL;
    CHECK(snd_pcm_open(&pPcm, g_pszDevice, SND_PCM_STREAM_CAPTURE, 0));
    return pPcm;
}

/* Periods of 10 ms; the buffer holds the given number of them. */
static void SetUp(snd_pcm_t* pPcm, unsigned int uRate, unsigned int uPeriods)
{
    snd_pcm_hw_params_t* pParams;
    snd_pcm_hw_params_alloca(&pParams);
    snd_pcm_uframes_t period = uRate / 100;
    snd_pcm_uframes_t buffer = period * uPeriods;
    CHECK(snd_pcm_hw_params_any(pPcm, pParams));
    CHECK(snd_pcm_hw_params_set_access(pPcm, pParams, SND_PCM_ACCESS_RW_INTERLEAVED));
    CHECK(snd_pcm_hw_params_set_format(pPcm, pParams, SND_PCM_FORMAT_S16_LE));
    CHECK(snd_pcm_hw_params_set_channels(pPcm, pParams, g_uChannels));
    CHECK(snd_pcm_hw_params_set_rate(pPcm, pParams, uRate, 0));
    CHECK(snd_pcm_hw_params_set_period_size_near(pPcm, pParams, &period, NULL));
    CHECK(snd_pcm_hw_params_set_buffer_size_near(pPcm, pParams, &buffer));
    CHECK(snd_pcm_hw_params(pPcm, pParams));
}

static void ReadPeriod(snd_pcm_t* pPcm, unsigned int uRate)
{
    const snd_pcm_sframes_t n = snd_pcm_readi(pPcm, g_aFrames, uRate / 100);
    if (n != (snd_pcm_sframes_t)(uRate / 100)) {
        fprintf(stderr, "state_walk: a read gave %ld\n", (long)n);
        exit(1);
    }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: state_walk DEVICE CHANNELS\n");
        return 2;
    }
    g_pszDevice = argv[1];
    g_uChannels = (unsigned int)atoi(argv[2]);

    /* Closed right after the open, and when prepared. */
    CHECK(snd_pcm_close(Open()));
    snd_pcm_t* pPcm = Open();
    SetUp(pPcm, 8000, 4);
    CHECK(snd_pcm_close(pPcm));

    /* Closed while running. */
    pPcm = Open();
    SetUp(pPcm, 16000, 4);
    ReadPeriod(pPcm, 16000);
    CHECK(snd_pcm_close(pPcm));

    /* Dropped, prepared and run again, dropped twice, then closed. */
    pPcm = Open();
    SetUp(pPcm, 48000, 4);
    ReadPeriod(pPcm, 48000);
    CHECK(snd_pcm_drop(pPcm));
    CHECK(snd_pcm_prepare(pPcm));
    ReadPeriod(pPcm, 48000);
    CHECK(snd_pcm_drop(pPcm));
    CHECK(snd_pcm_drop(pPcm));
    CHECK(snd_pcm_close(pPcm));

    /* Set up again with another rate after hw_free. */
    pPcm = Open();
    SetUp(pPcm, 8000, 4);
    ReadPeriod(pPcm, 8000);
    CHECK(snd_pcm_drop(pPcm));
    CHECK(snd_pcm_hw_free(pPcm));
    SetUp(pPcm, 44100, 4);
    ReadPeriod(pPcm, 44100);
    CHECK(snd_pcm_close(pPcm));

    /* Closed after an overrun: nothing read until poll reports it. */
    pPcm = Open();
    SetUp(pPcm, 8000, 2);
    CHECK(snd_pcm_start(pPcm));
    unsigned short uRevents = 0;
    while (!(uRevents & POLLERR)) {
        struct pollfd aFds[4];
        const int nFds = snd_pcm_poll_descriptors(pPcm, aFds, 4);
        if (nFds <= 0 || poll(aFds, (nfds_t)nFds, AUDCAP_TEST_GENEROUS_MS) <= 0 ||
            snd_pcm_poll_descriptors_revents(pPcm, aFds, (unsigned int)nFds, &uRevents) < 0) {
            fprintf(stderr, "state_walk: no overrun reported\n");
            return 1;
        }
    }
    if (snd_pcm_readi(pPcm, g_aFrames, 80) != -EPIPE || snd_pcm_state(pPcm) != SND_PCM_STATE_XRUN) {
        fprintf(stderr, "state_walk: the overrun is not an XRUN\n");
        return 1;
    }
    CHECK(snd_pcm_close(pPcm));

    /* A rate the card lacks. */
    pPcm = Open();
    snd_pcm_hw_params_t* pParams;
    snd_pcm_hw_params_alloca(&pParams);
    CHECK(snd_pcm_hw_params_any(pPcm, pParams));
    if (snd_pcm_hw_params_set_rate(pPcm, pParams, 12000, 0) != -EINVAL) {
        fprintf(stderr, "state_walk: 12000 Hz was accepted\n");
        return 1;
    }
    CHECK(snd_pcm_close(pPcm));
    printf("walked\n");
    return 0;
}
