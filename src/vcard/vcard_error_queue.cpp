// The virtual card's error record queue.
#include "vcard/vcard_error_queue.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/system_time.h"

// Keeps error records in a fixed ring, where m_dwRead is the slot of the oldest record and
// m_dwCount the number queued. Push writes to the slot m_dwCount places after m_dwRead, and Pop
// copies from m_dwRead and moves it on. Both wrap at QUEUE_SIZE, and the caller's lock must cover
// each call.
CVcardErrorQueue::CVcardErrorQueue() : m_Records{}, m_dwRead(0), m_dwCount(0) {}

void CVcardErrorQueue::Push(std::uint32_t dwCode, const char* pszFunction, const char* pszFormat,
                            std::va_list args)
{
    // Dropping the oldest record first keeps m_dwCount within QUEUE_SIZE; otherwise the new record
    // would overwrite the oldest while it still counted as queued.
    if (m_dwCount == QUEUE_SIZE) {
        m_dwRead = (m_dwRead + 1) % QUEUE_SIZE;
        --m_dwCount;
    }
    ERROR_RECORD& record = m_Records[(m_dwRead + m_dwCount) % QUEUE_SIZE];
    std::memset(&record, 0, sizeof(record));
    record.dwCode = dwCode;
    record.ftTime = PlatGetSystemTimeAsFileTime();
    // Both texts end within their fields: the last byte of each stays 0.
    std::vsnprintf(record.szMessage, sizeof(record.szMessage), pszFormat, args);
    // A null function name leaves the field empty.
    for (std::size_t i = 0; pszFunction != nullptr && i + 1 < sizeof(record.szFunction) && pszFunction[i] != '\0'; ++i) {
        record.szFunction[i] = pszFunction[i];
    }
    ++m_dwCount;
}

bool CVcardErrorQueue::Pop(ERROR_RECORD* pRecord)
{
    if (m_dwCount == 0) {
        std::memset(pRecord, 0, sizeof(ERROR_RECORD));
        pRecord->dwCode = ERR_NO_MORE_ERRORS;
        return false;
    }
    std::memcpy(pRecord, &m_Records[m_dwRead], sizeof(ERROR_RECORD));
    m_dwRead = (m_dwRead + 1) % QUEUE_SIZE;
    --m_dwCount;
    return true;
}

void CVcardErrorQueue::Clear()
{
    // The old records stay in memory, but with a count of 0 Pop does not reach them.
    m_dwRead = 0;
    m_dwCount = 0;
}
