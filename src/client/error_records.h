// The error ring as the library's clients read it after a refused call: record by record up to
// the end of the queue, within one bound, and as text in the one form of audcap.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audcap/audcap.h"

// Reads the ring one record at a time, without allocating (for the stream layer's refusals).
class CErrorDrain {
public:
    enum class ENext {
        Record,      // record holds the next record, oldest first
        End,         // the end of the queue, or AUD_ERROR_RECORDS_MAX records were read
        Unreadable,  // Aud3GetErrorCode failed: no kernel device could be opened
    };
    ENext Next(ERROR_RECORD& record);

private:
    std::uint32_t m_dwRead = 0;
};

// Every record a refused call left, read at once.
class CErrorRecords {
public:
    // Drains the ring now.
    static CErrorRecords Drain();

    bool RingRead() const { return m_bRingRead; }
    const std::vector<ERROR_RECORD>& Records() const { return m_vecRecords; }
    // No kernel device could be opened: the ring cannot be read, or the first record says so.
    bool NoDevice() const;
    // The records in the form of AudErrorRecordText, joined by "; "; or why there are none.
    std::string Text() const;

private:
    bool m_bRingRead = true;
    std::vector<ERROR_RECORD> m_vecRecords;
};

// True when the record is the library's "no kernel device could be opened" (ERR_DEVICE_OPEN).
bool IsDeviceOpenRecord(const ERROR_RECORD& record);

// One record in the form of AudErrorRecordText.
std::string ErrorRecordText(const ERROR_RECORD& record);

// The texts for a ring that cannot be read and for a refusal without records.
inline constexpr const char* ERROR_RING_UNREADABLE_TEXT = "the error ring cannot be read: no kernel device could be opened";
inline constexpr const char* ERROR_NO_REASON_TEXT = "no reason was recorded";
