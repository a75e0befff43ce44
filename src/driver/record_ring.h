// The simulated driver's queue of driver records: a fixed ring of 128 DRIVER_AUDIO_DATA slots,
// filled by the generator and emptied by get-data requests.
#pragma once

#include <cstdint>

#include "audcap/audcap.h"

// First in, first out; no lock of its own (its owner guards it). Holds 0 to RECORD_RING_SIZE
// records in the slots from the read index on, modulo RECORD_RING_SIZE.
class CRecordRing {
public:
    static constexpr std::uint32_t RECORD_RING_SIZE = 128;

    CRecordRing();
    virtual ~CRecordRing();
    CRecordRing(const CRecordRing&) = delete;
    CRecordRing& operator=(const CRecordRing&) = delete;

    // False when the ring is full (the record is not stored); else copies the 56 bytes in.
    bool Push(const DRIVER_AUDIO_DATA& record);
    // False when the ring is empty (*pRecord untouched); else copies the oldest record out.
    bool Pop(DRIVER_AUDIO_DATA* pRecord);

    bool IsEmpty() const { return m_dwCount == 0; }
    bool IsFull() const { return m_dwCount == RECORD_RING_SIZE; }
    std::uint32_t GetCount() const { return m_dwCount; }

private:
    std::uint32_t m_dwWrite;
    std::uint32_t m_dwRead;
    std::uint32_t m_dwCount;
    DRIVER_AUDIO_DATA m_Slots[RECORD_RING_SIZE];
};
