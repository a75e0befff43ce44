/* Reads an ALSA capture device and asks snd_pcm_delay at random moments, between reads of
 * random sizes and pauses of random lengths, as a client that dates its frames does: now
 * minus the delay is the capture time of the next frame to read, so every answer dates frame
 * n (the frames read so far), and on a card whose clock is the system's those dates lie on one
 * line, n / rate after the first frame's. Answers whose call took long are left out (the
 * moment they belong to is not known). Prints the answers taken and the largest distance of
 * one from the line through their median, in microseconds.
 * Usage: delay_probe DEVICE CHANNELS RATE SECONDS */
#include <alsa/asoundlib.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "capture_setup.h"

#define ANSWERS_MAX 4096

static double NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
}

static int CompareDoubles(const void* pA, const void* pB)
{
    const double a = *(const double*)pA;
    const double b = *(const double*)pB;
    return a < b ? -1 : a > b ? 1 : 0;
}

static int Fail(const char* pszWhat, int nError)
{
    fprintf(stderr, "delay_probe: %s: %s\n", pszWhat, snd_strerror(nError));
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: delay_probe DEVICE CHANNELS RATE SECONDS\n");
        return 2;
    }
    const unsigned int uChannels = (unsigned int)atoi(argv[2]);
    const unsigned int uRate = (unsigned int)atoi(argv[3]);
    const long lTotal = (long)atoi(argv[4]) * (long)uRate;
    /* Periods of 10 ms in a buffer of 200 ms. */
    snd_pcm_uframes_t period = uRate / 100;
    snd_pcm_uframes_t buffer = uRate / 5;
    snd_pcm_t* pPcm = NULL;
    const char* pszStep = NULL;
    int nError = OpenCapture(argv[1], uChannels, uRate, &period, &buffer, &pPcm, &pszStep);
    if (nError < 0) {
        return Fail(pszStep, nError);
    }
    const long lPeriod = (long)period;
    short* pFrames = malloc((size_t)lPeriod * uChannels * sizeof(short));
    static double s_adOffsets[ANSWERS_MAX];
    int nAnswers = 0;
    long lRead = 0;
    srand(1);
    while (lRead < lTotal && nAnswers < ANSWERS_MAX) {
        if (rand() % 2 == 0) {
            const snd_pcm_sframes_t n = snd_pcm_readi(pPcm, pFrames, (snd_pcm_uframes_t)(1 + rand() % lPeriod));
            if (n < 0) {
                return Fail("snd_pcm_readi", (int)n);
            }
            lRead += n;
        } else {
            const struct timespec pause = {0, (long)(rand() % 5000) * 1000};
            nanosleep(&pause, NULL);
        }
        const double dBefore = NowNs();
        snd_pcm_sframes_t delay = 0;
        if ((nError = snd_pcm_delay(pPcm, &delay)) < 0) {
            return Fail("snd_pcm_delay", nError);
        }
        const double dAfter = NowNs();
        /* Past the first tenth of a second (the first blocks), and only quick answers. */
        if (lRead > (long)uRate / 10 && dAfter - dBefore < 200e3) {
            const double dNextFrameNs = (dBefore + dAfter) / 2 - (double)delay * 1e9 / uRate;
            s_adOffsets[nAnswers++] = dNextFrameNs - (double)lRead * 1e9 / uRate;
        }
    }
    snd_pcm_close(pPcm);
    free(pFrames);
    if (nAnswers == 0) {
        fprintf(stderr, "delay_probe: no answer taken\n");
        return 1;
    }
    double adSorted[ANSWERS_MAX];
    for (int i = 0; i < nAnswers; ++i) {
        adSorted[i] = s_adOffsets[i];
    }
    qsort(adSorted, (size_t)nAnswers, sizeof(double), CompareDoubles);
    const double dMedian = adSorted[nAnswers / 2];
    double dWorst = 0;
    for (int i = 0; i < nAnswers; ++i) {
        dWorst = fmax(dWorst, fabs(s_adOffsets[i] - dMedian));
    }
    printf("answers %d deviation_us %.0f\n", nAnswers, dWorst / 1e3);
    return 0;
}
