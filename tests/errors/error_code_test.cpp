// Field names and marks of error codes, the end-of-queue test and the bounded field copy.
#include "errors/error_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Checks the error code helpers against fixed values. Each table row is a test of its own and
// gives the names and marks expected for one code; further tests cover the numeric fields and the
// end-of-queue check. The CopyField tests share a buffer filled with '#', so that bytes left alone
// can be told from bytes written.
struct NAME_CASE {
    std::uint32_t dwCode;
    const char* pszSeverity;
    char chSeverity;
    const char* pszSource;
    char chSource;
    const char* pszCategory;
};

// Severity is bits 31-29, source bits 28-26 and category bits 25-23. 0x48000200 starts with 010
// 010 000, so severity 2 gives FAIL and source 2 gives DLL. For severity and source the table also
// tries 4 and 7, which have no name.
constexpr NAME_CASE NAME_CASES[] = {
    {0x00000000u, "SUCCESS", 'S', "NONE", 'N', "NONE"},
    {0x48000200u, "FAIL", 'F', "DLL", 'D', "NONE"},
    {0x24000000u, "WARNING", 'W', "KERNEL", 'K', "NONE"},
    {0x6C000000u, "IMPLEMENTATION_ERROR", 'E', "APP", 'A', "NONE"},
    {0x80000000u, "Unspecified", 'X', "NONE", 'N', "NONE"},
    {0xE0000000u, "Unspecified", 'X', "NONE", 'N', "NONE"},
    {0x10000000u, "SUCCESS", 'S', "Unspecified", 'X', "NONE"},
    {0x1C000000u, "SUCCESS", 'S', "Unspecified", 'X', "NONE"},
    {0x00800000u, "SUCCESS", 'S', "NONE", 'N', "Unspecified"},
    {0x03800000u, "SUCCESS", 'S', "NONE", 'N', "Unspecified"},
    // The unassigned bits 20-22 belong to no field.
    {0x00700000u, "SUCCESS", 'S', "NONE", 'N', "NONE"},
};

class ErrorCodeNames : public ::testing::TestWithParam<NAME_CASE> {};

TEST_P(ErrorCodeNames, GiveTheTextsAndMarksOfEachField)
{
    const NAME_CASE& c = GetParam();
    EXPECT_STREQ(c.pszSeverity, SeverityName(c.dwCode));
    EXPECT_EQ(c.chSeverity, SeverityMark(c.dwCode));
    EXPECT_STREQ(c.pszSource, SourceName(c.dwCode));
    EXPECT_EQ(c.chSource, SourceMark(c.dwCode));
    EXPECT_STREQ(c.pszCategory, CategoryName(c.dwCode));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorCodeNames, ::testing::ValuesIn(NAME_CASES));

TEST(ErrorCodeFields, CodeNumberAndSubCodeAreTheirOwnBitsOnly)
{
    // The code number is bits 19-8 and the sub-code bits 7-0, so 0x480002FF splits into 0x002 and
    // 0xFF.
    EXPECT_EQ(0x002u, CodeOf(0x480002FFu));
    EXPECT_EQ(0xFFFu, CodeOf(0xFFFFFFFFu));
    EXPECT_EQ(0xFFu, SubCodeOf(0xFFFFFFFFu));
    EXPECT_EQ(0x00u, SubCodeOf(0x48000200u));
}

TEST(ErrorCodeFields, EndOfDriverQueueLooksOnlyAtSeverityAndCodeNumber)
{
    struct CASE {
        std::uint32_t dwCode;
        bool bEnd;
    };
    // The end is severity 0 with code number 0x002, whatever the other bits hold. 0x20000200 fails
    // on its severity, 0x00000300 on its number.
    constexpr CASE CASES[] = {
        {0x00000200u, true},  {0x04000200u, true},  {0x00800200u, true},  {0x00100200u, true},
        {0x000002FFu, true},  {0x20000200u, false}, {0x48000200u, false}, {0x00000300u, false},
    };
    for (const CASE& c : CASES) {
        EXPECT_EQ(c.bEnd, IsEndOfErrorQueue(c.dwCode)) << std::hex << c.dwCode;
    }
}

class CopyFieldTest : public ::testing::Test {
protected:
    static constexpr std::size_t FIELD = 8;
    // The field plus a guard byte behind it that CopyField must never touch.
    std::array<char, FIELD + 1> m_Buffer;
    void SetUp() override { m_Buffer.fill('#'); }
};

TEST_F(CopyFieldTest, ShortTextIsPaddedWithNulsToExactlyN)
{
    CopyField(m_Buffer.data(), "abc", FIELD);
    // Compared with memcmp because a string comparison would stop at the first NUL and miss the
    // padding and the guard.
    EXPECT_EQ(0, std::memcmp(m_Buffer.data(), "abc\0\0\0\0\0#", FIELD + 1));
}

TEST_F(CopyFieldTest, TextOfNOrMoreCharactersKeepsItsFirstNAndNoNul)
{
    CopyField(m_Buffer.data(), "abcdefgh", FIELD);
    // A full field has no terminating NUL, so its readers must limit themselves to N characters.
    EXPECT_EQ(0, std::memcmp(m_Buffer.data(), "abcdefgh#", FIELD + 1));
    m_Buffer.fill('#');
    CopyField(m_Buffer.data(), "abcdefghijklmnop", FIELD);
    EXPECT_EQ(0, std::memcmp(m_Buffer.data(), "abcdefgh#", FIELD + 1));
}

TEST_F(CopyFieldTest, SourceWithoutNulIsReadOnlyUpToN)
{
    // Exactly FIELD readable bytes: asan catches a read past them.
    const char source[FIELD] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    CopyField(m_Buffer.data(), source, FIELD);
    EXPECT_EQ(0, std::memcmp(m_Buffer.data(), "12345678#", FIELD + 1));
}

TEST_F(CopyFieldTest, NullSourceOrDestinationWritesNothing)
{
    CopyField(m_Buffer.data(), nullptr, FIELD);
    // With a null source there is no padding either: the field keeps its old content instead of
    // becoming empty.
    EXPECT_EQ(std::string(FIELD + 1, '#'), std::string(m_Buffer.data(), FIELD + 1));
    CopyField(nullptr, "abc", FIELD);  // must not crash
}

}  // namespace
