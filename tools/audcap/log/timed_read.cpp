// Timed reads of a stream. The stream's counters give the frame line: the next frame to read
// has the index of the frames read plus the frames dropped and reported so far; its time is
// the stream's next-frame time, carried on by the frames read where the stream has none.
#include "timed_read.h"

#include "capture_time.h"

CTimedRead::CTimedRead(AUDCAP_STREAM* pStream, std::uint32_t dwSampleFreq)
    : m_pStream(pStream), m_dblNominalNs(1e9 / dwSampleFreq)
{
}

double CTimedRead::FrameNs() const { return m_dblNominalNs; }

std::int32_t CTimedRead::Read(void* const* ppChannels, void* pFrames, std::uint32_t dwFrames, std::uint32_t dwTimeoutMs,
                              std::uint32_t& dwRead, AUDCAP_STREAM_READ_INFO& info)
{
    AUDCAP_STREAM_STATUS before{};
    before.dwSize = sizeof(before);
    AudcapStreamGetStatus(m_pStream, &before);
    dwRead = 0;
    const std::int32_t nResult = ppChannels != nullptr
                                     ? AudcapStreamReadChannels(m_pStream, ppChannels, dwFrames, dwTimeoutMs, &dwRead)
                                     : AudcapStreamRead(m_pStream, pFrames, dwFrames, dwTimeoutMs, &dwRead);
    AUDCAP_STREAM_STATUS after{};
    after.dwSize = sizeof(after);
    AudcapStreamGetStatus(m_pStream, &after);
    info = {};
    info.dwSize = sizeof(info);
    info.qwFirstFrame = before.qwFramesRead + m_qwDroppedSeen;
    if (nResult == AUDCAP_STREAM_OVERRUN) {
        info.qwFramesDropped = after.qwFramesDropped - m_qwDroppedSeen;
        m_qwDroppedSeen = after.qwFramesDropped;
        m_llNextUtcNs = 0;
    }
    std::int64_t llFirst = 0;
    if (after.llNextFrameTimeNs != 0) {
        llFirst = after.llNextFrameTimeNs - static_cast<std::int64_t>(dwRead * m_dblNominalNs);
    } else if (before.llNextFrameTimeNs != 0) {
        llFirst = before.llNextFrameTimeNs;
    } else if (m_llNextUtcNs != 0) {
        llFirst = m_llNextUtcNs;
    } else if (dwRead != 0) {
        // Nothing tells the time yet: the frames read and those waiting end about now.
        llFirst = SystemTimeNs() - static_cast<std::int64_t>((dwRead + after.dwFramesAvailable) * m_dblNominalNs);
    }
    if (llFirst != 0) {
        info.dwFlags = AUDCAP_STREAM_TIME_VALID;
        info.llFirstFrameUtcNs = llFirst;
        m_llNextUtcNs = llFirst + static_cast<std::int64_t>(dwRead * m_dblNominalNs);
    }
    return nResult;
}
