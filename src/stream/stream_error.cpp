// Texts of refused opens: printf-style refusals and the library's error records.
#include "stream/stream_error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audcap/audcap.h"
#include "audcap/stream.h"

namespace {

// The ring holds 128 records; a driver that never ends its queue must not keep us reading.
constexpr int RECORDS_MAX = 256;
// The end of the records: severity SUCCESS and code number 2, whatever the source.
constexpr std::uint32_t END_MARK_MASK = 0xE00FFF00u;

// The result serves as the precision of a "%.*s", hence the int. An 8-byte field holding "abc" and
// a NUL gives 3; one with no NUL gives 8.
int FieldLength(const char* pszField, std::size_t nSize)
{
    // A driver's record need not terminate its fields.
    const void* pEnd = std::memchr(pszField, 0, nSize);
    return static_cast<int>(pEnd == nullptr ? nSize : static_cast<std::size_t>(static_cast<const char*>(pEnd) - pszField));
}

}  // namespace

// A size of 0 is stored as a null pointer, so a non-null m_pszText has room for at least the NUL.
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
    // vsnprintf returns the length the whole text would have had, so a cut text must be clamped.
    // With size 16 and length 10, 20 more characters give min(30, 15) = 15, and later calls return
    // at once.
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
        // Measured in the buffer, as the text may have been cut; Append goes on from here.
        m_dwLength = static_cast<std::uint32_t>(std::strlen(m_pszText));
    }
    return nResult;
}

std::int32_t CStreamError::LibraryRefused(const char* pszCall)
{
    Refuse(AUDCAP_STREAM_FAILED, "%s failed", pszCall);
    // Counts the records written so far; 0 selects the opening separator and the closing note.
    int nRecords = 0;
    // The records are read up to the end mark even when there is no buffer or it is full, as
    // Append then does nothing.
    for (; nRecords < RECORDS_MAX; ++nRecords) {
        ERROR_RECORD record;
        std::memset(&record, 0, sizeof(record));
        if (!Aud3GetErrorCode(&record)) {
            Append(nRecords == 0 ? " (the error ring cannot be read)" : "; the error ring cannot be read");
            return AUDCAP_STREAM_FAILED;
        }
        const std::uint32_t dwCode = record.dwCode;
        // Bits 20 to 28 and the low byte are masked out, so they don't affect the match.
        if ((dwCode & END_MARK_MASK) == ERR_NO_MORE_ERRORS) {
            break;
        }
        Append(nRecords == 0 ? ": " : "; ");
        const int nFunction = FieldLength(record.szFunction, sizeof(record.szFunction));
        if (nFunction > 0) {
            Append("%.*s: ", nFunction, record.szFunction);
        }
        const int nMessage = FieldLength(record.szMessage, sizeof(record.szMessage));
        if (nMessage > 0) {
            Append("%.*s ", nMessage, record.szMessage);
        }
        Append("(0x%08X)", static_cast<unsigned>(dwCode));
    }
    if (nRecords == 0) {
        Append(" (no reason recorded)");
    }
    return AUDCAP_STREAM_FAILED;
}
