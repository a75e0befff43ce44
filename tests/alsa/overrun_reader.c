/* Reads an ALSA capture device and falls behind once, as a client stalled for a moment does:
 * reads a few periods, stops reading until the device reports the overrun through poll,
 * expects -EPIPE from the next read, recovers with snd_pcm_prepare and then reads on in
 * non-blocking mode, waiting with poll. Prints the frames read and the -EPIPE results seen.
 * Usage: overrun_reader DEVICE CHANNELS RATE PERIOD_MS PERIODS */
#include <alsa/asoundlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

#include "capture_setup.h"
#include "support/generous_bound.h"

static int Fail(const char* pszWhat, int nError)
{
    fprintf(stderr, "overrun_reader: %s: %s\n", pszWhat, snd_strerror(nError));
    return 1;
}

/* Waits for the PCM's poll descriptors; the events alsa-lib makes of them, or -1. */
static int WaitEvents(snd_pcm_t* pPcm)
{
    struct pollfd aFds[8];
    const int nFds = snd_pcm_poll_descriptors(pPcm, aFds, 8);
    if (nFds <= 0 || poll(aFds, (nfds_t)nFds, AUDCAP_TEST_GENEROUS_MS) <= 0) {
        return -1;
    }
    unsigned short uRevents = 0;
    if (snd_pcm_poll_descriptors_revents(pPcm, aFds, (unsigned int)nFds, &uRevents) < 0) {
        return -1;
    }
    return uRevents;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: overrun_reader DEVICE CHANNELS RATE PERIOD_MS PERIODS\n");
        return 2;
    }
    const unsigned int uChannels = (unsigned int)atoi(argv[2]);
    const unsigned int uRate = (unsigned int)atoi(argv[3]);
    const snd_pcm_uframes_t period = (snd_pcm_uframes_t)atoi(argv[4]) * uRate / 1000;
    const snd_pcm_uframes_t buffer = period * (snd_pcm_uframes_t)atoi(argv[5]);
    snd_pcm_t* pPcm = NULL;
    snd_pcm_uframes_t chosenPeriod = period;
    snd_pcm_uframes_t chosenBuffer = buffer;
    const char* pszStep = NULL;
    int nError = OpenCapture(argv[1], uChannels, uRate, &chosenPeriod, &chosenBuffer, &pPcm, &pszStep);
    if (nError < 0) {
        return Fail(pszStep, nError);
    }
    printf("period %lu buffer %lu\n", (unsigned long)chosenPeriod, (unsigned long)chosenBuffer);
    short* pFrames = malloc(chosenPeriod * uChannels * sizeof(short));
    long lFrames = 0;
    int nPipes = 0;
    /* A few periods with blocking reads. */
    for (int i = 0; i < 3; ++i) {
        const snd_pcm_sframes_t n = snd_pcm_readi(pPcm, pFrames, chosenPeriod);
        if (n < 0) {
            return Fail("snd_pcm_readi", (int)n);
        }
        lFrames += n;
    }
    /* Falls behind: waits, reading nothing, until poll reports the overrun. */
    int nEvents = 0;
    while ((nEvents = WaitEvents(pPcm)) >= 0 && !(nEvents & POLLERR)) {
    }
    if (nEvents < 0) {
        fprintf(stderr, "overrun_reader: no overrun reported\n");
        return 1;
    }
    snd_pcm_sframes_t n = snd_pcm_readi(pPcm, pFrames, chosenPeriod);
    if (n != -EPIPE) {
        fprintf(stderr, "overrun_reader: the read after the overrun gave %ld\n", (long)n);
        return 1;
    }
    ++nPipes;
    if ((nError = snd_pcm_prepare(pPcm)) < 0 || (nError = snd_pcm_nonblock(pPcm, 1)) < 0 ||
        (nError = snd_pcm_start(pPcm)) < 0) {
        return Fail("snd_pcm_prepare", nError);
    }
    /* Non-blocking reads, waiting with poll, for ten periods. */
    const long lTarget = lFrames + 10 * (long)chosenPeriod;
    while (lFrames < lTarget) {
        n = snd_pcm_readi(pPcm, pFrames, chosenPeriod);
        if (n == -EAGAIN) {
            if (WaitEvents(pPcm) < 0) {
                fprintf(stderr, "overrun_reader: poll reported nothing\n");
                return 1;
            }
            continue;
        }
        if (n == -EPIPE) {
            ++nPipes;
            if ((nError = snd_pcm_prepare(pPcm)) < 0 || (nError = snd_pcm_start(pPcm)) < 0) {
                return Fail("snd_pcm_prepare", nError);
            }
            continue;
        }
        if (n < 0) {
            return Fail("snd_pcm_readi", (int)n);
        }
        lFrames += n;
    }
    snd_pcm_close(pPcm);
    free(pFrames);
    printf("frames %ld epipe %d\n", lFrames, nPipes);
    return 0;
}
