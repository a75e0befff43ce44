// Line sinks of the error manager: the abstract sink that turns a record into its log line,
// and the null sink that discards the line.
#pragma once

#include <cstddef>

#include "audcap/audcap.h"

constexpr std::size_t ERR_LINE_CHARS = 256;  // longest log line, without its NUL
constexpr std::size_t ERR_TIME_BUFFER = 32;

class CErrorSink {
public:
    CErrorSink();
    CErrorSink(const CErrorSink&) = delete;
    CErrorSink& operator=(const CErrorSink&) = delete;

    // Receives one line. Runs under the manager's lock: it must not call back into the manager.
    virtual int Output(const char* pszLine) = 0;
    virtual ~CErrorSink();

    // "ERR: <severity mark> <source mark> <function> <message> <time>\n", cut at 256 characters.
    // Each text is read only up to its first NUL or the end of its field, so a driver record
    // without a terminator in a field shows that field whole and nothing behind it. A null
    // record gives the empty line. The buffer stays valid until the next call on this sink.
    const char* FormatLine(const ERROR_RECORD* pRecord);

    // Local time of ftTime as "month-day hour:minute:second.millisecond", plain decimals.
    // A time the local calendar cannot show gives "0-0 0:0:0.0". Same buffer rule as above.
    const char* FormatTime(const ERROR_RECORD* pRecord);

private:
    char m_szLine[ERR_LINE_CHARS + 1];
    char m_szTime[ERR_TIME_BUFFER];
};

class CNullErrorSink : public CErrorSink {
public:
    int Output(const char* pszLine) override;
};
