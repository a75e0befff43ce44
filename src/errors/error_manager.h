// The process-wide error manager: the ring of queued records, the current function name and
// an optional line sink, with the locked operations that reporters and the device object use.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "errors/error_lock.h"
#include "errors/error_ring.h"
#include "errors/error_sink.h"
#include "errors/function_name.h"

// The four operations are the locked entry points; the building blocks below take no lock.
class CErrorManagerBase {
public:
    explicit CErrorManagerBase(std::uint32_t dwSourceId);
    CErrorManagerBase(const CErrorManagerBase&) = delete;
    CErrorManagerBase& operator=(const CErrorManagerBase&) = delete;

    // Builds a record (see BuildRecord) and stores it: 1 stored, 0 ring full and record dropped.
    // Only the low 8 bits of dwSubCode are used; message and function may be null.
    virtual int Report(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage,
                       const char* pszFunction) = 0;
    // Stores a ready record (from the driver's queue, or the library's own in place of one
    // that could not be read) exactly as given: 1 stored, 0 ring full (or no record). Each
    // stored record counts towards AUD_DRIVER_ERRORS_PER_CALL.
    virtual int PushRecord(const ERROR_RECORD* pRecord) = 0;
    // Zeroes the 210-byte buffer, then moves the oldest record into it: 1 moved, 0 ring empty.
    virtual int PopRecord(ERROR_RECORD* pBuffer) = 0;
    // Empties the ring, which also starts a new count of driver records.
    virtual void Clear() = 0;
    virtual ~CErrorManagerBase();
    // The drain of the driver's queue asks before it takes each record from the driver: 1 while
    // the ring has room and fewer than AUD_DRIVER_ERRORS_PER_CALL records were pushed since the
    // ring was last emptied by Clear. So a full ring leaves the record queued in the driver, and
    // a driver that never sends its end mark cannot keep an application's fetch loop going.
    virtual int CanTakeDriverRecord() = 0;

    // Fills the record: all 210 bytes zeroed; dwCode = code | (sub-code & 0xFF) | (source id
    // & 7) << 26; ftTime = now; the message cut at 128 characters; the function name cut at 64,
    // or the current function name when pszFunction is null. dwReserved and both texts' last
    // bytes stay 0. Safe without the lock: it writes only the caller's record.
    void BuildRecord(ERROR_RECORD* pRecord, std::uint32_t dwCode, std::uint32_t dwSubCode,
                     const char* pszMessage, const char* pszFunction) const;
    // Unlocked bodies of PushRecord, PopRecord and Clear. StoreRecord hands the record's line
    // to the sink, if one is attached, before the ring sees it, so the sink also gets a record
    // that the full ring refuses.
    int StoreRecord(const ERROR_RECORD* pRecord);
    int TakeRecord(ERROR_RECORD* pBuffer);
    void ResetRing();

    // The current function name is one per process and taken by no lock; any thread may set or
    // read it at any time (see CFunctionName). Setting null sets the empty name.
    void SetCurrentFunction(const char* pszName);
    // Never null. Returns a copy of the current name, always one whole name, in storage of the
    // calling thread that stays unchanged until this thread calls GetCurrentFunction again, so
    // a concurrent writer cannot change the text under the caller.
    const char* GetCurrentFunction() const;

    // The current system time in UTC as a FILETIME.
    std::uint64_t GetTimeStamp() const;

protected:
    // Guarded by the derived manager's lock, with m_pSink.
    CErrorRing m_Ring;
    // Lock-free by design; see CFunctionName.
    CFunctionName m_szCurrentFunction;
    // Only the low 3 bits are used; set at construction.
    std::uint32_t m_dwSourceId;
    // Optional, not owned; its two buffers are used only under the lock.
    CErrorSink* m_pSink;
    // Records pushed since the last clear. Written under the lock; atomic so that Clear can
    // tell without it that there is nothing to reset.
    std::atomic<std::uint32_t> m_dwDriverRecords{0};
};

class CErrorManager : public CErrorManagerBase {
public:
    explicit CErrorManager(std::uint32_t dwSourceId);

    // Each runs entirely under m_Lock, which covers the time stamp, the sink and the ring.
    int Report(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage,
               const char* pszFunction) override;
    int PushRecord(const ERROR_RECORD* pRecord) override;
    int PopRecord(ERROR_RECORD* pBuffer) override;
    void Clear() override;
    ~CErrorManager() override;
    int CanTakeDriverRecord() override;

    // Attaches a line sink (null detaches). The library attaches none; for diagnostics and tests.
    void AttachSink(CErrorSink* pSink);

private:
    CCritSecLock m_Lock;
};
