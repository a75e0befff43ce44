// The 32-bit error code read as bit fields, the texts and marks of its field values, and the
// bounded copy used for every text field of an ERROR_RECORD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audcap/audcap.h"

// Field positions of a code: severity 29-31, source 26-28, category 23-25, bits 20-22
// unassigned, code number 8-19, sub-code 0-7.
constexpr std::uint32_t ERR_SEVERITY_SHIFT = 29;
constexpr std::uint32_t ERR_SOURCE_SHIFT = 26;
constexpr std::uint32_t ERR_CATEGORY_SHIFT = 23;
constexpr std::uint32_t ERR_CODE_SHIFT = 8;
constexpr std::uint32_t ERR_FIELD3_MASK = 0x7;  // severity, source and category are 3 bits wide
constexpr std::uint32_t ERR_CODE_MASK = 0xFFF;
constexpr std::uint32_t ERR_SUBCODE_MASK = 0xFF;

// Text limits of the record fields, without their terminating NUL.
constexpr std::size_t ERR_MESSAGE_CHARS = 128;
constexpr std::size_t ERR_FUNCTION_CHARS = 64;

constexpr std::uint32_t SeverityOf(std::uint32_t dwCode) { return (dwCode >> ERR_SEVERITY_SHIFT) & ERR_FIELD3_MASK; }
constexpr std::uint32_t SourceOf(std::uint32_t dwCode) { return (dwCode >> ERR_SOURCE_SHIFT) & ERR_FIELD3_MASK; }
constexpr std::uint32_t CategoryOf(std::uint32_t dwCode) { return (dwCode >> ERR_CATEGORY_SHIFT) & ERR_FIELD3_MASK; }
constexpr std::uint32_t CodeOf(std::uint32_t dwCode) { return (dwCode >> ERR_CODE_SHIFT) & ERR_CODE_MASK; }
constexpr std::uint32_t SubCodeOf(std::uint32_t dwCode) { return dwCode & ERR_SUBCODE_MASK; }

// A driver record whose code matches ERR_NO_MORE_ERRORS under ERR_END_OF_QUEUE_MASK (severity
// SUCCESS, code number 2, anything else) ends the driver's error queue (audcap.h).
constexpr bool IsEndOfErrorQueue(std::uint32_t dwCode)
{
    return (dwCode & ERR_END_OF_QUEUE_MASK) == ERR_NO_MORE_ERRORS;
}

// Constant texts of the field values: "SUCCESS", "KERNEL", "NONE", ...; unassigned values give
// "Unspecified". Never null.
const char* SeverityName(std::uint32_t dwCode);
const char* SourceName(std::uint32_t dwCode);
const char* CategoryName(std::uint32_t dwCode);

// One-letter marks of the log line: S W F E for severities 0-3, N K D A for sources 0-3, and X
// for any unassigned value.
char SeverityMark(std::uint32_t dwCode);
char SourceMark(std::uint32_t dwCode);

// Bounded copy into a fixed text field. With a null destination or source nothing is written.
// Otherwise exactly n bytes are written: the source up to and including its NUL, then NULs up
// to n. A source of n or more characters gives its first n and no NUL (the byte behind the
// field's n bytes is the terminator). Reads at most n bytes of the source.
void CopyField(char* pszDest, const char* pszSource, std::size_t n);
