// Names and marks of the error code's field values, and the bounded field copy.
#include "errors/error_code.h"

#include <cstddef>

// The record crosses the driver and application boundaries: its layout is fixed.
static_assert(sizeof(ERROR_RECORD) == 210);
static_assert(offsetof(ERROR_RECORD, dwCode) == 0);
static_assert(offsetof(ERROR_RECORD, ftTime) == 4);
static_assert(offsetof(ERROR_RECORD, dwReserved) == 12);
static_assert(offsetof(ERROR_RECORD, szMessage) == 16);
// The message starts at 16 and the function name at 145, which leaves 129 bytes between them.
static_assert(offsetof(ERROR_RECORD, szFunction) == 145);
// The extra byte leaves room for a terminator after a text of full length.
static_assert(sizeof(ERROR_RECORD::szMessage) == ERR_MESSAGE_CHARS + 1);
static_assert(sizeof(ERROR_RECORD::szFunction) == ERR_FUNCTION_CHARS + 1);

namespace {

constexpr const char* UNSPECIFIED = "Unspecified";

// The field value is the index, so the order of entries in these four tables is part of the code's
// meaning.
constexpr const char* SEVERITY_NAMES[] = {"SUCCESS", "WARNING", "FAIL", "IMPLEMENTATION_ERROR"};
constexpr const char* SOURCE_NAMES[] = {"NONE", "KERNEL", "DLL", "APP"};
constexpr char SEVERITY_MARKS[] = {'S', 'W', 'F', 'E'};
constexpr char SOURCE_MARKS[] = {'N', 'K', 'D', 'A'};
// Bounds the lookups in all four tables; they must keep at least this many entries.
constexpr std::uint32_t ASSIGNED_VALUES = 4;

}  // namespace

const char* SeverityName(std::uint32_t dwCode)
{
    const std::uint32_t dwValue = SeverityOf(dwCode);
    // Checked before indexing: a value of 4 or more would read past the table.
    return dwValue < ASSIGNED_VALUES ? SEVERITY_NAMES[dwValue] : UNSPECIFIED;
}

const char* SourceName(std::uint32_t dwCode)
{
    const std::uint32_t dwValue = SourceOf(dwCode);
    return dwValue < ASSIGNED_VALUES ? SOURCE_NAMES[dwValue] : UNSPECIFIED;
}

// Only category 0 has a name.
const char* CategoryName(std::uint32_t dwCode) { return CategoryOf(dwCode) == 0 ? "NONE" : UNSPECIFIED; }

char SeverityMark(std::uint32_t dwCode)
{
    const std::uint32_t dwValue = SeverityOf(dwCode);
    return dwValue < ASSIGNED_VALUES ? SEVERITY_MARKS[dwValue] : 'X';
}

char SourceMark(std::uint32_t dwCode)
{
    const std::uint32_t dwValue = SourceOf(dwCode);
    return dwValue < ASSIGNED_VALUES ? SOURCE_MARKS[dwValue] : 'X';
}

// Writes exactly n bytes, filling with zeros so no old text remains: with n = 4, "ab" becomes a,
// b, 0, 0. A source of n or more characters gets no terminator, so the caller must provide one.
void CopyField(char* pszDest, const char* pszSource, std::size_t n)
{
    if (pszDest == nullptr || pszSource == nullptr) {
        return;
    }
    std::size_t i = 0;
    for (; i < n && pszSource[i] != '\0'; ++i) {
        pszDest[i] = pszSource[i];
    }
    for (; i < n; ++i) {
        pszDest[i] = '\0';
    }
}
