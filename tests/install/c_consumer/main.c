/* A C11 program on the installed library alone: installs a virtual card of two boards through
 * the C interface, captures a few blocks of two channels by the event method, checks that
 * they carry each channel's documented signal without a step between blocks, and ends up. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"

#define BLOCKS 6u
#define INTERVAL_MS 20u

static int Fail(const char* pszWhat)
{
    fprintf(stderr, "c consumer: %s\n", pszWhat);
    return 1;
}

/* Sample n of a channel's signal, as the header documents it. */
static int Expected(uint32_t dwBoard, uint32_t dwChannel, uint32_t dwBits, uint32_t dwRate, uint64_t qwSample)
{
    const double dblPi = 3.14159265358979323846;
    const uint64_t qwPhase = (uint64_t)AUDCAP_VCARD_SIGNAL_FREQ(dwBoard, dwChannel) * qwSample % dwRate;
    const double dblValue = sin(2 * dblPi * (double)qwPhase / dwRate);
    return dwBits == 8 ? 128 + (int)lround(AUDCAP_VCARD_AMPLITUDE_8 * dblValue)
                       : (int)lround(AUDCAP_VCARD_AMPLITUDE_16 * dblValue);
}

/* 1 when the block holds samples qwFirst, qwFirst + 1, ... of its channel. */
static int HoldsSignal(const AUDIO_CAPTURE_INFO* pInfo, uint32_t dwBits, uint32_t dwRate, uint64_t qwFirst)
{
    const uint8_t* pBytes = (const uint8_t*)pInfo->pBuffer;
    const uint32_t dwSamples = pInfo->dwBytes / (dwBits / 8);
    uint32_t i;
    for (i = 0; i < dwSamples; ++i) {
        const int nActual = dwBits == 8 ? pBytes[i] : (int16_t)(pBytes[2 * i] | (pBytes[2 * i + 1] << 8));
        const int nDifference = nActual - Expected(pInfo->dwBoard, pInfo->dwChannel, dwBits, dwRate, qwFirst + i);
        if (nDifference > 1 || nDifference < -1) {
            return 0;
        }
    }
    return 1;
}

int main(void)
{
    AUDCAP_VCARD_CONFIG config;
    AUD5_SYSTEM_INFO system;
    AUDIO_CAPTURE_INFO info;
    uint64_t aqwNext[2] = {0, 0}; /* board 0 channel 3 (8 bits, 8000 Hz), board 1 channel 7 */
    uint32_t dwBlocks = 0;
    uint32_t dwWaits = 0;

    AudcapVcardDefaultConfig(&config);
    config.dwBoardCount = 2;
    config.Boards[1].dwOemId = 0x4242;
    config.dwSize = 0;
    if (AudcapVcardInstall(&config, NULL)) return Fail("a record without its size is taken");
    config.dwSize = sizeof(config);
    if (!AudcapVcardInstall(&config, NULL)) return Fail("install");
    if (AudcapVcardInstall(NULL, AUD_DEVICE_NAME)) return Fail("a second card under the same name");

    if (!Aud3Setup()) return Fail("setup");
    if (!Aud5GetSystemInfo(&system) || system.dwBoardCount != 2) return Fail("two boards");
    if (!Aud3SetCallbackInterval(INTERVAL_MS) || !Aud3SetBitsPerSample(1, 7, 16) || !Aud3SetSampleFreq(1, 7, 16000) ||
        !Aud3SetCaptureEnable(0, 3, 1) || !Aud3SetCaptureEnable(1, 7, 1) || !Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT)) {
        return Fail("settings");
    }
    if (!Aud3Run()) return Fail("run");
    while (dwBlocks < BLOCKS && dwWaits++ < 1000) {
        if (!Aud3QueryWaitAudio(&info)) {
            continue; /* nothing within one wait */
        }
        if (info.dwBoard == 0 && info.dwChannel == 3) {
            if (info.dwBytes != 8000 * INTERVAL_MS / 1000 || !HoldsSignal(&info, 8, 8000, aqwNext[0])) {
                return Fail("the block of board 0 channel 3");
            }
            aqwNext[0] += info.dwBytes;
        } else if (info.dwBoard == 1 && info.dwChannel == 7) {
            if (info.dwBytes != 2 * 16000 * INTERVAL_MS / 1000 || !HoldsSignal(&info, 16, 16000, aqwNext[1])) {
                return Fail("the block of board 1 channel 7");
            }
            aqwNext[1] += info.dwBytes / 2;
        } else {
            return Fail("a block of a channel not enabled");
        }
        ++dwBlocks;
    }
    if (dwBlocks < BLOCKS) return Fail("too few blocks");
    if (!Aud3Stop() || !Aud3Endup()) return Fail("stop and end-up");
    if (!AudcapVcardUninstall(NULL)) return Fail("uninstall");
    if (AudcapVcardUninstall(NULL)) return Fail("a second uninstall");
    puts("c consumer: ok");
    return 0;
}
