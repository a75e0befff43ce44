// Texts of refused opens: printf-style refusals and the library's error records.
#include "stream/stream_error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audcap/audcap.h"
#include "audcap/stream.h"
#include "client/error_records.h"

// A size of 0 counts as no buffer, which keeps the m_dwSize - 1 in Append from wrapping.
CStreamError::CStreamError(char* pszText, std::uint32_t dwSize) : m_pszText(dwSize > 0 ? pszText : nullptr), m_dwSize(dwSize)
{
    if (m_pszText != nullptr) {
        m_pszText[0] = '\0';
    }
}

void CStreamError::Append(const char* pszFormat, ...)
{
    if (m_pszText == nullptr || m_dwLength + 1 >= m_dwSize) {
        return;
    }
    va_list args;
    va_start(args, pszFormat);
    const int nWritten = std::vsnprintf(m_pszText + m_dwLength, m_dwSize - m_dwLength, pszFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text needed, not what fitted: with 16 bytes, 10 used
    // and 20 more wanted, the length becomes min(30, 15) = 15, and later calls return at the top.
    // An error (negative) leaves the length alone.
    if (nWritten > 0) {
        m_dwLength = std::min<std::uint32_t>(m_dwLength + static_cast<std::uint32_t>(nWritten), m_dwSize - 1);
    }
}

std::int32_t CStreamError::Refuse(std::int32_t nResult, const char* pszFormat, ...)
{
    if (m_pszText != nullptr) {
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(m_pszText, m_dwSize, pszFormat, args);
        va_end(args);
        // Measured from the buffer, since the text may have been cut; Append goes on from here.
        m_dwLength = static_cast<std::uint32_t>(std::strlen(m_pszText));
    }
    return nResult;
}

std::int32_t CStreamError::LibraryRefused(const char* pszCall, const char* pszNoDevice)
{
    // Starts the text afresh; the records are then appended to it, and are drained even when no
    // text is wanted.
    Refuse(AUDCAP_STREAM_FAILED, "%s failed", pszCall);
    CErrorDrain drain;
    ERROR_RECORD record;
    bool bNoDevice = false;
    int nRecords = 0;
    for (CErrorDrain::ENext eNext; (eNext = drain.Next(record)) != CErrorDrain::ENext::End; ++nRecords) {
        if (eNext == CErrorDrain::ENext::Unreadable) {
            Append("%s%s", nRecords == 0 ? ": " : "; ", ERROR_RING_UNREADABLE_TEXT);
            // The break skips the count, so with no record before it nRecords stays 0; this flag
            // then keeps the no-reason text out and lets the pszNoDevice hint in.
            bNoDevice = true;
            break;
        }
        // Only the first record can mark the device as missing; a later one of that kind does not.
        bNoDevice = bNoDevice || (nRecords == 0 && IsDeviceOpenRecord(record));
        char szRecord[AUD_ERROR_TEXT_SIZE];
        AudErrorRecordText(&record, szRecord, sizeof(szRecord));
        Append("%s%s", nRecords == 0 ? ": " : "; ", szRecord);
    }
    if (nRecords == 0 && !bNoDevice) {
        Append(": %s", ERROR_NO_REASON_TEXT);
    }
    if (bNoDevice && pszNoDevice != nullptr) {
        Append("; %s", pszNoDevice);
    }
    return AUDCAP_STREAM_FAILED;
}
