/* Captures from an ALSA device through PortAudio, as PortAudio applications do: finds the
 * device by name among the ALSA host API's devices, takes a number of seconds of 16-bit frames
 * in the stream callback (PortAudio's own thread reads the device the main thread opened) and
 * writes them to a WAV file.
 * Usage: pa_capture DEVICE CHANNELS RATE SECONDS OUT.wav */
#include <portaudio.h>
#include <semaphore.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Records a fixed number of frames through PortAudio and saves them as a WAV file. The main thread
   allocates the whole buffer, finds the device, starts the stream and then sleeps on a semaphore.
   Meanwhile PortAudio's thread fills the buffer through the callback and posts the semaphore when
   it is full. Both sides share one CAPTURE, which main reads again only after that post, so no
   lock is needed. */
typedef struct CAPTURE {
    short* pFrames;
    long lFrames;  /* wanted */
    /* Frames stored so far, which is also the position where the next callback writes. */
    long lRead;
    int nChannels;
    int nOverflows;
    sem_t Done;    /* posted once every frame has come */
} CAPTURE;

static int OnAudio(const void* pInput, void* pOutput, unsigned long ulFrames, const PaStreamCallbackTimeInfo* pTime,
                   PaStreamCallbackFlags flags, void* pUser)
{
    (void)pOutput;
    (void)pTime;
    CAPTURE* pCapture = pUser;
    if (flags & paInputOverflow) {
        ++pCapture->nOverflows;
    }
    /* The last buffer may hold more than is still wanted. One second at 22050 Hz comes in buffers
       of 220 frames: 100 of them make 22000, so the next callback takes only 50 and the copy stays
       inside the allocation. */
    const long lTake = (long)ulFrames < pCapture->lFrames - pCapture->lRead ? (long)ulFrames : pCapture->lFrames - pCapture->lRead;
    memcpy(pCapture->pFrames + pCapture->lRead * pCapture->nChannels, pInput,
           (size_t)lTake * (size_t)pCapture->nChannels * sizeof(short));
    pCapture->lRead += lTake;
    if (pCapture->lRead < pCapture->lFrames) {
        return paContinue;
    }
    /* Posted after the last update of lRead, so main sees the final count once it wakes. */
    sem_post(&pCapture->Done);
    return paComplete;
}

/* Returns main's exit status, so a failed step can report, shut PortAudio down and leave in one
   statement. */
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
    CAPTURE capture;
    memset(&capture, 0, sizeof(capture));
    capture.nChannels = atoi(argv[2]);
    const int nRate = atoi(argv[3]);
    capture.lFrames = (long)nRate * atoi(argv[4]);
    capture.pFrames = malloc((size_t)capture.lFrames * (size_t)capture.nChannels * sizeof(short));
    if (capture.pFrames == NULL || sem_init(&capture.Done, 0, 0) != 0) {
        return 1;
    }
    PaError nError = Pa_Initialize();
    if (nError != paNoError) {
        return Fail("Pa_Initialize", nError);
    }
    const PaHostApiIndex nAlsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    PaDeviceIndex nDevice = paNoDevice;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(i);
        /* The name must match in full, and the host API is compared too because PortAudio lists
           the devices of all its host APIs together. */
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
    input.channelCount = capture.nChannels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = pInfo->defaultLowInputLatency;
    PaStream* pStream = NULL;
    /* No output parameters make this a capture-only stream. Each callback gets a hundredth of a
       second, 480 frames at 48000 Hz. */
    nError = Pa_OpenStream(&pStream, &input, NULL, nRate, (unsigned long)nRate / 100, paNoFlag, OnAudio, &capture);
    if (nError != paNoError) {
        return Fail("Pa_OpenStream", nError);
    }
    if ((nError = Pa_StartStream(pStream)) != paNoError) {
        return Fail("Pa_StartStream", nError);
    }
    /* sem_wait also returns non-zero when a signal interrupts it, so the wait is repeated until
       the post is really taken. */
    while (sem_wait(&capture.Done) != 0) {
    }
    /* A callback that returned paComplete leaves the stream inactive but not stopped, so it still
       has to be stopped before it is closed. */
    if ((nError = Pa_StopStream(pStream)) != paNoError || (nError = Pa_CloseStream(pStream)) != paNoError) {
        return Fail("Pa_StopStream", nError);
    }
    Pa_Terminate();
    SF_INFO info;
    memset(&info, 0, sizeof(info));
    info.samplerate = nRate;
    info.channels = capture.nChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* pFile = sf_open(argv[5], SFM_WRITE, &info);
    /* sf_writef_short counts frames, not single samples, so its result is compared with lFrames
       without the channel count. */
    if (pFile == NULL || sf_writef_short(pFile, capture.pFrames, capture.lFrames) != capture.lFrames) {
        fprintf(stderr, "pa_capture: %s cannot be written\n", argv[5]);
        return 1;
    }
    sf_close(pFile);
    printf("frames %ld overflows %d\n", capture.lRead, capture.nOverflows);
    free(capture.pFrames);
    sem_destroy(&capture.Done);
    return 0;
}
