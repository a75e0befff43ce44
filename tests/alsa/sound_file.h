// A captured sound file read back through libsndfile, split into channels, with the measures
// the device's tests check: the format, the length and the strength of a tone.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

struct SOUND_FILE {
    bool bOpened = false;
    int nFormat = 0;  // SF_FORMAT_* major | sub
    int nRate = 0;
    int nChannels = 0;
    std::int64_t llFrames = 0;
    std::vector<std::vector<double>> vecChannels;  // samples scaled to [-1, 1]
};

inline SOUND_FILE ReadSoundFile(const std::string& strPath)
{
    SOUND_FILE sound;
    SF_INFO info{};
    SNDFILE* pFile = sf_open(strPath.c_str(), SFM_READ, &info);
    if (pFile == nullptr) {
        return sound;
    }
    sound.bOpened = true;
    sound.nFormat = info.format;
    sound.nRate = info.samplerate;
    sound.nChannels = info.channels;
    sound.llFrames = info.frames;
    std::vector<double> vecFrames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t llRead = sf_readf_double(pFile, vecFrames.data(), info.frames);
    sf_close(pFile);
    sound.vecChannels.assign(static_cast<std::size_t>(info.channels), {});
    for (sf_count_t f = 0; f < llRead; ++f) {
        for (int c = 0; c < info.channels; ++c) {
            sound.vecChannels[static_cast<std::size_t>(c)].push_back(vecFrames[static_cast<std::size_t>(f * info.channels + c)]);
        }
    }
    return sound;
}

// The amplitude of the tone of dHz in the samples (Goertzel's filter), 1 for a full-scale sine.
inline double ToneAmplitude(const std::vector<double>& vecSamples, double dHz, double dRate)
{
    const double dCoefficient = 2 * std::cos(2 * std::numbers::pi * dHz / dRate);
    double dPrev = 0;
    double dPrev2 = 0;
    for (const double d : vecSamples) {
        const double dNext = d + dCoefficient * dPrev - dPrev2;
        dPrev2 = dPrev;
        dPrev = dNext;
    }
    const double dPower = dPrev * dPrev + dPrev2 * dPrev2 - dCoefficient * dPrev * dPrev2;
    return 2 * std::sqrt(std::max(dPower, 0.0)) / static_cast<double>(std::max<std::size_t>(vecSamples.size(), 1));
}
