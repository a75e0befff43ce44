// Log line and time text of a record, and the sink that discards lines.
#include "errors/error_sink.h"

#include <cstdio>
#include <cstring>

#include "errors/error_code.h"
#include "platform/system_time.h"

CErrorSink::CErrorSink()
{
    std::memset(m_szLine, 0, sizeof(m_szLine));
    std::memset(m_szTime, 0, sizeof(m_szTime));
}

CErrorSink::~CErrorSink() = default;

const char* CErrorSink::FormatTime(const ERROR_RECORD* pRecord)
{
    PLAT_LOCAL_TIME local{};
    if (pRecord != nullptr) {
        // On failure the fields stay zero, which no real time gives.
        PlatFileTimeToLocalTime(pRecord->ftTime, &local);
    }
    // The platform gives calendar ranges, so the text fits; the bound only guards the buffer.
    const int nWritten = std::snprintf(m_szTime, sizeof(m_szTime), "%d-%d %d:%d:%d.%d", static_cast<int>(local.wMonth),
                  static_cast<int>(local.wDay), static_cast<int>(local.wHour), static_cast<int>(local.wMinute),
                  static_cast<int>(local.wSecond), static_cast<int>(local.wMilliseconds));
    if (nWritten < 0) {
        m_szTime[0] = '\0';
    }
    return m_szTime;
}

const char* CErrorSink::FormatLine(const ERROR_RECORD* pRecord)
{
    std::memset(m_szLine, 0, sizeof(m_szLine));
    if (pRecord == nullptr) {
        return m_szLine;
    }
    const std::uint32_t dwCode = pRecord->dwCode;
    const char* pszTime = FormatTime(pRecord);
    // Driver records need not terminate their texts: the precision keeps each read inside its field.
    std::snprintf(m_szLine, sizeof(m_szLine), "ERR: %c %c %.*s %.*s %s\n", SeverityMark(dwCode), SourceMark(dwCode),
                  static_cast<int>(sizeof(pRecord->szFunction)), pRecord->szFunction,
                  static_cast<int>(sizeof(pRecord->szMessage)), pRecord->szMessage, pszTime);
    return m_szLine;
}

int CNullErrorSink::Output(const char* /*pszLine*/) { return 1; }
