// A fixed pool of block buffers between the capture worker and the writer thread.
#include "block_queue.h"

#include <new>

CBlockQueue::CBlockQueue(std::size_t nBuffers, std::size_t nBytesEach) : m_vecBlocks(nBuffers), m_bClosed(false)
{
    for (QUEUED_BLOCK& block : m_vecBlocks) {
        block.vecData.reserve(nBytesEach);
        m_Free.push_back(&block);
    }
}

bool CBlockQueue::Push(std::size_t nIndex, std::uint32_t dwStatus, const std::uint8_t* pbyData, std::size_t nBytes,
                       std::chrono::milliseconds wait)
{
    QUEUED_BLOCK* pBlock = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_FreeChanged.wait_for(lock, wait, [this] { return m_bClosed || !m_Free.empty(); }) || m_bClosed) {
            return false;
        }
        pBlock = m_Free.front();
        m_Free.pop_front();
    }
    // The buffer is this thread's alone until it is queued: copy without the lock.
    pBlock->nIndex = nIndex;
    pBlock->dwStatus = dwStatus;
    try {
        pBlock->vecData.assign(pbyData, pbyData + nBytes);
    } catch (const std::bad_alloc&) {
        // A block larger than its buffer, and no memory to grow it: give the block up.
        Release(pBlock);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Filled.push_back(pBlock);
    }
    m_FilledChanged.notify_one();
    return true;
}

QUEUED_BLOCK* CBlockQueue::Pop()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_FilledChanged.wait(lock, [this] { return m_bClosed || !m_Filled.empty(); });
    if (m_Filled.empty()) {
        return nullptr;
    }
    QUEUED_BLOCK* pBlock = m_Filled.front();
    m_Filled.pop_front();
    return pBlock;
}

void CBlockQueue::Release(QUEUED_BLOCK* pBlock)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Free.push_back(pBlock);
    }
    m_FreeChanged.notify_one();
}

void CBlockQueue::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bClosed = true;
    }
    m_FreeChanged.notify_all();
    m_FilledChanged.notify_all();
}
