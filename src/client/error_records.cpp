// The error ring read up to the end of the queue, and its records as text.
#include "client/error_records.h"

#include <cstring>

// Takes one record per call from the ring; CErrorRecords::Drain loops on it to gather what
// NoDevice and Text then work from. m_dwRead counts the records handed over and also serves as the
// finished mark: the end of the queue sets it to the bound, so later calls return End without
// asking the library again.
CErrorDrain::ENext CErrorDrain::Next(ERROR_RECORD& record)
{
    if (m_dwRead >= AUD_ERROR_RECORDS_MAX) {
        return ENext::End;
    }
    std::memset(&record, 0, sizeof(record));
    if (!Aud3GetErrorCode(&record)) {
        return ENext::Unreadable;
    }
    if (AudIsEndOfErrorQueue(record.dwCode)) {
        m_dwRead = AUD_ERROR_RECORDS_MAX;
        return ENext::End;
    }
    ++m_dwRead;
    return ENext::Record;
}

CErrorRecords CErrorRecords::Drain()
{
    CErrorRecords records;
    CErrorDrain drain;
    ERROR_RECORD record;
    for (CErrorDrain::ENext eNext; (eNext = drain.Next(record)) != CErrorDrain::ENext::End;) {
        if (eNext == CErrorDrain::ENext::Unreadable) {
            // Records read before the failure are kept, so Text lists them first and puts the
            // unreadable-ring text last.
            records.m_bRingRead = false;
            break;
        }
        records.m_vecRecords.push_back(record);
    }
    return records;
}

bool CErrorRecords::NoDevice() const
{
    // Only the oldest record is tested: a device-open record that follows another one does not
    // count.
    return !m_bRingRead || (!m_vecRecords.empty() && IsDeviceOpenRecord(m_vecRecords.front()));
}

std::string CErrorRecords::Text() const
{
    std::string strText;
    for (const ERROR_RECORD& record : m_vecRecords) {
        strText += (strText.empty() ? "" : "; ") + ErrorRecordText(record);
    }
    if (!m_bRingRead) {
        strText += (strText.empty() ? "" : "; ") + std::string(ERROR_RING_UNREADABLE_TEXT);
    }
    return strText.empty() ? ERROR_NO_REASON_TEXT : strText;
}

bool IsDeviceOpenRecord(const ERROR_RECORD& record)
{
    return AudIsLibraryError(record.dwCode, ERR_DEVICE_OPEN) != 0;
}

std::string ErrorRecordText(const ERROR_RECORD& record)
{
    char szText[AUD_ERROR_TEXT_SIZE];
    const std::uint32_t dwLength = AudErrorRecordText(&record, szText, sizeof(szText));
    return std::string(szText, dwLength);
}
