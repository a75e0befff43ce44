// The virtual card's signal: the tables of each channel's sine and the records cut from them.
#include "vcard/vcard_signal.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "audcap/virtual_card.h"

namespace {

// Produces each channel's sine as slices of a precomputed table. Arm makes the table for a channel
// and format if needed and records in the channel's plan how long a period and a record are.
// FillRecord then points a record into that table and moves the plan's qwNext on, without copying
// samples. Restart sets qwNext back to 0, while Arm leaves it, so the sine goes on across a new
// Arm. Arm has to come before FillRecord for a channel to deliver bytes.
constexpr std::uint32_t BITS_VALUES[] = {8, 16};
constexpr std::uint32_t SILENCE_8 = 128;

// Must equal FREQ_CHOICES, the bound of FreqIndex and the last dimension of m_pTables.
static_assert(sizeof(audcap::VCARD_SAMPLE_FREQS) / sizeof(audcap::VCARD_SAMPLE_FREQS[0]) == 7);

// Euclid's method. For 440 and 8000 the remainders run 440, 80, 40, 0, so the result is 40 and a
// 440 Hz sine at 8000 Hz would repeat after 8000 / 40 = 200 samples.
std::uint32_t GreatestCommonDivisor(std::uint32_t a, std::uint32_t b)
{
    while (b != 0) {
        const std::uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Samples in an interval at a rate, rounded down.
std::uint32_t IntervalSamples(std::uint32_t dwSampleFreq, std::uint32_t dwIntervalMs)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(dwSampleFreq) * dwIntervalMs / 1000);
}

// Sample n of the sine of dwFreq Hz at dwSampleFreq, written at pbyOut in the format's bytes.
void WriteSample(std::uint8_t* pbyOut, std::uint32_t dwBitsPerSample, std::uint32_t dwFreq,
                 std::uint32_t dwSampleFreq, std::uint64_t qwSample)
{
    // The phase from (f n) mod R in whole numbers, so that it is exact however large n grows.
    const std::uint64_t qwPhase = static_cast<std::uint64_t>(dwFreq) * qwSample % dwSampleFreq;
    const double dblValue =
        std::sin(2.0 * std::numbers::pi * static_cast<double>(qwPhase) / static_cast<double>(dwSampleFreq));
    if (dwBitsPerSample == 8) {
        *pbyOut = static_cast<std::uint8_t>(SILENCE_8 + std::lround(AUDCAP_VCARD_AMPLITUDE_8 * dblValue));
    } else {
        // The cast to 16 unsigned bits keeps the two's complement form of a negative sample, which
        // is then stored low byte first.
        const auto wValue = static_cast<std::uint16_t>(std::lround(AUDCAP_VCARD_AMPLITUDE_16 * dblValue));
        pbyOut[0] = static_cast<std::uint8_t>(wValue & 0xFF);
        pbyOut[1] = static_cast<std::uint8_t>(wValue >> 8);
    }
}

}  // namespace

CVcardSignal::CVcardSignal()
{
    for (auto& board : m_Plans) {
        for (CHANNEL_PLAN& plan : board) {
            // A period of 1 keeps the modulo in FillRecord from dividing by zero on a channel that
            // was not armed, and 0 record samples give it a length of 0 bytes.
            plan = CHANNEL_PLAN{nullptr, 1, 1, 0, 0};
        }
    }
}

int CVcardSignal::BitsIndex(std::uint32_t dwBitsPerSample)
{
    for (std::uint32_t i = 0; i < BITS_CHOICES; ++i) {
        if (BITS_VALUES[i] == dwBitsPerSample) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CVcardSignal::FreqIndex(std::uint32_t dwSampleFreq)
{
    for (std::uint32_t i = 0; i < FREQ_CHOICES; ++i) {
        if (audcap::VCARD_SAMPLE_FREQS[i] == dwSampleFreq) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CVcardSignal::IsSupportedBits(std::uint32_t dwBitsPerSample) { return BitsIndex(dwBitsPerSample) >= 0; }

bool CVcardSignal::IsSupportedFreq(std::uint32_t dwSampleFreq) { return FreqIndex(dwSampleFreq) >= 0; }

// Resets positions only. Tables and the formats set by Arm are kept.
void CVcardSignal::Restart()
{
    for (auto& board : m_Plans) {
        for (CHANNEL_PLAN& plan : board) {
            plan.qwNext = 0;
        }
    }
}

// Board, channel and format must already be valid: they index m_pTables directly, and a -1 from
// BitsIndex or FreqIndex is not tested here.
bool CVcardSignal::Arm(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwBitsPerSample,
                       std::uint32_t dwSampleFreq, std::uint32_t dwIntervalMs)
{
    const std::uint32_t dwFreq = AUDCAP_VCARD_SIGNAL_FREQ(dwBoard, dwChannel);
    const std::uint32_t dwSampleBytes = dwBitsPerSample / 8;
    // The sine repeats after dwPeriod samples: the smallest p with f p a multiple of R.
    const std::uint32_t dwPeriod = dwSampleFreq / GreatestCommonDivisor(dwFreq, dwSampleFreq);
    const std::uint32_t dwLongestRecord = IntervalSamples(dwSampleFreq, audcap::VCARD_INTERVAL_MAX);
    std::unique_ptr<std::uint8_t[]>& pTable =
        m_pTables[dwBoard][dwChannel][BitsIndex(dwBitsPerSample)][FreqIndex(dwSampleFreq)];
    if (!pTable) {
        const std::size_t nPeriodBytes = static_cast<std::size_t>(dwPeriod) * dwSampleBytes;
        // A record starts at most dwPeriod - 1 samples into the table, so one period plus the
        // longest record is enough for it to be read in one piece. With a period of 200 samples
        // and a one-second record at 8000 Hz that is 8200 samples.
        const std::size_t nBytes = nPeriodBytes + static_cast<std::size_t>(dwLongestRecord) * dwSampleBytes;
        std::unique_ptr<std::uint8_t[]> pNew(new (std::nothrow) std::uint8_t[nBytes]);
        if (!pNew) {
            return false;
        }
        for (std::uint32_t i = 0; i < dwPeriod; ++i) {
            WriteSample(&pNew[static_cast<std::size_t>(i) * dwSampleBytes], dwBitsPerSample, dwFreq, dwSampleFreq, i);
        }
        // The rest repeats the first period.
        for (std::size_t nDone = nPeriodBytes; nDone < nBytes; nDone += nPeriodBytes) {
            std::memcpy(&pNew[nDone], pNew.get(), nBytes - nDone < nPeriodBytes ? nBytes - nDone : nPeriodBytes);
        }
        // Stored only once filled, so a failed allocation leaves the slot empty for a later
        // attempt.
        pTable = std::move(pNew);
    }
    CHANNEL_PLAN& plan = m_Plans[dwBoard][dwChannel];
    // The plan borrows the table, which m_pTables owns. qwNext is left out on purpose of this
    // update, because the sine continues from it.
    plan.pTable = pTable.get();
    plan.dwPeriod = dwPeriod;
    plan.dwSampleBytes = dwSampleBytes;
    plan.dwRecordSamples = IntervalSamples(dwSampleFreq, dwIntervalMs);
    return true;
}

void CVcardSignal::FillRecord(DRIVER_AUDIO_DATA* pRecord)
{
    CHANNEL_PLAN& plan = m_Plans[pRecord->dwBoard][pRecord->dwChannel];
    // With a period of 200 and records of 160 samples, the third record starts at sample 320, so
    // at 320 % 200 = 120 samples into the table. The const_cast only suits the type of pBuffer:
    // the table is shared between records and must not be written through it.
    pRecord->pBuffer = const_cast<std::uint8_t*>(plan.pTable) + plan.qwNext % plan.dwPeriod * plan.dwSampleBytes;
    pRecord->dwBytes = plan.dwRecordSamples * plan.dwSampleBytes;
    plan.qwNext += plan.dwRecordSamples;
}

void CVcardSignal::SkipRecords(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint64_t qwRecords)
{
    CHANNEL_PLAN& plan = m_Plans[dwBoard][dwChannel];
    plan.qwNext += qwRecords * plan.dwRecordSamples;
}
