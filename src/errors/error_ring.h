// The fixed ring of queued error records: a full ring refuses new records and never
// overwrites old ones. Not locked; the error manager serialises every use.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"

constexpr std::uint32_t ERR_RING_SIZE = AUD_ERROR_RING_SIZE;

class CErrorRing {
public:
    CErrorRing();
    CErrorRing(const CErrorRing&) = delete;
    CErrorRing& operator=(const CErrorRing&) = delete;
    virtual ~CErrorRing();

    // Copies the 210 bytes in; 1 stored, 0 ring full (nothing changes) or no record.
    int Put(const ERROR_RECORD* pRecord);
    // Copies the oldest record out; 1 taken, 0 ring empty (buffer untouched) or no buffer.
    int Get(ERROR_RECORD* pBuffer);
    // Empties the ring; the slots keep their bytes but can no longer be reached.
    void Reset();

    // May be read without the manager's lock (the value of some moment).
    std::uint32_t GetCount() const { return m_dwCount.load(std::memory_order_acquire); }
    std::uint32_t GetReadSlot() const { return m_dwRead; }
    std::uint32_t GetWriteSlot() const { return m_dwWrite; }

private:
    // Invariant: m_dwWrite == (m_dwRead + m_dwCount) % ERR_RING_SIZE.
    std::uint32_t m_dwWrite;
    std::uint32_t m_dwRead;
    // Atomic so that an empty ring can be told without the lock; written under it only.
    std::atomic<std::uint32_t> m_dwCount;
    ERROR_RECORD m_Records[ERR_RING_SIZE];
};
