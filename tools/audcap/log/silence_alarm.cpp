// Silence alarms from each block's per-channel peaks.
#include "silence_alarm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Runs a small state machine per channel on the peak of each block. Add asks BlockPeak for the
// level: the first quiet block opens a silence, enough quiet frames raise the alarm once, and a
// block at or above the threshold closes it. Raise journals an event before it calls the callback.
// The constructor turns dBFS into a sample magnitude (at 16 bits, -60 dBFS is about 32.8) and
// seconds into frames.
CSilenceAlarm::CSilenceAlarm(std::vector<CAPTURE_CHANNEL> vecChannels, std::uint32_t dwBits, std::uint32_t dwRate,
                             double dblThresholdDbfs, double dblSeconds, bool bPlanar, CLogJournal& journal,
                             FN_EVENT fnEvent)
    : m_vecChannels(std::move(vecChannels)), m_dwBits(dwBits),
      m_dblThreshold((dwBits == 8 ? 128.0 : 32768.0) * std::pow(10.0, dblThresholdDbfs / 20)),
      m_qwAfterFrames(static_cast<std::uint64_t>(std::llround(dblSeconds * dwRate))), m_bPlanar(bPlanar),
      m_Journal(journal), m_fnEvent(std::move(fnEvent)), m_vecStates(m_vecChannels.size())
{
}

std::uint32_t BlockPeak(const LOG_BLOCK& block, std::size_t nChannel, std::size_t nChannels, std::uint32_t dwBits,
                        bool bPlanar)
{
    const std::size_t nSampleBytes = dwBits / 8;
    const std::size_t nStride = bPlanar ? nSampleBytes : nSampleBytes * nChannels;
    const std::uint8_t* pbySample = bPlanar ? block.Channel(nChannel) : block.pbyData.get() + nChannel * nSampleBytes;
    std::uint32_t dwPeak = 0;
    for (std::uint32_t f = 0; f < block.dwFrames; ++f, pbySample += nStride) {
        // The 16-bit samples are little-endian. Working in int lets -32768 give a magnitude of
        // 32768, which 16 signed bits could not hold.
        const int nValue = nSampleBytes == 1 ? *pbySample - 128 : static_cast<std::int16_t>(pbySample[0] | pbySample[1] << 8);
        dwPeak = std::max(dwPeak, static_cast<std::uint32_t>(std::abs(nValue)));
    }
    return dwPeak;
}

void CSilenceAlarm::Raise(const char* pszEvent, std::size_t nChannel, std::uint64_t qwFrames)
{
    const STATE& state = m_vecStates[nChannel];
    const SILENCE_EVENT event{pszEvent, m_vecChannels[nChannel], state.qwSince, state.llSinceNs, qwFrames};
    CJournalEvent line(pszEvent);
    line.Add("board", event.Channel.dwBoard)
        .Add("channel", event.Channel.dwChannel)
        .Add("first_frame", event.qwFirstFrame)
        .AddTime("start", event.llStartUtcNs);
    // Zero means the length is not known yet, as when a silence begins, and leaves the field out.
    if (qwFrames != 0) {
        line.Add("frames", qwFrames);
    }
    m_Journal.Write(line);
    if (m_fnEvent) {
        m_fnEvent(event);
    }
}

void CSilenceAlarm::Add(const LOG_BLOCK& block)
{
    for (std::size_t c = 0; c < m_vecStates.size(); ++c) {
        STATE& state = m_vecStates[c];
        if (BlockPeak(block, c, m_vecChannels.size(), m_dwBits, m_bPlanar) < m_dblThreshold) {
            if (!state.bSilent) {
                state = {true, false, block.qwFirstFrame, block.llFirstUtcNs};
            }
            // The length runs to the end of this block: with a wait of 48000 frames and blocks of
            // 4800, the tenth quiet block raises the alarm.
            if (!state.bAlarmed && block.qwFirstFrame + block.dwFrames - state.qwSince >= m_qwAfterFrames) {
                state.bAlarmed = true;
                Raise("silence", c, 0);
            }
        } else if (state.bSilent) {
            // A silence too short to have raised an alarm ends without an event.
            if (state.bAlarmed) {
                Raise("silence_end", c, block.qwFirstFrame - state.qwSince);
            }
            state.bSilent = false;
            state.bAlarmed = false;
        }
    }
}
