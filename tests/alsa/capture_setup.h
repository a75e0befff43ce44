/* The test programs' capture set-up: an ALSA device opened for capture with interleaved
 * read/write access and 16-bit samples, at the channels and rate given. */
#ifndef AUDCAP_TEST_CAPTURE_SETUP_H
#define AUDCAP_TEST_CAPTURE_SETUP_H

#include <alsa/asoundlib.h>

/* Opens pszDevice into *ppPcm and sets its hardware parameters; *pPeriod and *pBuffer (both
 * may be null, then left to the device) ask for sizes in frames and receive those chosen.
 * 0, or a negative errno with *ppszStep naming the call that failed. */
static inline int OpenCapture(const char* pszDevice, unsigned int uChannels, unsigned int uRate,
                              snd_pcm_uframes_t* pPeriod, snd_pcm_uframes_t* pBuffer, snd_pcm_t** ppPcm,
                              const char** ppszStep)
{
    *ppszStep = "snd_pcm_open";
    int nError = snd_pcm_open(ppPcm, pszDevice, SND_PCM_STREAM_CAPTURE, 0);
    if (nError < 0) {
        return nError;
    }
    *ppszStep = "snd_pcm_hw_params";
    snd_pcm_hw_params_t* pParams = NULL;
    snd_pcm_hw_params_alloca(&pParams);
    if ((nError = snd_pcm_hw_params_any(*ppPcm, pParams)) < 0 ||
        (nError = snd_pcm_hw_params_set_access(*ppPcm, pParams, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (nError = snd_pcm_hw_params_set_format(*ppPcm, pParams, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (nError = snd_pcm_hw_params_set_channels(*ppPcm, pParams, uChannels)) < 0 ||
        (nError = snd_pcm_hw_params_set_rate(*ppPcm, pParams, uRate, 0)) < 0 ||
        (pPeriod != NULL && (nError = snd_pcm_hw_params_set_period_size_near(*ppPcm, pParams, pPeriod, NULL)) < 0) ||
        (pBuffer != NULL && (nError = snd_pcm_hw_params_set_buffer_size_near(*ppPcm, pParams, pBuffer)) < 0) ||
        (nError = snd_pcm_hw_params(*ppPcm, pParams)) < 0) {
        return nError;
    }
    return 0;
}

#endif
