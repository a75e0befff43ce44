// The virtual card's audio: the formats it supports and, per board channel, a sine of the
// channel's own frequency that continues from record to record (audcap/virtual_card.h).
#pragma once

#include <cstdint>
#include <memory>

#include "audcap/audcap.h"
#include "driver/ghost_audio_source.h"

// Every record of a channel points into an immutable table of its sine in one format: one
// period of the sine (rate / gcd(rate, frequency) samples, at most 1/25 s) and then the longest
// record (one second) more, so that the record starting at sample n is the table from
// n mod period on. A table is made on the first run that needs it and kept, unchanged, for the
// object's lifetime, so records handed out stay valid and readers need no lock; per channel
// and format it takes about one second of samples (96 KB at 48000 Hz, 16 bits).
//
// Arm and Restart are called by the owner while the simulated driver generates nothing (the
// card not running); the run's start event orders them before the worker's FillRecord calls,
// which run under the simulated driver's lock.
class CVcardSignal final : public CGhostAudioSource {
public:
    CVcardSignal();

    static bool IsSupportedBits(std::uint32_t dwBitsPerSample);
    static bool IsSupportedFreq(std::uint32_t dwSampleFreq);

    // Every channel starts again at sample 0 (set-up).
    void Restart();

    // From now on the channel's records hold dwIntervalMs x dwSampleFreq / 1000 samples
    // (rounded down; at most one second) of its sine in that supported format, continuing
    // from the channel's next sample. Makes the table on first use; false, with nothing
    // changed, when no memory is left for it.
    bool Arm(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwBitsPerSample,
             std::uint32_t dwSampleFreq, std::uint32_t dwIntervalMs);

    // The next record of the channel: the samples from its next sample on, which it passes.
    // A channel never armed gets no bytes.
    void FillRecord(DRIVER_AUDIO_DATA* pRecord) override;
    // The channel's signal moves past the samples of records never made: the sine runs on the
    // card's time.
    void SkipRecords(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint64_t qwRecords) override;

private:
    static constexpr std::uint32_t BITS_CHOICES = 2;
    static constexpr std::uint32_t FREQ_CHOICES = 7;

    struct CHANNEL_PLAN {
        const std::uint8_t* pTable;
        std::uint32_t dwPeriod;  // samples of one period of the sine, in the table's rate
        std::uint32_t dwSampleBytes;
        std::uint32_t dwRecordSamples;
        std::uint64_t qwNext;  // the channel's next sample since set-up
    };

    static int BitsIndex(std::uint32_t dwBitsPerSample);
    static int FreqIndex(std::uint32_t dwSampleFreq);

    std::unique_ptr<std::uint8_t[]> m_pTables[AUD_BOARDS_MAX][AUD_CHANNELS_PER_BOARD][BITS_CHOICES][FREQ_CHOICES];
    CHANNEL_PLAN m_Plans[AUD_BOARDS_MAX][AUD_CHANNELS_PER_BOARD];
};
