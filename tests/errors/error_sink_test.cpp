// The log line and the time text of a record, in a fixed time zone.
#include "errors/error_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_time.h"
#include "support/time_zone_scope.h"

namespace {

using audcap_test::CTimeZoneScope;

// Pins the text that CErrorSink makes of an error record, both the time alone and the whole log
// line. A test turns a local calendar time into a file time, stores it in a record, and the
// formatter has to bring back the same calendar fields. This sink drops its lines, since the tests
// read what the formatters return and not what is output. The last test covers the library's own
// null sink instead.
class CNoSink : public CErrorSink {
public:
    int Output(const char*) override { return 1; }
};

// Three hours east of UTC, no daylight saving: local midnight is 21:00 UTC the day before, so
// a formatter that ignored the zone would show another day.
constexpr const char* ZONE = "XST-3";

std::uint64_t LocalFileTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond, int nMs)
{
    PLAT_LOCAL_TIME local{};
    local.wYear = static_cast<std::uint16_t>(nYear);
    local.wMonth = static_cast<std::uint16_t>(nMonth);
    local.wDay = static_cast<std::uint16_t>(nDay);
    local.wHour = static_cast<std::uint16_t>(nHour);
    local.wMinute = static_cast<std::uint16_t>(nMinute);
    local.wSecond = static_cast<std::uint16_t>(nSecond);
    local.wMilliseconds = static_cast<std::uint16_t>(nMs);
    std::uint64_t ft = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(1, PlatLocalTimeToFileTime(&local, &ft));
    return ft;
}

ERROR_RECORD Record(std::uint32_t dwCode, const char* pszMessage, const char* pszFunction, std::uint64_t ftTime)
{
    ERROR_RECORD record;
    // The zeroes end both texts: strncpy adds no NUL when it cuts a text short, but it is given
    // one byte less than the field, so the last byte stays 0.
    std::memset(&record, 0, sizeof(record));
    record.dwCode = dwCode;
    record.ftTime = ftTime;
    std::strncpy(record.szMessage, pszMessage, sizeof(record.szMessage) - 1);
    std::strncpy(record.szFunction, pszFunction, sizeof(record.szFunction) - 1);
    return record;
}

class ErrorSinkTest : public ::testing::Test {
protected:
    // Built before the test body runs, so LocalFileTime and the formatter work in the same zone.
    CTimeZoneScope m_Zone{ZONE};
    CNoSink m_Sink;
};

TEST_F(ErrorSinkTest, TimeTextHasPlainDecimalsAndNoYear)
{
    struct CASE {
        int nYear, nMonth, nDay, nHour, nMinute, nSecond, nMs;
        const char* pszText;
    };
    // No field is padded, milliseconds included: 45 ms prints as ".45" and 5 ms as ".5", so the
    // digits after the dot are a count and not a decimal fraction.
    constexpr CASE CASES[] = {
        {2023, 1, 1, 0, 0, 0, 0, "1-1 0:0:0.0"},
        {2023, 12, 31, 23, 59, 59, 999, "12-31 23:59:59.999"},
        {2024, 3, 5, 14, 7, 9, 45, "3-5 14:7:9.45"},
        {2024, 2, 29, 9, 10, 11, 5, "2-29 9:10:11.5"},
    };
    for (const CASE& c : CASES) {
        const ERROR_RECORD record =
            Record(0, "", "", LocalFileTime(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond, c.nMs));
        EXPECT_STREQ(c.pszText, m_Sink.FormatTime(&record));
    }
}

TEST_F(ErrorSinkTest, LineOfALibraryRecordWithEmptyFunctionName)
{
    const ERROR_RECORD record = Record(0x48000200u, "Out_Buffer NULL", "", LocalFileTime(2024, 3, 5, 14, 7, 9, 45));
    // The two blanks after D are the separators on either side of the empty function name.
    EXPECT_STREQ("ERR: F D  Out_Buffer NULL 3-5 14:7:9.45\n", m_Sink.FormatLine(&record));
}

TEST_F(ErrorSinkTest, LineShowsTheMarksOfEveryFieldValue)
{
    const std::uint64_t ft = LocalFileTime(2023, 1, 1, 0, 0, 0, 0);
    struct CASE {
        std::uint32_t dwCode;
        const char* pszLine;
    };
    // The rows share the low 24 bits, so the marks depend on the top byte alone. The second mark
    // does not follow from that byte's low digit by itself: 0x60 and 0x90 both end in 0 but give N
    // and X.
    constexpr CASE CASES[] = {
        {0x04000300u, "ERR: S K Aud3Setup msg 1-1 0:0:0.0\n"},
        {0x2C000300u, "ERR: W A Aud3Setup msg 1-1 0:0:0.0\n"},
        {0x60000300u, "ERR: E N Aud3Setup msg 1-1 0:0:0.0\n"},
        {0x90000300u, "ERR: X X Aud3Setup msg 1-1 0:0:0.0\n"},
    };
    for (const CASE& c : CASES) {
        const ERROR_RECORD record = Record(c.dwCode, "msg", "Aud3Setup", ft);
        EXPECT_STREQ(c.pszLine, m_Sink.FormatLine(&record));
    }
}

TEST_F(ErrorSinkTest, LongestLibraryLineIsWholeAndEndsWithItsNewline)
{
    // 64 and 128 characters are one less than the fields hold, so Record stores both texts whole
    // with their NUL.
    const std::string function(64, 'f');
    const std::string message(128, 'm');
    const ERROR_RECORD record =
        Record(0x48000200u, message.c_str(), function.c_str(), LocalFileTime(2023, 12, 31, 23, 59, 59, 999));
    const std::string line = m_Sink.FormatLine(&record);
    EXPECT_EQ("ERR: F D " + function + " " + message + " 12-31 23:59:59.999\n", line);
    // 9 for "ERR: F D ", 64 and a blank, 128 and a blank, 18 for the time at its widest, and the
    // newline: 222.
    EXPECT_EQ(222u, line.size());
}

TEST_F(ErrorSinkTest, DriverTextsWithoutNulAreReadOnlyWithinTheirFields)
{
    // On the heap with nothing behind it, so that asan sees a read past szFunction.
    auto pRecord = std::make_unique<ERROR_RECORD>();
    std::memset(pRecord.get(), 0, sizeof(ERROR_RECORD));
    pRecord->dwCode = 0x44000700u;
    pRecord->ftTime = LocalFileTime(2023, 1, 1, 0, 0, 0, 0);
    std::memset(pRecord->szMessage, 'M', sizeof(pRecord->szMessage));
    std::memset(pRecord->szFunction, 'F', sizeof(pRecord->szFunction));
    EXPECT_EQ("ERR: F K " + std::string(65, 'F') + " " + std::string(129, 'M') + " 1-1 0:0:0.0\n",
              std::string(m_Sink.FormatLine(pRecord.get())));
}

TEST_F(ErrorSinkTest, TimeTheLocalCalendarCannotShowGivesZeroFields)
{
    // The conversion fails for this value, and the text shows month 0 and day 0, which no real
    // date has.
    const ERROR_RECORD record = Record(0, "", "", 0xFFFFFFFFFFFFFFFFull);
    EXPECT_STREQ("0-0 0:0:0.0", m_Sink.FormatTime(&record));
}

TEST(NullErrorSink, AcceptsEveryLine)
{
    CNullErrorSink sink;
    EXPECT_EQ(1, sink.Output("ERR: F D  x 1-1 0:0:0.0\n"));
    EXPECT_EQ(1, sink.Output(""));
}

}  // namespace
