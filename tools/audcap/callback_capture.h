// The callback method: the library calls OnCapture on its worker thread for each block; the
// callback copies the block into the block queue and returns, and a writer thread of ours
// empties the queue into the capture writer, so that file I/O never runs on the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>

#include "audcap/audcap.h"
#include "block_queue.h"
#include "capture_writer.h"
#include "channel_map.h"

class CCallbackCapture {
public:
    // nBlockBytes: the size a block is expected to have, for the buffers' first reservation.
    CCallbackCapture(CCaptureWriter& writer, const CChannelMap& map, std::size_t nBlockBytes);
    ~CCallbackCapture();
    CCallbackCapture(const CCallbackCapture&) = delete;
    CCallbackCapture& operator=(const CCallbackCapture&) = delete;

    // Starts the writer thread and registers the callback (after set-up, before run). False
    // after reporting why.
    bool Start(std::ostream& err);
    // After the library has stopped: writes what is still queued and ends the writer thread.
    void Finish();

    std::uint64_t Dropped() const { return m_qwDropped.load(std::memory_order_relaxed); }

private:
    static int32_t AUDCAP_STDCALL OnCapture(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData);
    void OnBlock(std::uint32_t dwChannelId, const AUDIO_CAPTURE_INFO& info);
    void WriterLoop();

    CCaptureWriter& m_Writer;
    const CChannelMap& m_Map;
    CBlockQueue m_Queue;
    std::thread m_WriterThread;
    std::atomic<std::uint64_t> m_qwDropped;
};
