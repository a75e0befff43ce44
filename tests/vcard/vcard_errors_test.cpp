// Hostile requests to the virtual card, each refused with its own record, and the error queue
// behind them: order, the end mark, the bound and the record fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/error_code.h"
#include "platform/system_time.h"
#include "vcard_fixture.h"

using namespace vcard_test;

namespace {

// Sends requests the card has to refuse and reads back the error record each one leaves, along
// with the queue those records pass through. The tests work on a card that is open but not set up,
// calling Control directly where sizes or null pointers matter and the fixture's helpers
// otherwise. Reading an error removes it, so a test that pops its records leaves the queue empty
// for the next step. Messages are compared as whole texts, so rewording one in the card means
// changing the expected text here.
class VirtualCardErrorTest : public VirtualCardTest {};

// Copies n bytes out, so the result doesn't depend on the object afterwards. The object must be at
// least n bytes long, as nothing here checks it.
std::vector<std::uint8_t> AsBytes(const void* p, std::size_t n)
{
    const auto* pBytes = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(pBytes, pBytes + n);
}

TEST_F(VirtualCardErrorTest, MalformedRequestsAreRefusedWithTheirReason)
{
    // Each bad request is the good one with a single field changed, so its refusal can come from
    // that field alone.
    AUD3_SYSINFO_REQUEST badTag = SysInfoRequest();
    // The tag's four bytes in the opposite order: the card wants 0x43445541.
    badTag.dwTag = 0x41554443;
    AUD3_SYSINFO_REQUEST badVersion = SysInfoRequest();
    badVersion.dwVersion = 2;
    AUD3_SYSINFO_REQUEST badSize = SysInfoRequest();
    badSize.dwSize = 383;
    const AUD3_SYSINFO_REQUEST good = SysInfoRequest();
    const AUD3_PROPERTY gain = Property(AUD_PROP_GAIN, 0, 0, 1);
    const AUD3_EEPROM_BLOCK eeprom = EepromBlock(0, 0);
    const audcap::VCARD_DIRECT_BLOCK badOp{0, {}, 0};
    const audcap::VCARD_DIRECT_BLOCK echo{audcap::VCARD_DIRECT_ECHO, {}, 0};
    const DRIVER_AUDIO_DATA data{};
    const std::uint32_t adwRegister[2] = {1, 12};

    const struct {
        // A whole control code rather than a command, so that codes no command gives can be
        // listed: the one for AUD_CMD_SET_PROPERTY with its lowest bit set is 0x222045 and must be
        // unknown.
        std::uint32_t dwCode;  // I/O control code
        std::vector<std::uint8_t> In;
        // Kept apart from the size, because a null pointer with a large enough size has to be
        // refused too.
        bool bInNull;
        std::uint32_t dwInSize;  // as claimed
        bool bOutNull;
        std::uint32_t dwOutSize;
        std::uint32_t dwError;
        const char* pszFunction;
        const char* pszMessage;
    } cases[] = {
        {Ioctl(AUD_CMD_SET_PROPERTY), {}, true, 36, true, 0, audcap::VCARD_ERR_BUFFER, "AUD_CMD_SET_PROPERTY",
         "Input buffer NULL, 36 bytes needed"},
        {Ioctl(AUD_CMD_SET_PROPERTY), AsBytes(&gain, 36), false, 35, true, 0, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_SET_PROPERTY", "Input size 35 below 36"},
        {Ioctl(AUD_CMD_GET_PROPERTY), AsBytes(&gain, 36), false, 36, true, 36, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_PROPERTY", "Output buffer NULL, 36 bytes needed"},
        {Ioctl(AUD_CMD_GET_PROPERTY), AsBytes(&gain, 36), false, 36, false, 35, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_PROPERTY", "Output size 35 below 36"},
        {Ioctl(AUD_CMD_GET_ERROR), {}, true, 0, true, 210, audcap::VCARD_ERR_BUFFER, "AUD_CMD_GET_ERROR",
         "Output buffer NULL, 210 bytes needed"},
        {Ioctl(AUD_CMD_GET_ERROR), {}, true, 0, false, 209, audcap::VCARD_ERR_BUFFER, "AUD_CMD_GET_ERROR",
         "Output size 209 below 210"},
        {Ioctl(AUD_CMD_SET_CAPTURE_ENABLE), std::vector<std::uint8_t>(12), false, 11, true, 0,
         audcap::VCARD_ERR_BUFFER, "AUD_CMD_SET_CAPTURE_ENABLE", "Input size 11 below 12"},
        {Ioctl(AUD_CMD_REGISTER_EVENT), AsBytes(adwRegister, 8), false, 7, true, 0, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_REGISTER_EVENT", "Input size 7 below 8"},
        {Ioctl(AUD_CMD_GET_DATA), AsBytes(&data, 56), false, 55, false, 56, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_DATA", "Input size 55 below 56"},
        {Ioctl(AUD_CMD_GET_DATA), AsBytes(&data, 56), false, 56, false, 55, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_DATA", "Output size 55 below 56"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), {}, true, 16, false, 384, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_SYSTEM_INFO", "Input buffer NULL, 16 bytes needed"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), AsBytes(&good, 16), false, 15, false, 384, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_SYSTEM_INFO", "Input size 15 below 16"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), AsBytes(&badTag, 16), false, 16, false, 384, audcap::VCARD_ERR_REQUEST,
         "AUD_CMD_GET_SYSTEM_INFO", "System info tag 0x41554443 is not AUDC (0x43445541)"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), AsBytes(&badVersion, 16), false, 16, false, 384, audcap::VCARD_ERR_REQUEST,
         "AUD_CMD_GET_SYSTEM_INFO", "System info version 2 not supported, only 3"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), AsBytes(&badSize, 16), false, 16, false, 384, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_SYSTEM_INFO", "System info size 383 below 384"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), AsBytes(&good, 16), false, 16, false, 383, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_SYSTEM_INFO", "Output size 383 below 384"},
        {Ioctl(AUD_CMD_GET_SYSTEM_INFO), AsBytes(&good, 16), false, 16, true, 384, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_SYSTEM_INFO", "Output buffer NULL, 384 bytes needed"},
        {Ioctl(AUD_CMD_GET_SYSTEM_STATE), {}, true, 0, false, 3, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_GET_SYSTEM_STATE", "Output size 3 below 4"},
        {Ioctl(AUD_CMD_READ_USER_EEPROM), AsBytes(&eeprom, 18), false, 17, false, 18, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_READ_USER_EEPROM", "Input size 17 below 18"},
        {Ioctl(AUD_CMD_READ_USER_EEPROM), AsBytes(&eeprom, 18), false, 18, false, 17, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_READ_USER_EEPROM", "Output size 17 below 18"},
        {Ioctl(AUD_CMD_WRITE_USER_EEPROM), {}, true, 18, true, 0, audcap::VCARD_ERR_BUFFER,
         "AUD_CMD_WRITE_USER_EEPROM", "Input buffer NULL, 18 bytes needed"},
        {Ioctl(AUD_CMD_DIRECT), AsBytes(&echo, 20), false, 19, true, 0, audcap::VCARD_ERR_BUFFER, "AUD_CMD_DIRECT",
         "Input size 19 below 20"},
        {Ioctl(AUD_CMD_DIRECT), AsBytes(&badOp, 20), false, 20, true, 0, audcap::VCARD_ERR_REQUEST, "AUD_CMD_DIRECT",
         "Direct op 0 not supported"},
        {Ioctl(AUD_CMD_DIRECT), AsBytes(&echo, 20), false, 20, false, 19, audcap::VCARD_ERR_BUFFER, "AUD_CMD_DIRECT",
         "Output size 19 below 20"},
        {Ioctl(AUD_CMD_RELEASE_DATA), {}, true, 0, true, 0, audcap::VCARD_ERR_REQUEST, "Control",
         "Request 0x222024 not supported"},
        {Ioctl(AUD_CMD_SET_PROPERTY) | 1, AsBytes(&gain, 36), false, 36, true, 0, audcap::VCARD_ERR_REQUEST,
         "Control", "Request 0x222045 not supported"},
        {0x222000, {}, true, 0, true, 0, audcap::VCARD_ERR_REQUEST, "Control", "Request 0x222000 not supported"},
        {0, {}, true, 0, true, 0, audcap::VCARD_ERR_REQUEST, "Control", "Request 0x0 not supported"},
        {0xFFFFFFFF, {}, true, 0, true, 0, audcap::VCARD_ERR_REQUEST, "Control", "Request 0xffffffff not supported"},
    };
    // OnlyError empties the queue in each case, so the next one again starts with no record
    // waiting.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pszFunction << ": " << c.pszMessage);
        // The input sits in a buffer of exactly the claimed size, so that a read past it is
        // caught; the output is watched for bytes written by a refused request.
        std::vector<std::uint8_t> in(c.In.begin(), c.In.begin() + std::min<std::size_t>(c.In.size(), c.dwInSize));
        // Allocated even when a null pointer is passed, where the size is just a claim. Comparing
        // against the fill value afterwards shows up a stray write.
        std::vector<std::uint8_t> out(c.dwOutSize, 0xCC);
        // The times before and after the call enclose the record's time, which shows that it was
        // stamped during the refusal and not when read back.
        const std::uint64_t ftBefore = PlatGetSystemTimeAsFileTime();
        std::uint32_t dwReturned = 0xFFFF;
        EXPECT_FALSE(m_pCard->Control(c.dwCode, c.bInNull ? nullptr : in.data(), c.dwInSize,
                                      c.bOutNull ? nullptr : out.data(), c.dwOutSize, &dwReturned));
        const std::uint64_t ftAfter = PlatGetSystemTimeAsFileTime();
        EXPECT_EQ(0u, dwReturned);
        EXPECT_EQ(std::vector<std::uint8_t>(c.dwOutSize, 0xCC), out);
        const ERROR_RECORD record = m_Calls.OnlyError();
        EXPECT_EQ(c.dwError, record.dwCode);
        EXPECT_STREQ(c.pszFunction, record.szFunction);
        EXPECT_STREQ(c.pszMessage, record.szMessage);
        EXPECT_EQ(0u, record.dwReserved);
        const std::uint64_t ftTime = record.ftTime;  // a packed field: no reference to it
        EXPECT_GE(ftTime, ftBefore);
        EXPECT_LE(ftTime, ftAfter);
    }
}

// Calls Control directly because CCardCalls passes a size pointer of its own in each request. Both
// ways out are covered: an answered request and a refused one.
TEST_F(VirtualCardErrorTest, ANullReturnedSizeIsAllowed)
{
    std::uint32_t dwState = 9;
    EXPECT_TRUE(m_pCard->Control(Ioctl(AUD_CMD_GET_SYSTEM_STATE), nullptr, 0, &dwState, 4, nullptr));
    EXPECT_EQ(0u, dwState);
    EXPECT_FALSE(m_pCard->Control(Ioctl(AUD_CMD_SET_PROPERTY), nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(audcap::VCARD_ERR_BUFFER, m_Calls.OnlyError().dwCode);
}

TEST_F(VirtualCardErrorTest, CodesAreKernelFailures)
{
    for (std::uint32_t dwCode : {audcap::VCARD_ERR_BUFFER, audcap::VCARD_ERR_REQUEST, audcap::VCARD_ERR_STATE,
                                 audcap::VCARD_ERR_BOARD, audcap::VCARD_ERR_CHANNEL, audcap::VCARD_ERR_VALUE,
                                 audcap::VCARD_ERR_ADDRESS, audcap::VCARD_ERR_RESOURCE}) {
        EXPECT_EQ(ERR_SEVERITY_FAIL, SeverityOf(dwCode)) << std::hex << dwCode;
        EXPECT_EQ(ERR_SOURCE_KERNEL, SourceOf(dwCode)) << std::hex << dwCode;
        EXPECT_EQ(0u, SubCodeOf(dwCode)) << std::hex << dwCode;
        // A refusal that looked like the end mark would make a reader such as PopErrors stop early
        // and leave later records in the queue.
        EXPECT_FALSE(IsEndOfErrorQueue(dwCode)) << std::hex << dwCode;
    }
}

TEST_F(VirtualCardErrorTest, EmptyQueueAnswersTheEndMark)
{
    ERROR_RECORD record;
    // Filled first, so that the comparison of all 210 bytes also fails for a byte the card left
    // unwritten.
    std::memset(&record, 0xCC, sizeof(record));
    std::uint32_t dwReturned = 0;
    // An empty queue has to be a successful answer: a refusal would itself leave a record to be
    // read.
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), &dwReturned));
    EXPECT_EQ(210u, dwReturned);
    // The end mark has a zero time and blank texts; its code 0x200 is stored as the bytes 00 02 00
    // 00, so byte 1 alone is set.
    std::vector<std::uint8_t> expected(210, 0);
    expected[1] = 0x02;  // 0x00000200, little-endian
    EXPECT_EQ(expected, AsBytes(&record, sizeof(record)));
}

TEST_F(VirtualCardErrorTest, RecordsComeOutOldestFirstThenTheEndMark)
{
    // Three different refusals, so that their order shows: a gain over 255, then a run and an
    // enable sent to a card that was not set up.
    EXPECT_FALSE(m_Calls.SetProperty(AUD_PROP_GAIN, 0, 0, 300));
    EXPECT_FALSE(m_Calls.Lifecycle(AUD_CMD_RUN));
    EXPECT_FALSE(m_Calls.Enable(0, 0, 1));
    const std::vector<ERROR_RECORD> records = m_Calls.PopErrors();
    ASSERT_EQ(3u, records.size());
    EXPECT_STREQ("Gain 300 out of range 0-255", records[0].szMessage);
    EXPECT_STREQ("AUD_CMD_RUN", records[1].szFunction);
    EXPECT_STREQ("AUD_CMD_SET_CAPTURE_ENABLE", records[2].szFunction);
    const std::uint64_t aftTimes[3] = {records[0].ftTime, records[1].ftTime, records[2].ftTime};
    // Equal times pass, since two refusals can fall within one step of the clock.
    EXPECT_LE(aftTimes[0], aftTimes[1]);
    EXPECT_LE(aftTimes[1], aftTimes[2]);
    EXPECT_TRUE(m_Calls.PopErrors().empty());
}

TEST_F(VirtualCardErrorTest, FullQueueDropsTheOldest)
{
    // Has to exceed VCARD_ERROR_QUEUE_SIZE, or nothing is dropped and the test proves nothing.
    constexpr std::uint32_t REFUSALS = 100;
    for (std::uint32_t i = 0; i < REFUSALS; ++i) {
        // Each refusal carries its own number, 1000 to 1099, so a record can be told from its
        // neighbours.
        EXPECT_FALSE(m_Calls.SetProperty(AUD_PROP_GAIN, 0, 0, 1000 + i));
    }
    const std::vector<ERROR_RECORD> records = m_Calls.PopErrors();
    ASSERT_EQ(audcap::VCARD_ERROR_QUEUE_SIZE, records.size());
    // The records kept are the newest: gain 1000 is the first to be dropped, and at the last index
    // the sum gives 1000 + 100 - 1 = 1099 whatever the queue size.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string expected =
            "Gain " + std::to_string(1000 + REFUSALS - audcap::VCARD_ERROR_QUEUE_SIZE + i) + " out of range 0-255";
        EXPECT_EQ(expected, records[i].szMessage) << i;
    }
}

TEST_F(VirtualCardErrorTest, TextsEndWithinTheirFieldsWithNothingStaleBehind)
{
    // Fill every slot with a long message, empty the queue, then reuse a slot for a short one.
    for (std::uint32_t i = 0; i < audcap::VCARD_ERROR_QUEUE_SIZE; ++i) {
        // The largest 32-bit value has ten digits, which helps make this message longer than the
        // one that later reuses a slot.
        EXPECT_FALSE(m_Calls.SetProperty(AUD_PROP_SAMPLE_FREQ, 0, 0, 4294967295u));
    }
    // Reading the records frees their slots but says nothing about old bytes in them, which is
    // what the next refusal tests.
    m_Calls.PopErrors();
    // Channel 16 is one past the last, while gain 1 is in range, so the channel is the reason
    // reported.
    EXPECT_FALSE(m_Calls.SetProperty(AUD_PROP_GAIN, 0, 16, 1));
    const ERROR_RECORD record = m_Calls.OnlyError();
    EXPECT_STREQ("Channel 16 out of range 0-15", record.szMessage);
    // Begins at the terminator itself, index 28 for this text, and runs to the end of the field,
    // so leftovers of the longer message are found.
    for (std::size_t i = std::strlen(record.szMessage); i < sizeof(record.szMessage); ++i) {
        ASSERT_EQ('\0', record.szMessage[i]) << i;
    }
    for (std::size_t i = std::strlen(record.szFunction); i < sizeof(record.szFunction); ++i) {
        ASSERT_EQ('\0', record.szFunction[i]) << i;
    }
}

}  // namespace
