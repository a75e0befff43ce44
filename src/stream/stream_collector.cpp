// The event method's collector thread.
#include "stream/stream_collector.h"

#include <cstdint>
#include <system_error>

#include "audcap/audcap.h"

bool CStreamCollector::Start()
{
    m_bQuit.store(false, std::memory_order_relaxed);
    try {
        m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CStreamCollector::Join()
{
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CStreamCollector::Run()
{
    while (!m_bQuit.load(std::memory_order_acquire)) {
        AUDIO_CAPTURE_INFO info;
        if (!Aud3QueryWaitAudio(&info)) {
            // No block within the library's wait, or the card was stopped. A card no longer set
            // up (ended up behind the stream's back) fails the wait at once: end rather than spin.
            std::uint32_t hDataEvent = 0;
            if (!Aud5GetEventHandle(AUD5_EVENT_TYPE_AUDIO, &hDataEvent)) {
                return;
            }
            continue;
        }
        // The channel id has room for boards 0 to 3 and channels 0 to 15 only.
        const std::uint32_t dwChannelId = info.dwBoard < 4 && info.dwChannel < 16
                                              ? AUD_CHANNEL_ID(info.dwBoard, info.dwChannel)
                                              : CStreamDispatcher::ROUTES;
        m_Dispatcher.Deliver(dwChannelId, info.llTimeStamp, info.pBuffer, info.dwBytes, info.dwMore == 0);
    }
}
