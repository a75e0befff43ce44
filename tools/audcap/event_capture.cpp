// The event method: wait on the data event, collect and write on the tool's thread.
#include "event_capture.h"

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "error_text.h"

namespace {

constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
// One turn never collects more than this, so that the progress line and Ctrl-C are served
// even while the driver keeps the queue full.
constexpr int BLOCKS_PER_TURN_MAX = 256;

}  // namespace

CEventCapture::CEventCapture(CCaptureWriter& writer, const CChannelMap& map)
    : m_Writer(writer), m_Map(map), m_hDataEvent(0)
{
}

bool CEventCapture::Start(std::ostream& err)
{
    if (!Aud5SetCaptureMethod(CMN5_CAPTURE_CALLBACK_ONCAPTURE, CAPTURE_METHOD_EVENT)) {
        CErrorText::ReportFailure(err, "Aud5SetCaptureMethod(event)");
        return false;
    }
    if (!Aud5GetEventHandle(AUD5_EVENT_TYPE_AUDIO, &m_hDataEvent) || m_hDataEvent == 0) {
        CErrorText::ReportFailure(err, "Aud5GetEventHandle");
        return false;
    }
    return true;
}

bool CEventCapture::Pump(std::chrono::milliseconds wait)
{
    if (audcap::WaitEvent(m_hDataEvent, static_cast<std::uint32_t>(wait.count())) == WAIT_FAILED) {
        return false;
    }
    // Collect after a time-out too: it costs two requests when nothing waits, and it covers
    // a signal that stood for blocks already collected.
    Collect();
    return true;
}

void CEventCapture::Collect()
{
    for (int i = 0; i < BLOCKS_PER_TURN_MAX; ++i) {
        AUD5_EVENT_DATA data{};
        if (!Aud5GetEventData(AUD5_EVENT_TYPE_AUDIO, &data)) {
            return;
        }
        const int nIndex = m_Map.IndexOf(data.dwBoard, data.dwChannel);
        if (nIndex >= 0) {
            const std::uint32_t dwStatus = data.dwResult == 2   ? CAPTURE_STATUS_NOTICE
                                           : data.dwResult == 3 ? CAPTURE_STATUS_RESTARTED
                                                                : CAPTURE_STATUS_NORMAL;
            const auto* pbyData = static_cast<const std::uint8_t*>(data.pBuffer);
            m_Writer.Write(static_cast<std::size_t>(nIndex), pbyData, pbyData == nullptr ? 0 : data.dwBytes, dwStatus);
        }
        if (data.dwMore == 0) {
            return;
        }
    }
}
