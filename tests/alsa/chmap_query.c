/* Prints an ALSA capture device's channel maps: each map it offers once set up for CHANNELS
 * channels (its channel count and positions), its current map, and whether it takes that map
 * back and a map with speaker positions.
 * Usage: chmap_query DEVICE CHANNELS */
#include <alsa/asoundlib.h>
#include <stdio.h>
#include <stdlib.h>

#include "capture_setup.h"

static void PrintMap(const char* pszWhat, const snd_pcm_chmap_t* pMap)
{
    char szText[2048];
    if (snd_pcm_chmap_print(pMap, sizeof(szText), szText) < 0) {
        szText[0] = '\0';
    }
    printf("%s %u: %s\n", pszWhat, pMap->channels, szText);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: chmap_query DEVICE CHANNELS\n");
        return 2;
    }
    const unsigned int uChannels = (unsigned int)atoi(argv[2]);
    snd_pcm_t* pPcm = NULL;
    const char* pszStep = NULL;
    int nError = OpenCapture(argv[1], uChannels, 48000, NULL, NULL, &pPcm, &pszStep);
    if (nError < 0) {
        fprintf(stderr, "chmap_query: %s: %s\n", pszStep, snd_strerror(nError));
        return 1;
    }
    snd_pcm_chmap_query_t** ppMaps = snd_pcm_query_chmaps(pPcm);
    if (ppMaps == NULL) {
        printf("no maps\n");
    } else {
        for (snd_pcm_chmap_query_t** pp = ppMaps; *pp != NULL; ++pp) {
            PrintMap(snd_pcm_chmap_type_name((*pp)->type), &(*pp)->map);
        }
        snd_pcm_free_chmaps(ppMaps);
    }
    snd_pcm_chmap_t* pMap = snd_pcm_get_chmap(pPcm);
    if (pMap == NULL) {
        printf("no current map\n");
    } else {
        PrintMap("current", pMap);
        printf("set current: %d\n", snd_pcm_set_chmap(pPcm, pMap));
        for (unsigned int i = 0; i < pMap->channels; ++i) {
            pMap->pos[i] = SND_CHMAP_FL + i % 2;
        }
        printf("set positioned: %s\n", snd_pcm_set_chmap(pPcm, pMap) < 0 ? "refused" : "taken");
        free(pMap);
    }
    snd_pcm_close(pPcm);
    return 0;
}
