// What audcap.h gives every client for reading the error ring: the end-of-queue test and the
// one text form of a record, the same from C and C++.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audcap/audcap.h"

// Builds error records by hand and checks two helpers of audcap.h: the end-of-queue test and the
// text form of a record. Each expected result is checked through both the C++ compilation and the
// C functions declared here, so a difference between the two languages fails a test. The text
// cases go through one helper that also guards the buffer's end; sizes and pointers that give no
// text are passed to the library directly.
extern "C" uint32_t AudcapRecordTextFromC(const ERROR_RECORD* pRecord, char* pszText, uint32_t dwSize);
extern "C" int AudcapEndOfQueueFromC(uint32_t dwCode);

namespace {

ERROR_RECORD Record(std::uint32_t dwCode, const std::string& strMessage, const std::string& strFunction)
{
    ERROR_RECORD record;
    std::memset(&record, 0, sizeof(record));
    record.dwCode = dwCode;
    // The copy is capped at the field's size, so a string that fills the field leaves it without a
    // NUL; a shorter one is ended by the zeros set above.
    std::memcpy(record.szMessage, strMessage.data(), std::min(strMessage.size(), sizeof(record.szMessage)));
    std::memcpy(record.szFunction, strFunction.data(), std::min(strFunction.size(), sizeof(record.szFunction)));
    return record;
}

// dwSize must lie between 1 and AUD_ERROR_TEXT_SIZE: at 0 nothing is written, and strlen would
// find no NUL among the fill characters.
std::string Text(const ERROR_RECORD& record, std::uint32_t dwSize = AUD_ERROR_TEXT_SIZE)
{
    char szText[AUD_ERROR_TEXT_SIZE + 1];
    std::memset(szText, '#', sizeof(szText));
    const std::uint32_t dwLength = AudErrorRecordText(&record, szText, dwSize);
    EXPECT_EQ(dwLength, std::strlen(szText));
    // With dwSize 5 the call may write indexes 0 to 4, so index 5 must still hold the fill; the
    // extra array element keeps this check in bounds at the full size.
    EXPECT_EQ(szText[dwSize], '#') << "written past dwSize";
    char szFromC[AUD_ERROR_TEXT_SIZE + 1];
    EXPECT_EQ(AudcapRecordTextFromC(&record, szFromC, dwSize), dwLength);
    EXPECT_STREQ(szFromC, szText);
    return szText;
}

TEST(ErrorRingEnd, OnlySeverityAndCodeNumberCount)
{
    // Bits 29 to 31 and the code number from bit 8 decide. 0x1C000200 sets only bits 26 to 28
    // beside the number and still ends the queue; 0x20000200 sets bit 29 and does not.
    const struct {
        std::uint32_t dwCode;
        bool bEnd;
    } cases[] = {
        {ERR_NO_MORE_ERRORS, true}, {0x04000200u, true},  {0x00800200u, true},  {0x00100200u, true},
        {0x000002FFu, true},        {0x1C000200u, true},  {0x20000200u, false}, {0x48000200u, false},
        {0x00000300u, false},       {0x80000200u, false}, {0x00000000u, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bEnd, AudIsEndOfErrorQueue(c.dwCode) != 0) << std::hex << c.dwCode;
        EXPECT_EQ(c.bEnd, AudcapEndOfQueueFromC(c.dwCode) != 0) << std::hex << c.dwCode;
    }
}

TEST(ErrorRecordText, CodeNameFunctionAndMessage)
{
    // Bits 26 to 28 hold the source: 2 in 0x48000A00, 1 in 0x44010300, 0 in 0x40000500. An empty
    // message falls back to the code's standard text, and an empty function drops the brackets.
    const struct {
        ERROR_RECORD record;
        const char* pszText;
    } cases[] = {
        {Record(0x48000A00u, "Aud3SetCaptureMethod: not allowed while running", "Aud3SetCaptureMethod"),
         "0x48000A00 ERR_INVALID_STATE [Aud3SetCaptureMethod] Aud3SetCaptureMethod: not allowed while running"},
        {Record(0x48000500u, "", ""), "0x48000500 ERR_DEVICE_OPEN no kernel device could be opened"},
        {Record(0x48000501u, "", "Aud3Setup"),
         "0x48000501 ERR_DEVICE_OPEN [Aud3Setup] no kernel device could be opened"},
        {Record(0x44010300u, "Run refused in state ODD", ""), "0x44010300 Run refused in state ODD"},
        {Record(0x44010600u, "", "AUD_CMD_SET_PROPERTY"), "0x44010600 [AUD_CMD_SET_PROPERTY]"},
        // Only the library's own source gets the library's names.
        {Record(0x40000500u, "", ""), "0x40000500"},
        {Record(0x48000C00u, "gave up", ""), "0x48000C00 ERR_TIMEOUT gave up"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.record), c.pszText);
    }
}

TEST(ErrorRecordText, FieldsWithoutTheirNulAreReadToTheirEndOnly)
{
    ERROR_RECORD record = Record(0x44000701u, std::string(129, 'M'), std::string(65, 'F'));
    const std::string strText = Text(record);
    EXPECT_EQ(strText, "0x44000701 [" + std::string(65, 'F') + "] " + std::string(129, 'M'));
    // The full text is 10 + 2 + 65 + 2 + 129 = 208 characters, and it must fit with its NUL.
    EXPECT_LT(strText.size(), AUD_ERROR_TEXT_SIZE);
}

TEST(ErrorRecordText, ACutTextStaysWithinItsSize)
{
    const ERROR_RECORD record = Record(0x48000A00u, "message", "Function");
    // Five bytes hold four characters and the NUL; one byte holds the NUL alone.
    EXPECT_EQ(Text(record, 5), "0x48");
    EXPECT_EQ(Text(record, 1), "");
    char szText[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(0u, AudErrorRecordText(&record, szText, 0));
    EXPECT_EQ(szText[0], '#');
    EXPECT_EQ(0u, AudErrorRecordText(nullptr, szText, sizeof(szText)));
    EXPECT_EQ(0u, AudErrorRecordText(&record, nullptr, sizeof(szText)));
}

}  // namespace
