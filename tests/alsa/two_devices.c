/* Opens two ALSA capture devices in one process and reads both, in turn, as a sound server
 * running a node per device does: each device's channel c must carry the tone given for it.
 * Prints, for every device and channel, the tone's amplitude found and the strongest of the
 * other tones of the virtual card (board b, channel c at 100 + 25 (16 b + c) Hz).
 * Usage: two_devices DEVICE_A BOARD_A DEVICE_B BOARD_B CHANNELS RATE SECONDS */
#include <alsa/asoundlib.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

enum { DEVICES = 2 };

static int Fail(const char* pszDevice, const char* pszWhat, int nError)
{
    fprintf(stderr, "two_devices: %s: %s: %s\n", pszDevice, pszWhat, snd_strerror(nError));
    return 1;
}

/* The amplitude of the sine of dHz in a channel of interleaved frames, full scale 1. */
static double ToneAmplitude(const short* pFrames, long lFrames, unsigned int uChannels, unsigned int uChannel,
                            double dHz, unsigned int uRate)
{
    double dSin = 0;
    double dCos = 0;
    for (long f = 0; f < lFrames; ++f) {
        const double dPhase = 2 * M_PI * dHz * (double)f / uRate;
        const double dSample = pFrames[f * uChannels + uChannel] / 32768.0;
        dSin += dSample * sin(dPhase);
        dCos += dSample * cos(dPhase);
    }
    return 2 * sqrt(dSin * dSin + dCos * dCos) / (double)lFrames;
}

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: two_devices DEVICE_A BOARD_A DEVICE_B BOARD_B CHANNELS RATE SECONDS\n");
        return 2;
    }
    const char* apszDevice[DEVICES] = {argv[1], argv[3]};
    const unsigned int auBoard[DEVICES] = {(unsigned int)atoi(argv[2]), (unsigned int)atoi(argv[4])};
    const unsigned int uChannels = (unsigned int)atoi(argv[5]);
    const unsigned int uRate = (unsigned int)atoi(argv[6]);
    const long lTotal = (long)uRate * atoi(argv[7]);
    const snd_pcm_uframes_t period = uRate / 10;
    snd_pcm_t* apPcm[DEVICES] = {NULL, NULL};
    short* apFrames[DEVICES] = {NULL, NULL};
    for (int d = 0; d < DEVICES; ++d) {
        int nError = snd_pcm_open(&apPcm[d], apszDevice[d], SND_PCM_STREAM_CAPTURE, 0);
        if (nError < 0) {
            return Fail(apszDevice[d], "snd_pcm_open", nError);
        }
        snd_pcm_hw_params_t* pParams = NULL;
        snd_pcm_hw_params_alloca(&pParams);
        snd_pcm_uframes_t chosenPeriod = period;
        snd_pcm_uframes_t chosenBuffer = period * 8;
        if ((nError = snd_pcm_hw_params_any(apPcm[d], pParams)) < 0 ||
            (nError = snd_pcm_hw_params_set_access(apPcm[d], pParams, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (nError = snd_pcm_hw_params_set_format(apPcm[d], pParams, SND_PCM_FORMAT_S16_LE)) < 0 ||
            (nError = snd_pcm_hw_params_set_channels(apPcm[d], pParams, uChannels)) < 0 ||
            (nError = snd_pcm_hw_params_set_rate(apPcm[d], pParams, uRate, 0)) < 0 ||
            (nError = snd_pcm_hw_params_set_period_size_near(apPcm[d], pParams, &chosenPeriod, NULL)) < 0 ||
            (nError = snd_pcm_hw_params_set_buffer_size_near(apPcm[d], pParams, &chosenBuffer)) < 0 ||
            (nError = snd_pcm_hw_params(apPcm[d], pParams)) < 0 || (nError = snd_pcm_prepare(apPcm[d])) < 0) {
            return Fail(apszDevice[d], "snd_pcm_hw_params", nError);
        }
        apFrames[d] = malloc((size_t)lTotal * uChannels * sizeof(short));
        if (apFrames[d] == NULL) {
            return Fail(apszDevice[d], "malloc", -ENOMEM);
        }
    }
    /* Both running at once: a period of each in turn. */
    long alRead[DEVICES] = {0, 0};
    while (alRead[0] < lTotal || alRead[1] < lTotal) {
        for (int d = 0; d < DEVICES; ++d) {
            const long lWant = lTotal - alRead[d] < (long)period ? lTotal - alRead[d] : (long)period;
            if (lWant == 0) {
                continue;
            }
            const snd_pcm_sframes_t n =
                snd_pcm_readi(apPcm[d], apFrames[d] + alRead[d] * uChannels, (snd_pcm_uframes_t)lWant);
            if (n < 0) {
                return Fail(apszDevice[d], "snd_pcm_readi", (int)n);
            }
            alRead[d] += n;
        }
    }
    for (int d = 0; d < DEVICES; ++d) {
        snd_pcm_close(apPcm[d]);
    }
    for (int d = 0; d < DEVICES; ++d) {
        for (unsigned int c = 0; c < uChannels; ++c) {
            const double dOwn = ToneAmplitude(apFrames[d], lTotal, uChannels, c, 100 + 25 * (16 * auBoard[d] + c), uRate);
            double dOther = 0;
            for (unsigned int id = 0; id < 64; ++id) {
                if (id != 16 * auBoard[d] + c) {
                    const double dAmplitude = ToneAmplitude(apFrames[d], lTotal, uChannels, c, 100 + 25 * id, uRate);
                    dOther = dAmplitude > dOther ? dAmplitude : dOther;
                }
            }
            printf("device %d channel %u own %.3f other %.3f\n", d, c, dOwn, dOther);
        }
        free(apFrames[d]);
    }
    return 0;
}
