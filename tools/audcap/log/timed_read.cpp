// Timed reads of a stream. The stream's counters give the frame line: the next frame to read
// has the index of the frames read plus the frames dropped and reported so far. Times come
// from one reference, the stream's next-frame time taken while frames wait (once the first
// have come), carried to every index at the nominal rate, so that the times of all frames
// agree with their indices.
#include "timed_read.h"

#include <poll.h>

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
    if (m_llRefUtcNs == 0) {
        // The stream tells the next frame's time only while frames wait: wait for the first.
        pollfd waiter{AudcapStreamDescriptor(m_pStream), POLLIN, 0};
        poll(&waiter, 1, static_cast<int>(dwTimeoutMs));
    }
    AudcapStreamGetStatus(m_pStream, &before);
    const std::uint64_t qwFirst = before.qwFramesRead + m_qwDroppedSeen;
    if (m_llRefUtcNs == 0 && before.llNextFrameTimeNs != 0 && before.dwFramesAvailable != 0) {
        m_llRefUtcNs = before.llNextFrameTimeNs;
        m_qwRefFrame = qwFirst;
    }
    dwRead = 0;
    const std::int32_t nResult = ppChannels != nullptr
                                     ? AudcapStreamReadChannels(m_pStream, ppChannels, dwFrames, dwTimeoutMs, &dwRead)
                                     : AudcapStreamRead(m_pStream, pFrames, dwFrames, dwTimeoutMs, &dwRead);
    info = {};
    info.dwSize = sizeof(info);
    info.qwFirstFrame = qwFirst;
    AUDCAP_STREAM_STATUS after{};
    after.dwSize = sizeof(after);
    AudcapStreamGetStatus(m_pStream, &after);
    if (nResult == AUDCAP_STREAM_OVERRUN) {
        info.qwFramesDropped = after.qwFramesDropped - m_qwDroppedSeen;
        m_qwDroppedSeen = after.qwFramesDropped;
    }
    if (m_llRefUtcNs == 0 && dwRead != 0) {
        // Frames came before a time was seen: the next frame's time if more wait, else the
        // frames read and waiting end about now. Kept, so that all times agree.
        m_llRefUtcNs = after.llNextFrameTimeNs != 0 && after.dwFramesAvailable != 0
                           ? after.llNextFrameTimeNs - static_cast<std::int64_t>(dwRead * m_dblNominalNs)
                           : SystemTimeNs() - static_cast<std::int64_t>((dwRead + after.dwFramesAvailable) * m_dblNominalNs);
        m_qwRefFrame = qwFirst;
    }
    if (m_llRefUtcNs != 0) {
        info.dwFlags = AUDCAP_STREAM_TIME_VALID;
        info.llFirstFrameUtcNs =
            m_llRefUtcNs + static_cast<std::int64_t>(static_cast<double>(qwFirst - m_qwRefFrame) * m_dblNominalNs);
    }
    return nResult;
}
