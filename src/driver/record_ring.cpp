// The simulated driver's record ring.
#include "driver/record_ring.h"

#include <cstring>

// Queues records by moving a write and a read index round a fixed array, with a separate count
// because equal indexes can mean either full or empty.
CRecordRing::CRecordRing() : m_dwWrite(0), m_dwRead(0), m_dwCount(0), m_Slots{} {}

CRecordRing::~CRecordRing() = default;

bool CRecordRing::Push(const DRIVER_AUDIO_DATA& record)
{
    if (IsFull()) {
        return false;
    }
    std::memcpy(&m_Slots[m_dwWrite], &record, sizeof(DRIVER_AUDIO_DATA));
    // Slot 127 is followed by slot 0.
    m_dwWrite = (m_dwWrite + 1) % RECORD_RING_SIZE;
    ++m_dwCount;
    return true;
}

bool CRecordRing::Pop(DRIVER_AUDIO_DATA* pRecord)
{
    if (IsEmpty()) {
        return false;
    }
    std::memcpy(pRecord, &m_Slots[m_dwRead], sizeof(DRIVER_AUDIO_DATA));
    m_dwRead = (m_dwRead + 1) % RECORD_RING_SIZE;
    --m_dwCount;
    return true;
}
