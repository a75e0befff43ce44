/* Captures from an ALSA device through PortAudio, as PortAudio applications do: finds the
 * device by name among the ALSA host API's devices, reads a number of seconds of 16-bit
 * frames with blocking reads and writes them to a WAV file.
 * Usage: pa_capture DEVICE CHANNELS RATE SECONDS OUT.wav */
#include <portaudio.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(const char* pszWhat, PaError nError)
{
    fprintf(stderr, "pa_capture: %s: %s\n", pszWhat, Pa_GetErrorText(nError));
    Pa_Terminate();
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: pa_capture DEVICE CHANNELS RATE SECONDS OUT.wav\n");
        return 2;
    }
    const int nChannels = atoi(argv[2]);
    const int nRate = atoi(argv[3]);
    const long lFrames = (long)nRate * atoi(argv[4]);
    PaError nError = Pa_Initialize();
    if (nError != paNoError) {
        return Fail("Pa_Initialize", nError);
    }
    const PaHostApiIndex nAlsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    PaDeviceIndex nDevice = paNoDevice;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(i);
        if (pInfo->hostApi == nAlsa && strcmp(pInfo->name, argv[1]) == 0) {
            nDevice = i;
        }
    }
    if (nDevice == paNoDevice) {
        fprintf(stderr, "pa_capture: no ALSA device named %s\n", argv[1]);
        Pa_Terminate();
        return 1;
    }
    const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(nDevice);
    printf("device %s: %d input channels\n", pInfo->name, pInfo->maxInputChannels);
    PaStreamParameters input;
    memset(&input, 0, sizeof(input));
    input.device = nDevice;
    input.channelCount = nChannels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = pInfo->defaultLowInputLatency;
    PaStream* pStream = NULL;
    nError = Pa_OpenStream(&pStream, &input, NULL, nRate, (unsigned long)nRate / 100, paNoFlag, NULL, NULL);
    if (nError != paNoError) {
        return Fail("Pa_OpenStream", nError);
    }
    short* pFrames = malloc((size_t)lFrames * (size_t)nChannels * sizeof(short));
    if (pFrames == NULL || (nError = Pa_StartStream(pStream)) != paNoError) {
        return Fail("Pa_StartStream", nError);
    }
    long lRead = 0;
    int nOverflows = 0;
    while (lRead < lFrames) {
        const long lChunk = lFrames - lRead < nRate / 100 ? lFrames - lRead : nRate / 100;
        nError = Pa_ReadStream(pStream, pFrames + lRead * nChannels, (unsigned long)lChunk);
        if (nError == paInputOverflowed) {
            ++nOverflows;
        } else if (nError != paNoError) {
            return Fail("Pa_ReadStream", nError);
        }
        lRead += lChunk;
    }
    if ((nError = Pa_StopStream(pStream)) != paNoError || (nError = Pa_CloseStream(pStream)) != paNoError) {
        return Fail("Pa_StopStream", nError);
    }
    Pa_Terminate();
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = nRate;
    info.channels = nChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* pFile = sf_open(argv[5], SFM_WRITE, &info);
    if (pFile == NULL || sf_writef_short(pFile, pFrames, lFrames) != lFrames) {
        fprintf(stderr, "pa_capture: %s cannot be written\n", argv[5]);
        return 1;
    }
    sf_close(pFile);
    free(pFrames);
    printf("frames %ld overflows %d\n", lRead, nOverflows);
    return 0;
}
