// The error manager: record building, the sink hand-off and the ring behind one lock.
#include "errors/error_manager.h"

#include <cstring>

#include "errors/error_code.h"
#include "platform/system_time.h"

namespace {

// Per-thread copy handed out by GetCurrentFunction; its last byte is never written.
thread_local char t_szCurrentFunction[ERR_FUNCTION_CHARS + 1];

}  // namespace

CErrorManagerBase::CErrorManagerBase(std::uint32_t dwSourceId) : m_dwSourceId(dwSourceId), m_pSink(nullptr)
{
    m_Ring.Reset();
}

CErrorManagerBase::~CErrorManagerBase() = default;

void CErrorManagerBase::BuildRecord(ERROR_RECORD* pRecord, std::uint32_t dwCode, std::uint32_t dwSubCode,
                                    const char* pszMessage, const char* pszFunction) const
{
    if (pRecord == nullptr) {
        return;
    }
    std::memset(pRecord, 0, sizeof(ERROR_RECORD));
    pRecord->dwCode = dwCode | (dwSubCode & ERR_SUBCODE_MASK) | ((m_dwSourceId & ERR_FIELD3_MASK) << ERR_SOURCE_SHIFT);
    pRecord->ftTime = GetTimeStamp();
    CopyField(pRecord->szMessage, pszMessage, ERR_MESSAGE_CHARS);
    if (pszFunction != nullptr) {
        CopyField(pRecord->szFunction, pszFunction, ERR_FUNCTION_CHARS);
    } else {
        m_szCurrentFunction.CopyTo(pRecord->szFunction);
    }
}

int CErrorManagerBase::StoreRecord(const ERROR_RECORD* pRecord)
{
    if (pRecord == nullptr) {
        return 0;
    }
    if (m_pSink != nullptr) {
        m_pSink->Output(m_pSink->FormatLine(pRecord));
    }
    return m_Ring.Put(pRecord);
}

int CErrorManagerBase::TakeRecord(ERROR_RECORD* pBuffer) { return m_Ring.Get(pBuffer); }

void CErrorManagerBase::ResetRing()
{
    m_Ring.Reset();
    m_dwDriverRecords.store(0, std::memory_order_release);
}

void CErrorManagerBase::SetCurrentFunction(const char* pszName) { m_szCurrentFunction.Set(pszName); }

const char* CErrorManagerBase::GetCurrentFunction() const
{
    m_szCurrentFunction.CopyTo(t_szCurrentFunction);
    return t_szCurrentFunction;
}

std::uint64_t CErrorManagerBase::GetTimeStamp() const { return PlatGetSystemTimeAsFileTime(); }

CErrorManager::CErrorManager(std::uint32_t dwSourceId) : CErrorManagerBase(dwSourceId) {}

CErrorManager::~CErrorManager() = default;

int CErrorManager::Report(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage,
                          const char* pszFunction)
{
    CScopedLock lock(&m_Lock);
    ERROR_RECORD record;
    // Stamped under the lock, so the ring holds reports in time-stamp order.
    BuildRecord(&record, dwCode, dwSubCode, pszMessage, pszFunction);
    return StoreRecord(&record);
}

int CErrorManager::PushRecord(const ERROR_RECORD* pRecord)
{
    CScopedLock lock(&m_Lock);
    const int nStored = StoreRecord(pRecord);
    if (nStored) {
        m_dwDriverRecords.store(m_dwDriverRecords.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    return nStored;
}

int CErrorManager::PopRecord(ERROR_RECORD* pBuffer)
{
    if (pBuffer == nullptr) {
        return 0;
    }
    CScopedLock lock(&m_Lock);
    std::memset(pBuffer, 0, sizeof(ERROR_RECORD));
    return TakeRecord(pBuffer);
}

void CErrorManager::Clear()
{
    // Every exported call clears, and the ring is nearly always empty by then: an empty ring
    // with no driver record counted needs no lock (a record stored meanwhile counts as stored
    // after the clear).
    if (m_Ring.GetCount() == 0 && m_dwDriverRecords.load(std::memory_order_acquire) == 0) {
        return;
    }
    CScopedLock lock(&m_Lock);
    ResetRing();
}

int CErrorManager::CanTakeDriverRecord()
{
    CScopedLock lock(&m_Lock);
    return m_Ring.GetCount() < ERR_RING_SIZE &&
                   m_dwDriverRecords.load(std::memory_order_relaxed) < AUD_DRIVER_ERRORS_PER_CALL
               ? 1
               : 0;
}

void CErrorManager::AttachSink(CErrorSink* pSink)
{
    CScopedLock lock(&m_Lock);
    m_pSink = pSink;
}
