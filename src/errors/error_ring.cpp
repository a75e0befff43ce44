// The ring of 128 error records.
#include "errors/error_ring.h"

#include <cstring>

// Queues records first in, first out in a fixed array. Equal read and write slots mean either
// empty or full, so Put and Get decide by the count alone.
CErrorRing::CErrorRing() : m_dwWrite(0), m_dwRead(0), m_dwCount(0)
{
    std::memset(m_Records, 0, sizeof(m_Records));
}

CErrorRing::~CErrorRing() = default;

int CErrorRing::Put(const ERROR_RECORD* pRecord)
{
    // Relaxed is enough here because the manager's lock already orders the writers.
    const std::uint32_t dwCount = m_dwCount.load(std::memory_order_relaxed);
    if (pRecord == nullptr || dwCount == ERR_RING_SIZE) {
        return 0;
    }
    std::memcpy(&m_Records[m_dwWrite], pRecord, sizeof(ERROR_RECORD));
    // Wraps at the end: slot 127 is followed by (127 + 1) % 128 = 0.
    m_dwWrite = (m_dwWrite + 1) % ERR_RING_SIZE;
    m_dwCount.store(dwCount + 1, std::memory_order_release);
    return 1;
}

int CErrorRing::Get(ERROR_RECORD* pBuffer)
{
    const std::uint32_t dwCount = m_dwCount.load(std::memory_order_relaxed);
    if (pBuffer == nullptr || dwCount == 0) {
        return 0;
    }
    std::memcpy(pBuffer, &m_Records[m_dwRead], sizeof(ERROR_RECORD));
    m_dwRead = (m_dwRead + 1) % ERR_RING_SIZE;
    m_dwCount.store(dwCount - 1, std::memory_order_release);
    return 1;
}

void CErrorRing::Reset()
{
    m_dwCount.store(0, std::memory_order_release);
    m_dwRead = 0;
    m_dwWrite = 0;
}
