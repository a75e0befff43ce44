// The error manager: how records are built, stored, handed out and shown to a sink.
#include "errors/error_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_time.h"

namespace {

// Checks CErrorManager through its own calls: what goes in by BuildRecord, Report or PushRecord is
// compared with what PopRecord or an attached sink gives back. A table of cases first tests
// BuildRecord alone, on a record filled with junk beforehand. The fixture tests then use a fresh
// manager per test, so neither queued records nor the current function name carry over. Their
// helpers number the reports, so a lost, doubled or misplaced record shows.
std::string Field(const char* pField, std::size_t nSize) { return std::string(pField, nSize); }

// A text padded with NULs to the field's full width, as it must lie in a built record.
std::string Padded(const std::string& text, std::size_t nSize)
{
    // std::string compares by length and not up to the first NUL, so junk left behind a text in a
    // record makes the comparison fail.
    std::string padded = text.substr(0, nSize);
    padded.resize(nSize, '\0');
    return padded;
}

class CRecordingSink : public CErrorSink {
public:
    int Output(const char* pszLine) override
    {
        m_Lines.emplace_back(pszLine);
        return 0;  // the manager ignores the result
    }
    std::vector<std::string> m_Lines;
};

struct BUILD_CASE {
    const char* pszName;
    std::uint32_t dwSourceId;
    std::uint32_t dwCode;
    std::uint32_t dwSubCode;
    std::string message;  // "\x01" stands for no message
    std::string function;  // "\x01" stands for no function name
    std::string current;  // "\x01" stands for no current name
    // The given code with the low 3 bits of the source id ORed in at bit 26 and the low 8 bits of
    // the sub-code at bit 0. In the first row 2 << 26 is 0x08000000 and 0x1FF is cut to 0xFF, so
    // 0x40000200 becomes 0x480002FF.
    std::uint32_t dwStored;
    std::string storedMessage;
    std::string storedFunction;
};

// A marker apart from the empty string, so that a row can ask for a null pointer. It must stay
// above BUILD_CASES, which copies it while both are initialised in order of definition.
const std::string NONE = "\x01";

// The start of a long text is kept: 72 'y' and 128 'z' leave 72 'y' and 56 'z', 128 in all. Source
// id 9 is binary 1001, whose low 3 bits are 1, hence 0x04000000 in its stored code.
const BUILD_CASE BUILD_CASES[] = {
    {"SubCodeCutTo8Bits", 2, 0x40000200u, 0x1FFu, "m", "f", NONE, 0x480002FFu, "m", "f"},
    {"LibrarySourceAdded", 2, 0x40000600u, 0, "m", "f", NONE, 0x48000600u, "m", "f"},
    {"GivenBitsStaySet", 2, 0x44000200u, 0x0Fu, "m", "f", NONE, 0x4C00020Fu, "m", "f"},
    {"OnlyLow3BitsOfSourceId", 9, 0x40000200u, 0, "m", "f", NONE, 0x44000200u, "m", "f"},
    {"Message128Whole", 2, 0x40000200u, 0, std::string(128, 'x'), "f", NONE, 0x48000200u, std::string(128, 'x'), "f"},
    {"Message200Cut", 2, 0x40000200u, 0, std::string(72, 'y') + std::string(128, 'z'), "f", NONE, 0x48000200u,
     std::string(72, 'y') + std::string(56, 'z'), "f"},
    {"NoMessage", 2, 0x40000300u, 0, NONE, "f", NONE, 0x48000300u, "", "f"},
    {"NoFunctionTakesCurrent", 2, 0x40000200u, 0, "m", NONE, "Aud3Setup", 0x48000200u, "m", "Aud3Setup"},
    {"NoFunctionNoCurrent", 2, 0x40000200u, 0, "m", NONE, NONE, 0x48000200u, "m", ""},
    {"GivenFunctionWins", 2, 0x40000200u, 0, "m", "Aud5GetBoardInfo", "Aud3Setup", 0x48000200u, "m",
     "Aud5GetBoardInfo"},
    {"Function64Whole", 2, 0x40000200u, 0, "m", std::string(64, 'F'), NONE, 0x48000200u, "m", std::string(64, 'F')},
    {"Function70Cut", 2, 0x40000200u, 0, "m", std::string(70, 'G'), NONE, 0x48000200u, "m", std::string(64, 'G')},
    {"CurrentFunction70Cut", 2, 0x40000200u, 0, "m", NONE, std::string(70, 'H'), 0x48000200u, "m",
     std::string(64, 'H')},
};

class BuildRecordTest : public ::testing::TestWithParam<BUILD_CASE> {};

TEST_P(BuildRecordTest, FillsEveryByteOfTheRecord)
{
    const BUILD_CASE& c = GetParam();
    CErrorManager manager(c.dwSourceId);
    manager.SetCurrentFunction(c.current == NONE ? nullptr : c.current.c_str());

    ERROR_RECORD record;
    std::memset(&record, 0xA5, sizeof(record));  // every byte must be written
    // The exact time cannot be known in advance, so it is held between two clock readings taken
    // around the call.
    const std::uint64_t ftBefore = PlatGetSystemTimeAsFileTime();
    manager.BuildRecord(&record, c.dwCode, c.dwSubCode, c.message == NONE ? nullptr : c.message.c_str(),
                        c.function == NONE ? nullptr : c.function.c_str());
    const std::uint64_t ftAfter = PlatGetSystemTimeAsFileTime();

    EXPECT_EQ(c.dwStored, record.dwCode);
    const std::uint64_t ftTime = record.ftTime;
    EXPECT_LE(ftBefore, ftTime);
    EXPECT_GE(ftAfter, ftTime);
    EXPECT_EQ(0u, record.dwReserved);
    EXPECT_EQ(Padded(c.storedMessage, sizeof(record.szMessage)), Field(record.szMessage, sizeof(record.szMessage)));
    EXPECT_EQ(Padded(c.storedFunction, sizeof(record.szFunction)), Field(record.szFunction, sizeof(record.szFunction)));
}

// gtest appends the returned name to the test's name, so each pszName must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, BuildRecordTest, ::testing::ValuesIn(BUILD_CASES),
                         [](const ::testing::TestParamInfo<BUILD_CASE>& param) { return param.param.pszName; });

class ErrorManagerTest : public ::testing::Test {
protected:
    int ReportNumbered(std::uint32_t dwNumber)
    {
        const std::string message = "report " + std::to_string(dwNumber);
        // Only the low byte goes into the code, so a large number cannot disturb the bits above
        // it: 999 is 0x3E7 and adds 0xE7. The text carries the whole number.
        return m_pManager->Report(ERR_INVALID_PARAMETER | (dwNumber & 0xFF), 0, message.c_str(), "Aud3Test");
    }
    // Takes the oldest record, so calls must follow the order of the reports. A failed ASSERT_EQ
    // leaves this helper but not the test that called it.
    void ExpectPopNumbered(std::uint32_t dwNumber)
    {
        ERROR_RECORD record;
        ASSERT_EQ(1, m_pManager->PopRecord(&record)) << dwNumber;
        EXPECT_EQ(0x48000600u | (dwNumber & 0xFF), record.dwCode);
        EXPECT_STREQ(("report " + std::to_string(dwNumber)).c_str(), record.szMessage);
        EXPECT_STREQ("Aud3Test", record.szFunction);
    }
    // Filling the buffer with 0xA5 first proves that the manager itself zeroes it when there is
    // nothing to fetch; CErrorRing::Get leaves it untouched in that case.
    void ExpectEmpty()
    {
        ERROR_RECORD record;
        std::memset(&record, 0xA5, sizeof(record));
        EXPECT_EQ(0, m_pManager->PopRecord(&record));
        const ERROR_RECORD zero{};
        EXPECT_EQ(0, std::memcmp(&zero, &record, sizeof(record))) << "the buffer is zeroed";
    }

    std::unique_ptr<CErrorManager> m_pManager = std::make_unique<CErrorManager>(ERR_SOURCE_DLL);
};

TEST_F(ErrorManagerTest, StartsEmptyWithNoCurrentFunction)
{
    EXPECT_STREQ("", m_pManager->GetCurrentFunction());
    ExpectEmpty();
}

TEST_F(ErrorManagerTest, FullRingRefusesThe129thReportAndKeepsTheFirst128)
{
    for (std::uint32_t i = 0; i < ERR_RING_SIZE; ++i) {
        ASSERT_EQ(1, ReportNumbered(i));
    }
    EXPECT_EQ(0, ReportNumbered(ERR_RING_SIZE));
    const ERROR_RECORD driver{};
    // Library reports and driver records share one ring, so a driver record is refused as well.
    EXPECT_EQ(0, m_pManager->PushRecord(&driver));
    for (std::uint32_t i = 0; i < ERR_RING_SIZE; ++i) {
        ExpectPopNumbered(i);
    }
    ExpectEmpty();
}

TEST_F(ErrorManagerTest, WrapsAroundAfterHundredReportsAndPops)
{
    // Moves both ring positions to 100 without leaving a record, so the next 128 reports fill
    // slots 100 to 127 and then 0 to 99.
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(1, ReportNumbered(i));
        ExpectPopNumbered(i);
    }
    for (std::uint32_t i = 100; i < 100 + ERR_RING_SIZE; ++i) {
        ASSERT_EQ(1, ReportNumbered(i));
    }
    EXPECT_EQ(0, ReportNumbered(999));
    for (std::uint32_t i = 100; i < 100 + ERR_RING_SIZE; ++i) {
        ExpectPopNumbered(i);
    }
    ExpectEmpty();
}

TEST_F(ErrorManagerTest, ClearDropsEveryQueuedRecord)
{
    ReportNumbered(1);
    ReportNumbered(2);
    m_pManager->Clear();
    ExpectEmpty();
    ReportNumbered(3);
    ExpectPopNumbered(3);
}

// The drain asks before each driver record: room in the ring, and fewer than the bound pushed
// since the last clear, even when they have all been fetched again meanwhile.
TEST_F(ErrorManagerTest, DriverRecordsAreBoundedBetweenTwoClears)
{
    const ERROR_RECORD driver{};
    for (std::uint32_t i = 0; i < AUD_DRIVER_ERRORS_PER_CALL; ++i) {
        ASSERT_EQ(1, m_pManager->CanTakeDriverRecord()) << i;
        ASSERT_EQ(1, m_pManager->PushRecord(&driver));
        // Taking the record out at once keeps the ring empty, so the refusal after the loop can
        // only come from the count and not from a lack of room.
        ERROR_RECORD popped;
        ASSERT_EQ(1, m_pManager->PopRecord(&popped));
    }
    EXPECT_EQ(0, m_pManager->CanTakeDriverRecord());
    m_pManager->Clear();
    EXPECT_EQ(1, m_pManager->CanTakeDriverRecord()) << "an empty ring's clear still resets the count";

    // Library reports never count, but they do fill the ring.
    for (std::uint32_t i = 0; i < ERR_RING_SIZE; ++i) {
        ReportNumbered(i);
    }
    EXPECT_EQ(0, m_pManager->CanTakeDriverRecord());
}

TEST_F(ErrorManagerTest, PushRecordStoresADriverRecordByteForByte)
{
    ERROR_RECORD driver;
    std::memset(&driver, 0, sizeof(driver));
    driver.dwCode = 0x24000712u;  // WARNING from the KERNEL: no source is added
    driver.ftTime = 0x01D9000000000001ull;
    driver.dwReserved = 0xDEADBEEFu;
    std::memset(driver.szMessage, 'M', sizeof(driver.szMessage));  // no NUL: carried as is
    std::memset(driver.szFunction, 'F', sizeof(driver.szFunction));
    // Set to show that PushRecord does not fill in the current name, as Report does for a null
    // function.
    m_pManager->SetCurrentFunction("Aud3Setup");
    ASSERT_EQ(1, m_pManager->PushRecord(&driver));
    ERROR_RECORD popped;
    ASSERT_EQ(1, m_pManager->PopRecord(&popped));
    EXPECT_EQ(0, std::memcmp(&driver, &popped, sizeof(driver)));
}

TEST_F(ErrorManagerTest, ReportWithoutFunctionCarriesTheCurrentName)
{
    m_pManager->SetCurrentFunction("Aud3SetGain");
    ASSERT_EQ(1, m_pManager->Report(ERR_INVALID_BUFFER, 0, "Check_InSize invalied", nullptr));
    // Clearing the name before anything is fetched shows that a record takes the name when it is
    // reported, not when it is popped.
    m_pManager->SetCurrentFunction(nullptr);
    ASSERT_EQ(1, m_pManager->Report(ERR_INVALID_BUFFER, 0, "In_Buffer NULL", nullptr));
    ERROR_RECORD record;
    ASSERT_EQ(1, m_pManager->PopRecord(&record));
    EXPECT_STREQ("Aud3SetGain", record.szFunction);
    ASSERT_EQ(1, m_pManager->PopRecord(&record));
    EXPECT_EQ(Padded("", sizeof(record.szFunction)), Field(record.szFunction, sizeof(record.szFunction)));
}

TEST_F(ErrorManagerTest, CurrentFunctionIsCopiedAndCut)
{
    const std::string name(80, 'n');
    m_pManager->SetCurrentFunction(name.c_str());
    EXPECT_EQ(std::string(64, 'n'), m_pManager->GetCurrentFunction());
    m_pManager->SetCurrentFunction("Aud3Setup");
    EXPECT_STREQ("Aud3Setup", m_pManager->GetCurrentFunction()) << "a shorter name leaves no tail";
}

TEST_F(ErrorManagerTest, SinkSeesEveryOfferedRecordEvenOneTheFullRingRefuses)
{
    CRecordingSink sink;
    m_pManager->AttachSink(&sink);
    // The <= makes 129 reports, one more than the ring holds. With the refused driver record
    // below, the sink must have 130 lines.
    for (std::uint32_t i = 0; i <= ERR_RING_SIZE; ++i) {
        ReportNumbered(i);
    }
    ERROR_RECORD driver{};
    driver.dwCode = 0x04000500u;
    std::strcpy(driver.szMessage, "from the driver");
    EXPECT_EQ(0, m_pManager->PushRecord(&driver));
    // The sink is a local and dies before the manager, so it is detached before the test ends.
    m_pManager->AttachSink(nullptr);

    ASSERT_EQ(ERR_RING_SIZE + 2, sink.m_Lines.size());
    // rfind with position 0 matches only at the start, which makes it a prefix test; the time at
    // the end of the line varies and is left out.
    EXPECT_EQ(0u, sink.m_Lines[0].rfind("ERR: F D Aud3Test report 0 ", 0)) << sink.m_Lines[0];
    EXPECT_EQ(0u, sink.m_Lines[ERR_RING_SIZE].rfind("ERR: F D Aud3Test report 128 ", 0)) << sink.m_Lines[ERR_RING_SIZE];
    EXPECT_EQ(0u, sink.m_Lines[ERR_RING_SIZE + 1].rfind("ERR: S K  from the driver ", 0));
    for (const std::string& line : sink.m_Lines) {
        EXPECT_EQ('\n', line.back());
    }
}

TEST_F(ErrorManagerTest, NullBuffersAreRefused)
{
    EXPECT_EQ(0, m_pManager->PushRecord(nullptr));
    ReportNumbered(7);
    EXPECT_EQ(0, m_pManager->PopRecord(nullptr));
    ExpectPopNumbered(7);  // the refused pop took nothing
    m_pManager->BuildRecord(nullptr, 0, 0, "m", "f");  // must not crash
}

}  // namespace
