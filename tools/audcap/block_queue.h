// A fixed pool of block buffers between the library's capture worker, which copies each
// delivered block into a free buffer, and the writer thread, which empties them in order.
// The pool never grows: when the writer falls behind, the worker waits a bounded time for a
// free buffer and then gives the block up, so the worker is never held for long and memory
// stays bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct QUEUED_BLOCK {
    std::size_t nIndex;       // the captured channel it belongs to
    std::uint32_t dwStatus;   // CAPTURE_STATUS_*
    std::vector<std::uint8_t> vecData;
};

class CBlockQueue {
public:
    // nBuffers buffers, each reserved for nBytesEach bytes (a larger block makes its buffer
    // grow once).
    CBlockQueue(std::size_t nBuffers, std::size_t nBytesEach);

    // Copies a block in. False when no buffer came free within wait or the queue is closed.
    bool Push(std::size_t nIndex, std::uint32_t dwStatus, const std::uint8_t* pbyData, std::size_t nBytes,
              std::chrono::milliseconds wait);

    // Waits for the oldest filled block; null once the queue is closed and empty. The block
    // belongs to the caller until Release.
    QUEUED_BLOCK* Pop();
    void Release(QUEUED_BLOCK* pBlock);

    // No more pushes; Pop returns what is still queued, then null.
    void Close();

private:
    std::vector<QUEUED_BLOCK> m_vecBlocks;
    std::mutex m_Lock;  // guards what follows
    std::condition_variable m_FreeChanged;
    std::condition_variable m_FilledChanged;
    std::deque<QUEUED_BLOCK*> m_Free;    // never more entries than buffers
    std::deque<QUEUED_BLOCK*> m_Filled;
    bool m_bClosed;
};
