// `audcap info` and `audcap eeprom` on the virtual card: the JSON parses and carries the
// card's system information, current properties with their units and what each channel
// accepts; finding that out leaves every channel as it was; the text form names every board
// and says the units; an EEPROM write is read back.
#include <gtest/gtest.h>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "json_value.h"
#include "options.h"
#include "tool_run.h"

namespace {


// Checks the tool from the outside: each test hands command-line arguments to RunTool, requires
// exit code 0, then examines the captured output. JSON reports are parsed into a CJsonValue tree
// and read through Numbers and Number, while the text report and the notices on the error stream
// are searched for exact phrases. One test also calls the Aud3 functions itself, before and after
// the run, and has to remove the card it installed because other tests expect the tool to find no
// board. Numbers turns a missing array into an empty vector, so a comparison with a non-empty list
// fails without a null being dereferenced.
std::vector<double> Numbers(const CJsonValue* pArray)
{
    std::vector<double> vecNumbers;
    if (pArray != nullptr) {
        for (const CJsonValue& item : pArray->m_vecItems) {
            vecNumbers.push_back(item.m_dblNumber);
        }
    }
    return vecNumbers;
}

// Records a failure for a missing or non-numeric value but lets the test go on, so one run can
// report several wrong fields. EXPECT is used because ASSERT cannot return from a function that
// yields a value; the -1 matches none of the numbers expected here.
double Number(const CJsonValue* pValue)
{
    EXPECT_NE(pValue, nullptr);
    if (pValue == nullptr) {
        return -1;
    }
    EXPECT_EQ(pValue->m_eKind, CJsonValue::EKind::Number);
    return pValue->m_dblNumber;
}

TEST(Info, JsonParsesAndCarriesTheCardsState)
{
    const TOOL_RUN run = RunTool({"info", "--json", "--eeprom"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    CJsonValue root;
    ASSERT_TRUE(CJsonValue::Parse(run.strOut, root)) << run.strOut;
    ASSERT_EQ(root.m_eKind, CJsonValue::EKind::Object);

    const CJsonValue* pDevice = root.Find("device");
    ASSERT_NE(pDevice, nullptr);
    EXPECT_EQ(pDevice->m_strValue, "virtual");
    // ASSERT rather than EXPECT, because the next line dereferences what Find returns.
    ASSERT_NE(root.Find("libraryVersion"), nullptr);
    EXPECT_FALSE(root.Find("libraryVersion")->m_strValue.empty());
    ASSERT_NE(root.Find("toolVersion"), nullptr);
    const CJsonValue* pSystem = root.Find("system");
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(Number(pSystem->Find("boardCount")), 1);
    EXPECT_EQ(Number(pSystem->Find("systemValue1")), 16);
    EXPECT_EQ(Number(pSystem->Find("systemValue2")), 0x0100);

    const CJsonValue* pBoards = root.Find("boards");
    ASSERT_NE(pBoards, nullptr);
    // The count must hold before element 0 is taken, since indexing a vector does no bounds check;
    // the same goes for the 16 channels and element 15 below.
    ASSERT_EQ(pBoards->m_vecItems.size(), 1u);
    const CJsonValue& board = pBoards->m_vecItems[0];
    EXPECT_EQ(Number(board.Find("oemId")), 1);
    EXPECT_EQ(Number(board.Find("boardType")), 1);
    // Board type 1 maps to the type codes 2 and 1.
    EXPECT_EQ(Number(board.Find("typeCode1")), 2);
    EXPECT_EQ(Number(board.Find("typeCode2")), 1);
    EXPECT_EQ(Number(board.Find("intervalMs")), 500);
    const CJsonValue* pChannels = board.Find("channels");
    ASSERT_NE(pChannels, nullptr);
    ASSERT_EQ(pChannels->m_vecItems.size(), 16u);
    // Channels count from 0, so the last of 16 is 15. Checking the far end shows that the list
    // runs through to it in order.
    const CJsonValue& last = pChannels->m_vecItems[15];
    EXPECT_EQ(Number(last.Find("channel")), 15);
    EXPECT_EQ(Number(last.Find("sampleRateHz")), 8000);
    EXPECT_EQ(Number(last.Find("bitsPerSample")), 8);
    EXPECT_EQ(Number(last.Find("gain")), 128);
    // Vector equality covers length and order as well as values, so the rates must be listed in
    // the order of the card's own table.
    EXPECT_EQ(Numbers(last.Find("acceptedRatesHz")),
              std::vector<double>(std::begin(audcap::VCARD_SAMPLE_FREQS), std::end(audcap::VCARD_SAMPLE_FREQS)));
    EXPECT_EQ(Numbers(last.Find("acceptedBitsPerSample")), (std::vector<double>{8, 16}));
    const CJsonValue* pEeprom = board.Find("eeprom");
    ASSERT_NE(pEeprom, nullptr);
    // Two hex digits a byte: 256 bytes give 512 characters, here all lower-case f, so every byte
    // reads 0xff.
    EXPECT_EQ(pEeprom->m_strValue, std::string(2 * 256, 'f'));
}

TEST(Info, TextNamesTheSystemAndEveryChannel)
{
    const TOOL_RUN run = RunTool({"info"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    // The notice about the chosen card belongs on the error stream, which keeps the report on
    // standard output free of it.
    EXPECT_NE(run.strErr.find("no capture board found; using the built-in virtual card"), std::string::npos)
        << run.strErr;
    EXPECT_NE(run.strOut.find("System (virtual card)"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("Board 0"), std::string::npos) << run.strOut;
    // Channel 15 at 8000 Hz, 8 bits and gain 128, as in the JSON test. The blanks are part of the
    // match, so a change of column width fails here.
    EXPECT_NE(run.strOut.find("       15       8000     8   128"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("interval        500 ms"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("every channel accepts 8000, 11025, 16000, 22050, 32000, 44100, 48000 Hz; 8, 16 bits"),
              std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strOut.find("library         libaudcap "), std::string::npos) << run.strOut;
    // Equality with npos means the text is absent; this run did not pass the option.
    EXPECT_EQ(run.strOut.find("user EEPROM"), std::string::npos) << "only with --eeprom";
}

// The card stands as a board the tool finds (installed by the test, so not the tool's own),
// with channels set apart beforehand: the tool reports them as set and leaves them so.
TEST(Info, TryingWhatAChannelAcceptsLeavesItAsItWas)
{
    // Installed under the driver's device name, the card is taken for a real board, which the
    // notice checked after the run confirms.
    ASSERT_TRUE(audcap::InstallVirtualCard({}, AUD_DEVICE_NAME));
    ASSERT_TRUE(Aud3Setup());
    // 22050 Hz and 16 bits both differ from the 8000 Hz and 8 bits of an untouched channel, so a
    // tool that put defaults back would be caught.
    ASSERT_TRUE(Aud3SetSampleFreq(0, 3, 22050));
    ASSERT_TRUE(Aud3SetBitsPerSample(0, 3, 16));
    // The test ends its own session before the tool runs and opens a new one afterwards, so the
    // settings have to outlive both.
    ASSERT_TRUE(Aud3Endup());

    const TOOL_RUN run = RunTool({"info", "--json"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("using the capture board driver (1 board)"), std::string::npos) << run.strErr;
    CJsonValue root;
    ASSERT_TRUE(CJsonValue::Parse(run.strOut, root)) << run.strOut;
    const CJsonValue& channel3 = root.Find("boards")->m_vecItems[0].Find("channels")->m_vecItems[3];
    EXPECT_EQ(Number(channel3.Find("sampleRateHz")), 22050);
    EXPECT_EQ(Number(channel3.Find("bitsPerSample")), 16);

    ASSERT_TRUE(Aud3Setup());
    std::uint32_t dwRate = 0;
    std::uint32_t dwBits = 0;
    EXPECT_TRUE(Aud3GetSampleFreq(0, 3, &dwRate));
    EXPECT_TRUE(Aud3GetBitsPerSample(0, 3, &dwBits));
    EXPECT_TRUE(Aud3GetSampleFreq(0, 4, &dwRate) && dwRate == 8000u) << "untouched channels keep the default";
    // The line above left channel 4's 8000 in dwRate, so channel 3 has to be read again before the
    // comparison.
    EXPECT_TRUE(Aud3GetSampleFreq(0, 3, &dwRate));
    EXPECT_EQ(dwRate, 22050u);
    EXPECT_EQ(dwBits, 16u);
    ASSERT_TRUE(Aud3Endup());
    // Without this the card would still be found under the device name, and a later test that
    // expects the built-in one would fail.
    EXPECT_TRUE(audcap::UninstallVirtualCard(AUD_DEVICE_NAME));
}

TEST(Info, AllBoardsOfAVirtualCardWithSeveral)
{
    // The "3" asks for three boards; the notice, the reported count and the length of the board
    // list must all agree on it.
    const TOOL_RUN run = RunTool({"info", "--json"}, {"3", -1, {}});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("using the built-in virtual card with 3 boards"), std::string::npos) << run.strErr;
    CJsonValue root;
    ASSERT_TRUE(CJsonValue::Parse(run.strOut, root)) << run.strOut;
    EXPECT_EQ(Number(root.Find("system")->Find("boardCount")), 3);
    EXPECT_EQ(root.Find("boards")->m_vecItems.size(), 3u);
}

TEST(Eeprom, WriteIsReadBack)
{
    const TOOL_RUN run =
        RunTool({"eeprom", "write", "--virtual", "--address", "0x20", "--data", "00112233 44556677", "8899aabbccddeeff"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("wrote 16 bytes at board 0, address 0x20 (read back and verified)"), std::string::npos)
        << run.strErr;
}

}  // namespace
