// The virtual card's answers: properties and their ranges, capture enable, event
// registration, system information and state, the user EEPROM and the direct request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/events.h"
#include "vcard_fixture.h"

using namespace vcard_test;

namespace {

// Sends single requests to a virtual card and checks the reply bytes, the lasting effect and, for
// a refusal, the error record's code, text and request name. The first group uses the default card
// with one board; the second uses a card of three boards with small EEPROMs, so that boards can be
// told apart. Error records stay queued on the card until taken, so a test fetches each refusal's
// record before sending something else that may be refused. Capture enable and event registration
// need a set-up card first; properties, system information and the EEPROM do not.
class VirtualCardRequestTest : public VirtualCardTest {};

TEST_F(VirtualCardRequestTest, PropertiesStartAtTheirDefaults)
{
    // The first and last channel stand for the whole range of 0 to 15.
    for (std::uint32_t dwChannel : {0u, 15u}) {
        EXPECT_EQ(128u, m_Calls.GetProperty(AUD_PROP_GAIN, 0, dwChannel));
        EXPECT_EQ(8u, m_Calls.GetProperty(AUD_PROP_BITS_PER_SAMPLE, 0, dwChannel));
        EXPECT_EQ(8000u, m_Calls.GetProperty(AUD_PROP_SAMPLE_FREQ, 0, dwChannel));
    }
    EXPECT_EQ(500u, m_Calls.GetProperty(AUD_PROP_INTERVAL, 0, 0));
}

TEST_F(VirtualCardRequestTest, PropertiesAreCheckedAgainstTheirRanges)
{
    // All cases run on one card, so an accepted value stays in force for those after it: gain 256
    // is refused while 255 is set, and 255 must still read back. Limits are tried on both sides,
    // such as 9 and 10 ms or 1000 and 1001 ms. A request names exactly one property, so gain and
    // interval together, 0x3, are refused like an unknown bit. The interval ignores the channel
    // but still checks the board.
    const struct {
        std::uint32_t dwMask;
        std::uint32_t dwBoard;
        std::uint32_t dwChannel;
        std::uint32_t dwValue;
        // Also decides which branch below runs, so an accepted case needs no message.
        std::uint32_t dwCode;  // 0: accepted
        const char* pszMessage;
    } cases[] = {
        {AUD_PROP_GAIN, 0, 3, 0, 0, nullptr},
        {AUD_PROP_GAIN, 0, 3, 255, 0, nullptr},
        {AUD_PROP_GAIN, 0, 3, 256, audcap::VCARD_ERR_VALUE, "Gain 256 out of range 0-255"},
        {AUD_PROP_BITS_PER_SAMPLE, 0, 3, 16, 0, nullptr},
        {AUD_PROP_BITS_PER_SAMPLE, 0, 3, 8, 0, nullptr},
        {AUD_PROP_BITS_PER_SAMPLE, 0, 3, 12, audcap::VCARD_ERR_VALUE, "Bits per sample 12 not supported, only 8 or 16"},
        {AUD_PROP_BITS_PER_SAMPLE, 0, 3, 24, audcap::VCARD_ERR_VALUE, "Bits per sample 24 not supported, only 8 or 16"},
        {AUD_PROP_SAMPLE_FREQ, 0, 3, 44100, 0, nullptr},
        {AUD_PROP_SAMPLE_FREQ, 0, 3, 48000, 0, nullptr},
        {AUD_PROP_SAMPLE_FREQ, 0, 3, 12345, audcap::VCARD_ERR_VALUE,
         "Sample frequency 12345 not supported (8000 11025 16000 22050 32000 44100 48000)"},
        {AUD_PROP_SAMPLE_FREQ, 0, 3, 96000, audcap::VCARD_ERR_VALUE,
         "Sample frequency 96000 not supported (8000 11025 16000 22050 32000 44100 48000)"},
        {AUD_PROP_INTERVAL, 0, 0, 10, 0, nullptr},
        {AUD_PROP_INTERVAL, 0, 0, 1000, 0, nullptr},
        {AUD_PROP_INTERVAL, 0, 77, 250, 0, nullptr},  // one interval for the card: no channel read
        {AUD_PROP_INTERVAL, 0, 0, 9, audcap::VCARD_ERR_VALUE, "Interval 9 ms out of range 10-1000"},
        {AUD_PROP_INTERVAL, 0, 0, 1001, audcap::VCARD_ERR_VALUE, "Interval 1001 ms out of range 10-1000"},
        {AUD_PROP_INTERVAL, 1, 0, 100, audcap::VCARD_ERR_BOARD, "Board 1 out of range 0-0"},
        {AUD_PROP_GAIN, 1, 0, 100, audcap::VCARD_ERR_BOARD, "Board 1 out of range 0-0"},
        {AUD_PROP_GAIN, 0xFFFFFFFF, 0, 100, audcap::VCARD_ERR_BOARD, "Board 4294967295 out of range 0-0"},
        {AUD_PROP_SAMPLE_FREQ, 0, 16, 8000, audcap::VCARD_ERR_CHANNEL, "Channel 16 out of range 0-15"},
        {0, 0, 0, 1, audcap::VCARD_ERR_REQUEST, "Property mask 0x0 is not one of 0x1, 0x2, 0x4, 0x8"},
        {AUD_PROP_GAIN | AUD_PROP_INTERVAL, 0, 0, 1, audcap::VCARD_ERR_REQUEST,
         "Property mask 0x3 is not one of 0x1, 0x2, 0x4, 0x8"},
        {16, 0, 0, 1, audcap::VCARD_ERR_REQUEST, "Property mask 0x10 is not one of 0x1, 0x2, 0x4, 0x8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.dwMask << " board " << c.dwBoard << " channel "
                                        << c.dwChannel << " value " << c.dwValue);
        // For a bad board, channel or mask this read is refused as well and yields the helper's
        // refusal value. The comparison after the set then compares that value with itself and
        // says something only for cases with a bad value.
        const std::uint32_t dwBefore = m_Calls.GetProperty(c.dwMask, c.dwBoard, c.dwChannel);
        m_Calls.PopErrors();  // a refused set is refused on get too
        const bool bAccepted = m_Calls.SetProperty(c.dwMask, c.dwBoard, c.dwChannel, c.dwValue);
        EXPECT_EQ(c.dwCode == 0, bAccepted);
        if (c.dwCode == 0) {
            EXPECT_TRUE(m_Calls.PopErrors().empty());
            EXPECT_EQ(c.dwValue, m_Calls.GetProperty(c.dwMask, c.dwBoard, c.dwChannel));
        } else {
            // Taken before the read-back below, which may queue a second record.
            const ERROR_RECORD record = m_Calls.OnlyError();
            EXPECT_EQ(c.dwCode, record.dwCode);
            EXPECT_STREQ(c.pszMessage, record.szMessage);
            EXPECT_STREQ("AUD_CMD_SET_PROPERTY", record.szFunction);
            EXPECT_EQ(dwBefore, m_Calls.GetProperty(c.dwMask, c.dwBoard, c.dwChannel));  // unchanged
            // The read-back of a bad board, channel or mask has queued a refusal of its own, which
            // is dropped here.
            m_Calls.PopErrors();
        }
    }
}

TEST_F(VirtualCardRequestTest, PropertiesBelongToTheirChannel)
{
    // Different properties are set on neighbouring channels and each is then read on both, so a
    // value stored for the whole board or at the wrong index would show.
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_GAIN, 0, 4, 17));
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_SAMPLE_FREQ, 0, 5, 22050));
    EXPECT_EQ(17u, m_Calls.GetProperty(AUD_PROP_GAIN, 0, 4));
    EXPECT_EQ(128u, m_Calls.GetProperty(AUD_PROP_GAIN, 0, 5));
    EXPECT_EQ(22050u, m_Calls.GetProperty(AUD_PROP_SAMPLE_FREQ, 0, 5));
    EXPECT_EQ(8000u, m_Calls.GetProperty(AUD_PROP_SAMPLE_FREQ, 0, 4));
}

TEST_F(VirtualCardRequestTest, GetPropertyFillsOnlyTheMaskedFieldOfTheBlock)
{
    ASSERT_TRUE(m_Calls.SetProperty(AUD_PROP_GAIN, 0, 2, 99));
    AUD3_PROPERTY in = Property(AUD_PROP_GAIN, 0, 2);
    // These marks sit in fields the gain mask does not select, so they reveal a card that fills or
    // clears more than it was asked for.
    in.dwBitsPerSample = 0x11111111;  // another field: comes back as sent
    in.dwReserved[1] = 0x22222222;
    AUD3_PROPERTY out;
    // The output starts with bytes unlike the request, so the whole block must be written by the
    // reply for the comparison to hold.
    std::memset(&out, 0xCC, sizeof(out));
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_GET_PROPERTY, &in, sizeof(in), &out, sizeof(out), &dwReturned));
    EXPECT_EQ(36u, dwReturned);
    // The sent block with only the gain replaced. Comparing all 36 bytes covers the reserved words
    // as well.
    AUD3_PROPERTY expected = in;
    expected.dwGain = 99;
    EXPECT_EQ(0, std::memcmp(&expected, &out, sizeof(out)));
}

TEST_F(VirtualCardRequestTest, CaptureEnableTakesZeroOrOneForAnExistingChannel)
{
    // Without this, every case would be refused for its state before its values mattered.
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    const struct {
        // The three numbers are board, channel and enable value. Each refused case has one bad
        // number and two good ones, so the expected error has one possible cause.
        AUD3_CAPTURE_ENABLE block;
        std::uint32_t dwCode;
        const char* pszMessage;
    } cases[] = {
        {{0, 0, 1}, 0, nullptr},
        {{0, 15, 0}, 0, nullptr},
        {{0, 3, 2}, audcap::VCARD_ERR_VALUE, "Enable value 2 is not 0 or 1"},
        {{1, 3, 1}, audcap::VCARD_ERR_BOARD, "Board 1 out of range 0-0"},
        {{0, 16, 1}, audcap::VCARD_ERR_CHANNEL, "Channel 16 out of range 0-15"},
    };
    for (const auto& c : cases) {
        const bool bResult = m_Calls.Enable(c.block.dwBoard, c.block.dwChannel, c.block.dwEnable);
        EXPECT_EQ(c.dwCode == 0, bResult) << c.block.dwChannel;
        if (c.dwCode != 0) {
            const ERROR_RECORD record = m_Calls.OnlyError();
            EXPECT_EQ(c.dwCode, record.dwCode);
            EXPECT_STREQ(c.pszMessage, record.szMessage);
            EXPECT_STREQ("AUD_CMD_SET_CAPTURE_ENABLE", record.szFunction);
        }
    }
}

TEST_F(VirtualCardRequestTest, RegistrationNeedsAnEventAndTheDataEventId)
{
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    const PLAT_HANDLE hEvent = PlatCreateEvent(0, 0, nullptr);
    // The null handle is sent with the helper's default event id, and the wrong id below with a
    // real event, so each refusal has a single cause.
    EXPECT_FALSE(m_Calls.Register(PLAT_NULL_HANDLE));
    EXPECT_STREQ("Event handle 0 is null", m_Calls.OnlyError().szMessage);
    EXPECT_FALSE(m_Calls.Register(hEvent, 7));
    EXPECT_STREQ("Event id 7 not supported, only 12", m_Calls.OnlyError().szMessage);
    EXPECT_TRUE(m_Calls.Register(hEvent));
    EXPECT_TRUE(m_Calls.Register(hEvent));  // a new registration replaces the earlier one
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_UNREGISTER_EVENT));
    // Unregistering succeeds even with nothing registered any more.
    EXPECT_TRUE(m_Calls.Lifecycle(AUD_CMD_UNREGISTER_EVENT));
    // Covers the four successful calls above: none of them may queue a record, not even the
    // repeated ones.
    EXPECT_TRUE(m_Calls.PopErrors().empty());
    PlatCloseHandle(hEvent);
}

TEST_F(VirtualCardRequestTest, SystemStateFollowsTheLifecycle)
{
    // Two different marks: the first must be overwritten by the state, the second must survive
    // although the buffer offers room for 8 bytes.
    std::uint32_t adwState[2] = {0xAAAA, 0xBBBB};
    std::uint32_t dwReturned = 0;
    // The request buffer is not read; the reply is one word.
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_GET_SYSTEM_STATE, adwState, 8, adwState, 8, &dwReturned));
    EXPECT_EQ(4u, dwReturned);
    EXPECT_EQ(audcap::VCARD_STATE_NONE, adwState[0]);
    EXPECT_EQ(0xBBBBu, adwState[1]);
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    EXPECT_EQ(audcap::VCARD_STATE_SETUP, m_Calls.State());
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_RUN));
    EXPECT_EQ(audcap::VCARD_STATE_RUN, m_Calls.State());
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_STOP));
    EXPECT_EQ(audcap::VCARD_STATE_SETUP, m_Calls.State());
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    EXPECT_EQ(audcap::VCARD_STATE_NONE, m_Calls.State());
}

TEST_F(VirtualCardRequestTest, DirectEchoesItsBlock)
{
    // The block is five words, the operation, three arguments and the result, hence the 20 bytes
    // returned. The result is sent as 0 and comes back as 1, so the reply is more than a plain
    // copy of the request.
    audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_ECHO, {7, 8, 9}, 0};
    audcap::VCARD_DIRECT_BLOCK out;
    std::memset(&out, 0, sizeof(out));
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &block, sizeof(block), &out, sizeof(out), &dwReturned));
    EXPECT_EQ(20u, dwReturned);
    EXPECT_EQ(audcap::VCARD_DIRECT_ECHO, out.dwOp);
    EXPECT_EQ(9u, out.dwArg[2]);
    EXPECT_EQ(1u, out.dwResult);
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_DIRECT, &block, sizeof(block)));  // the output is optional
}

// ---- A card of three boards with a 64-byte EEPROM each ------------------------------------------

audcap::VirtualCardConfig ThreeBoards()
{
    audcap::VirtualCardConfig config;
    config.dwBoardCount = 3;
    config.dwEepromSize = 64;
    config.dwSystemValue1 = 0x1111;
    config.dwSystemValue2 = 0x2222;
    // Values follow from the index so that no two boards or bytes look alike. Board 1 gets OEM id
    // 0x101, attributes 0x20 to 0x23 and type 3; a mixed-up board or a shifted attribute byte
    // would therefore fail the comparison.
    for (std::uint32_t b = 0; b < 3; ++b) {
        config.Boards[b].dwOemId = 0x100 + b;
        for (std::uint8_t i = 0; i < 4; ++i) {
            config.Boards[b].abAttr[i] = static_cast<std::uint8_t>(0x10 * (b + 1) + i);
        }
        config.Boards[b].byBoardType = static_cast<std::uint8_t>(2 + b);
    }
    config.Boards[3].dwOemId = 0xDEAD;  // beyond the board count: never reported
    return config;
}

// Runs on the three-board card, whose configuration is handed to the base fixture's constructor.
// The helpers send EEPROM blocks of 16 data bytes, numbered upwards from a seed so that each
// byte's position can be checked.
class VirtualCardBoardsTest : public VirtualCardTest {
protected:
    VirtualCardBoardsTest() : VirtualCardTest(ThreeBoards()) {}

    // Returns false on refusal and leaves the error record queued for the caller to inspect.
    bool Write(std::uint8_t byBoard, std::uint8_t byAddress, std::uint8_t bySeed)
    {
        const AUD3_EEPROM_BLOCK block = EepromBlock(byBoard, byAddress, bySeed);
        return m_Calls.Call(AUD_CMD_WRITE_USER_EEPROM, &block, sizeof(block));
    }

    // The 16 bytes read, or empty when refused.
    std::vector<std::uint8_t> Read(std::uint8_t byBoard, std::uint8_t byAddress)
    {
        // The data is seeded with 0x77 before the read, so a reply that left the buffer alone
        // would match neither erased bytes nor the seeds the tests write.
        AUD3_EEPROM_BLOCK block = EepromBlock(byBoard, byAddress, 0x77);
        std::uint32_t dwReturned = 0;
        // A refused read also leaves its error record queued, and the caller must take it.
        if (!m_Calls.Call(AUD_CMD_READ_USER_EEPROM, &block, sizeof(block), &block, sizeof(block), &dwReturned)) {
            return {};
        }
        // One byte of board, one of address and 16 of data.
        EXPECT_EQ(18u, dwReturned);
        EXPECT_EQ(byBoard, block.byBoard);
        EXPECT_EQ(byAddress, block.byAddress);
        return std::vector<std::uint8_t>(block.abData, block.abData + 16);
    }

    // The data that Write stores for the same seed, built by the same block helper; board and
    // address play no part in it. Seed 0x40 gives 0x40 to 0x4F.
    static std::vector<std::uint8_t> Seeded(std::uint8_t bySeed)
    {
        const AUD3_EEPROM_BLOCK block = EepromBlock(0, 0, bySeed);
        return std::vector<std::uint8_t>(block.abData, block.abData + 16);
    }
};

TEST_F(VirtualCardBoardsTest, SystemInfoReportsTheConfiguredBoards)
{
    const AUD3_SYSINFO_REQUEST request = SysInfoRequest();
    AUD3_SYSTEM_INFO info;
    // Filling the reply with 0xCC means the zeros expected further down must have been written by
    // the card.
    std::memset(&info, 0xCC, sizeof(info));
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_GET_SYSTEM_INFO, &request, sizeof(request), &info, sizeof(info), &dwReturned));
    EXPECT_EQ(384u, dwReturned);
    // The record's first word carries its own size.
    EXPECT_EQ(384u, info.dwDriverWord0);
    EXPECT_EQ(3u, info.dwBoardCount);
    EXPECT_EQ(0x1111u, info.dwSystemValue1);
    EXPECT_EQ(0x2222u, info.dwSystemValue2);
    for (std::uint32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(0x100 + b, info.Boards[b].dwOemId);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(0x10 * (b + 1) + i, info.Boards[b].abAttr[i]);
        }
        EXPECT_EQ(2 + b, info.Boards[b].byBoardType);
        for (std::uint8_t byRest : info.Boards[b].abDriverData) {
            EXPECT_EQ(0, byRest);
        }
    }
    // The fourth slot is compared byte by byte because it must be zero throughout, even though the
    // configuration gives that board an OEM id.
    const auto* pAbsent = reinterpret_cast<const std::uint8_t*>(&info.Boards[3]);
    for (std::size_t i = 0; i < sizeof(AUD3_BOARD_RECORD); ++i) {
        ASSERT_EQ(0, pAbsent[i]) << i;
    }
    for (std::uint8_t byRest : info.abDriverData) {
        EXPECT_EQ(0, byRest);
    }
}

TEST_F(VirtualCardBoardsTest, SystemInfoWritesNoMoreThanItsRecord)
{
    // Both the request's first word and the buffer say 512, more than the 384-byte record, so the
    // card has room to write too much.
    const AUD3_SYSINFO_REQUEST request{512, AUDC_MAGIC, 3, 0};
    std::uint8_t abReply[512];
    std::memset(abReply, 0xCC, sizeof(abReply));
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(m_Calls.Call(AUD_CMD_GET_SYSTEM_INFO, &request, sizeof(request), abReply, sizeof(abReply), &dwReturned));
    EXPECT_EQ(384u, dwReturned);
    // The 128 bytes behind the record must keep their fill.
    for (std::size_t i = 384; i < sizeof(abReply); ++i) {
        ASSERT_EQ(0xCC, abReply[i]) << i;
    }
}

TEST_F(VirtualCardBoardsTest, EveryConfiguredBoardHasItsChannels)
{
    // The last channel of the last board is the far corner of the valid range; the next line goes
    // one board past it.
    EXPECT_TRUE(m_Calls.SetProperty(AUD_PROP_GAIN, 2, 15, 1));
    EXPECT_FALSE(m_Calls.SetProperty(AUD_PROP_GAIN, 3, 0, 1));
    EXPECT_STREQ("Board 3 out of range 0-2", m_Calls.OnlyError().szMessage);
    EXPECT_EQ(500u, m_Calls.GetProperty(AUD_PROP_INTERVAL, 2, 0));  // the one interval, from any board
}

TEST_F(VirtualCardBoardsTest, EepromIsReadAndWrittenSixteenBytesWithinItsSize)
{
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0xFF), Read(1, 0));  // erased at installation
    // 48 + 16 = 64, so this block ends exactly at the end of the EEPROM.
    EXPECT_TRUE(Write(1, 48, 0x40));                             // the last block of 64 bytes
    EXPECT_EQ(Seeded(0x40), Read(1, 48));
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0xFF), Read(0, 48));  // another board's EEPROM
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0xFF), Read(2, 48));
    // Addresses need not be multiples of 16: this write covers bytes 5 to 20.
    EXPECT_TRUE(Write(2, 5, 0x90));  // any byte address
    // A read from 0 sees five erased bytes and then the first eleven written ones, 0x90 at byte 5
    // up to 0x9A at byte 15.
    std::vector<std::uint8_t> expected(16, 0xFF);
    for (std::size_t i = 5; i < 16; ++i) {
        expected[i] = static_cast<std::uint8_t>(0x90 + i - 5);
    }
    EXPECT_EQ(expected, Read(2, 0));
    EXPECT_TRUE(m_Calls.PopErrors().empty());

    // Address 49 is the smallest refused, since 49 + 16 = 65 runs one byte past the end. A block
    // that does not fit is refused whole, not cut short.
    const struct {
        std::uint8_t byBoard;
        std::uint8_t byAddress;
        std::uint32_t dwCode;
        const char* pszMessage;
    } refusals[] = {
        {1, 49, audcap::VCARD_ERR_ADDRESS, "EEPROM address 49 past the last block at 48 of board 1"},
        {0, 64, audcap::VCARD_ERR_ADDRESS, "EEPROM address 64 past the last block at 48 of board 0"},
        {0, 255, audcap::VCARD_ERR_ADDRESS, "EEPROM address 255 past the last block at 48 of board 0"},
        {3, 0, audcap::VCARD_ERR_BOARD, "Board 3 out of range 0-2"},
        {255, 0, audcap::VCARD_ERR_BOARD, "Board 255 out of range 0-2"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(testing::Message() << "board " << int(r.byBoard) << " address " << int(r.byAddress));
        EXPECT_FALSE(Write(r.byBoard, r.byAddress, 0));
        // The write's record is taken before the read is tried, because the read is refused on the
        // same grounds and queues another.
        ERROR_RECORD record = m_Calls.OnlyError();
        EXPECT_EQ(r.dwCode, record.dwCode);
        EXPECT_STREQ(r.pszMessage, record.szMessage);
        EXPECT_STREQ("AUD_CMD_WRITE_USER_EEPROM", record.szFunction);
        EXPECT_TRUE(Read(r.byBoard, r.byAddress).empty());
        record = m_Calls.OnlyError();
        EXPECT_EQ(r.dwCode, record.dwCode);
        EXPECT_STREQ("AUD_CMD_READ_USER_EEPROM", record.szFunction);
    }
    EXPECT_EQ(Seeded(0x40), Read(1, 48));  // nothing written past the end moved anything
}

TEST_F(VirtualCardBoardsTest, EepromOutlivesTheLifecycleAndTheHandle)
{
    // Written in NONE: the EEPROM can be used before the card is set up.
    ASSERT_TRUE(Write(0, 16, 0x21));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_SETUP));
    EXPECT_EQ(Seeded(0x21), Read(0, 16));
    ASSERT_TRUE(m_Calls.Lifecycle(AUD_CMD_ENDUP));
    // Closing clears queued records and enable flags, but the EEPROM belongs to the card object
    // and must still hold the block after the next open.
    m_pCard->Close();
    ASSERT_EQ(0u, m_pCard->Open());
    EXPECT_EQ(Seeded(0x21), Read(0, 16));
}

}  // namespace
