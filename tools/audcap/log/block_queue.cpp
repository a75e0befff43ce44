// The pool of audio blocks between capture and writer.
#include "block_queue.h"

#include <chrono>

// Blocks go round between a free stack and a ring: TakeFree, filling, Push, then Front and Advance
// on the writer's side, and Release back to the stack. In the ring the taken blocks come first,
// from m_nHead on, so m_nTaken never exceeds m_nCount. One lock guards both lists, while a block's
// contents belong to whoever holds it.
CBlockQueue::CBlockQueue(std::size_t nBlocks, std::size_t nChannels, std::size_t nChannelBytes)
    : m_vecBlocks(nBlocks), m_vecQueue(nBlocks + 1, nullptr)
{
    m_End.bEnd = true;
    m_vecFree.reserve(nBlocks);
    for (LOG_BLOCK& block : m_vecBlocks) {
        block.nChannelBytes = nChannelBytes;
        block.pbyData = std::make_unique<std::uint8_t[]>(nChannels * nChannelBytes);
        m_vecFree.push_back(&block);
    }
}

LOG_BLOCK* CBlockQueue::TakeFree()
{
    std::lock_guard lock(m_Lock);
    if (m_vecFree.empty()) {
        return nullptr;
    }
    LOG_BLOCK* pBlock = m_vecFree.back();
    m_vecFree.pop_back();
    return pBlock;
}

void CBlockQueue::ReturnFree(LOG_BLOCK* pBlock)
{
    std::lock_guard lock(m_Lock);
    m_vecFree.push_back(pBlock);
}

void CBlockQueue::Push(LOG_BLOCK* pBlock)
{
    {
        std::lock_guard lock(m_Lock);
        m_vecQueue[(m_nHead + m_nCount) % m_vecQueue.size()] = pBlock;
        ++m_nCount;
    }
    // Notified after the lock is let go, so that the woken thread need not wait for it.
    m_Filled.notify_one();
}

void CBlockQueue::PushEnd() { Push(&m_End); }

LOG_BLOCK* CBlockQueue::Front(std::uint32_t nWaitMs)
{
    std::unique_lock lock(m_Lock);
    m_Filled.wait_for(lock, std::chrono::milliseconds(nWaitMs), [this] { return m_nCount > m_nTaken; });
    // With 5 slots, head 3 and 2 taken, the next block is in slot 0.
    return m_nCount > m_nTaken ? m_vecQueue[(m_nHead + m_nTaken) % m_vecQueue.size()] : nullptr;
}

void CBlockQueue::Advance()
{
    std::lock_guard lock(m_Lock);
    if (m_nTaken < m_nCount) {
        ++m_nTaken;
    }
}

void CBlockQueue::Release(std::uint64_t qwUpTo)
{
    std::lock_guard lock(m_Lock);
    while (m_nTaken != 0) {
        LOG_BLOCK* pBlock = m_vecQueue[m_nHead];
        // A block of 4800 frames from frame 4800 goes back at qwUpTo 9600, but stays at 9599 and
        // keeps every later block waiting.
        if (pBlock != &m_End && pBlock->qwFirstFrame + pBlock->dwFrames > qwUpTo) {
            return;
        }
        m_nHead = (m_nHead + 1) % m_vecQueue.size();
        --m_nTaken;
        --m_nCount;
        if (pBlock != &m_End) {
            m_vecFree.push_back(pBlock);
        }
    }
}

void CBlockQueue::Rewind()
{
    std::lock_guard lock(m_Lock);
    m_nTaken = 0;
}
