// The callback method: copy on the library's worker, write on our own thread.
#include "callback_capture.h"

#include <algorithm>
#include <chrono>

#include "error_text.h"

namespace {

// The longest the worker waits for a free buffer before it gives a block up. The queue holds
// several intervals of every channel, so this only happens when the disk cannot keep up.
constexpr std::chrono::milliseconds FREE_BUFFER_WAIT{200};
constexpr std::size_t BUFFERS_PER_CHANNEL = 4;
constexpr std::size_t BUFFERS_MIN = 8;
constexpr std::size_t BUFFERS_MAX = 256;
// What the buffers reserve at the start, together; a larger block grows its buffer.
constexpr std::size_t RESERVED_BYTES_MAX = std::size_t{64} << 20;

std::size_t BufferCount(std::size_t nChannels)
{
    return std::clamp(nChannels * BUFFERS_PER_CHANNEL, BUFFERS_MIN, BUFFERS_MAX);
}

}  // namespace

CCallbackCapture::CCallbackCapture(CCaptureWriter& writer, const CChannelMap& map, std::size_t nBlockBytes)
    : m_Writer(writer), m_Map(map),
      m_Queue(BufferCount(writer.Channels().size()),
              std::min(nBlockBytes, RESERVED_BYTES_MAX / BufferCount(writer.Channels().size()))),
      m_qwDropped(0)
{
}

CCallbackCapture::~CCallbackCapture() { Finish(); }

bool CCallbackCapture::Start(std::ostream& err)
{
    m_WriterThread = std::thread(&CCallbackCapture::WriterLoop, this);
    if (!Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, &CCallbackCapture::OnCapture, nullptr, this)) {
        CErrorText::ReportFailure(err, "Aud3SetOnCallBacks");
        return false;
    }
    return true;
}

void CCallbackCapture::Finish()
{
    m_Queue.Close();
    if (m_WriterThread.joinable()) {
        m_WriterThread.join();
    }
}

int32_t AUDCAP_STDCALL CCallbackCapture::OnCapture(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData)
{
    if (pInfo == nullptr || pUserData == nullptr) {
        return 1;
    }
    auto* pThis = static_cast<CCallbackCapture*>(pUserData);
    try {
        pThis->OnBlock(dwChannelId, *pInfo);
    } catch (...) {
        // Nothing may leave a callback into the library's worker.
        pThis->m_qwDropped.fetch_add(1, std::memory_order_relaxed);
    }
    return 1;
}

void CCallbackCapture::OnBlock(std::uint32_t dwChannelId, const AUDIO_CAPTURE_INFO& info)
{
    const int nIndex = m_Map.IndexOfChannelId(dwChannelId);
    if (nIndex < 0) {
        return;
    }
    // The bytes belong to the driver and may be reused once the callback returns: copy now.
    const auto* pbyData = static_cast<const std::uint8_t*>(info.pBuffer);
    const std::size_t nBytes = pbyData == nullptr ? 0 : info.dwBytes;
    if (!m_Queue.Push(static_cast<std::size_t>(nIndex), info.dwStatus, pbyData, nBytes, FREE_BUFFER_WAIT)) {
        m_qwDropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void CCallbackCapture::WriterLoop()
{
    while (QUEUED_BLOCK* pBlock = m_Queue.Pop()) {
        m_Writer.Write(pBlock->nIndex, pBlock->vecData.data(), pBlock->vecData.size(), pBlock->dwStatus);
        m_Queue.Release(pBlock);
    }
}
