// The reasons behind a failed library call, read from the error ring and written as text.
#include "error_text.h"

#include <cstdio>
#include <cstring>

namespace {

// A driver that never sends the end mark must not keep the tool reading.
constexpr int RECORDS_MAX = 512;

// Leaves out bits 20-25 and the low byte, so codes that differ only there compare equal:
// 0x48000A07 matches 0x48000A00.
constexpr std::uint32_t CODE_SEVERITY_SOURCE_NUMBER = 0xFC0FFF00u;  // severity, source, code number
// Also leaves out bits 26-28, where the source begins, so the end mark is recognised whichever of
// those bits are set.
constexpr std::uint32_t CODE_END_MARK_MASK = 0xE00FFF00u;
constexpr std::uint32_t SOURCE_DLL_BITS = ERR_SOURCE_DLL << 26;

// Takes the text up to the first zero byte, or all nSize bytes. A field that starts with zero
// gives an empty string, which FormatRecord treats as absent.
std::string FieldText(const char* pszField, std::size_t nSize)
{
    // Records from a driver need not be terminated within their field.
    const void* pEnd = std::memchr(pszField, 0, nSize);
    return std::string(pszField, pEnd == nullptr ? nSize : static_cast<std::size_t>(static_cast<const char*>(pEnd) - pszField));
}

}  // namespace

// Drops what the vector held before. After a failed read the records fetched so far stay in it,
// but ReportFailure does not print them.
bool CErrorText::Drain(std::vector<ERROR_RECORD>& vecRecords)
{
    vecRecords.clear();
    for (int i = 0; i < RECORDS_MAX; ++i) {
        ERROR_RECORD record;
        // Cleared for each record, so a field the library leaves unwritten reads as empty.
        std::memset(&record, 0, sizeof(record));
        if (!Aud3GetErrorCode(&record)) {
            return false;
        }
        if ((record.dwCode & CODE_END_MARK_MASK) == ERR_NO_MORE_ERRORS) {
            return true;
        }
        vecRecords.push_back(record);
    }
    // Reaching RECORDS_MAX without an end mark still counts as a successful read; the list just
    // stops at 512 records.
    return true;
}

std::string CErrorText::CodeName(std::uint32_t dwCode)
{
    struct CODE_NAME {
        std::uint32_t dwCode;
        const char* pszName;
    };
    static const CODE_NAME s_Names[] = {
        {ERR_INVALID_BUFFER, "ERR_INVALID_BUFFER"},       {ERR_DRIVER_ERROR, "ERR_DRIVER_ERROR"},
        {ERR_NOT_IMPLEMENTED, "ERR_NOT_IMPLEMENTED"},     {ERR_DEVICE_OPEN, "ERR_DEVICE_OPEN"},
        {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER"}, {ERR_INVALID_STATE, "ERR_INVALID_STATE"},
        {ERR_INVALID_POINTER, "ERR_INVALID_POINTER"},
    };
    for (const CODE_NAME& entry : s_Names) {
        // The table's codes get the library's source bits before the comparison, so the same
        // number reported by another source finds no name.
        if ((dwCode & CODE_SEVERITY_SOURCE_NUMBER) == (entry.dwCode | SOURCE_DLL_BITS)) {
            return entry.pszName;
        }
    }
    return {};
}

bool CErrorText::IsDeviceOpenError(const ERROR_RECORD& record)
{
    return (record.dwCode & CODE_SEVERITY_SOURCE_NUMBER) == (ERR_DEVICE_OPEN | SOURCE_DLL_BITS);
}

// Only the code is certain to appear. Each other part brings its own leading space, so a missing
// one leaves no gap.
std::string CErrorText::FormatRecord(const ERROR_RECORD& record)
{
    char szCode[16];
    std::snprintf(szCode, sizeof(szCode), "0x%08X", static_cast<unsigned>(record.dwCode));
    std::string strLine = szCode;
    const std::string strName = CodeName(record.dwCode);
    if (!strName.empty()) {
        strLine += " " + strName;
    }
    const std::string strFunction = FieldText(record.szFunction, sizeof(record.szFunction));
    if (!strFunction.empty()) {
        strLine += " [" + strFunction + "]";
    }
    std::string strMessage = FieldText(record.szMessage, sizeof(record.szMessage));
    if (strMessage.empty() && IsDeviceOpenError(record)) {
        strMessage = "no kernel device could be opened";
    }
    if (!strMessage.empty()) {
        strLine += " " + strMessage;
    }
    return strLine;
}

// Call this straight after the failed call: the ring holds what the last library call left.
void CErrorText::ReportFailure(std::ostream& err, const std::string& strWhat)
{
    std::vector<ERROR_RECORD> vecRecords;
    const bool bRingRead = Drain(vecRecords);
    ReportFailure(err, strWhat, vecRecords, bRingRead);
}

// For a caller that has already drained the ring; bRingRead is what Drain returned, and when it is
// false the records are ignored.
void CErrorText::ReportFailure(std::ostream& err, const std::string& strWhat,
                               const std::vector<ERROR_RECORD>& vecRecords, bool bRingRead)
{
    err << "audcap: " << strWhat << " failed\n";
    if (!bRingRead) {
        err << "  the error ring cannot be read: no kernel device could be opened\n";
        return;
    }
    if (vecRecords.empty()) {
        err << "  no reason was recorded\n";
    }
    for (const ERROR_RECORD& record : vecRecords) {
        err << "  " << FormatRecord(record) << "\n";
    }
}
