// `audcap info` and `audcap eeprom` on the virtual card: the JSON parses and carries the
// card's system information and current properties; the text form names every board; an
// EEPROM write is read back.
#include <gtest/gtest.h>

#include "json_value.h"
#include "tool_run.h"

namespace {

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
    const CJsonValue* pSystem = root.Find("system");
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(Number(pSystem->Find("boardCount")), 1);
    EXPECT_EQ(Number(pSystem->Find("systemValue1")), 16);
    EXPECT_EQ(Number(pSystem->Find("systemValue2")), 0x0100);

    const CJsonValue* pBoards = root.Find("boards");
    ASSERT_NE(pBoards, nullptr);
    ASSERT_EQ(pBoards->m_vecItems.size(), 1u);
    const CJsonValue& board = pBoards->m_vecItems[0];
    EXPECT_EQ(Number(board.Find("oemId")), 1);
    EXPECT_EQ(Number(board.Find("boardType")), 1);
    // Board type 1 maps to the type codes 2 and 1.
    EXPECT_EQ(Number(board.Find("typeCode1")), 2);
    EXPECT_EQ(Number(board.Find("typeCode2")), 1);
    EXPECT_EQ(Number(board.Find("interval")), 500);
    const CJsonValue* pChannels = board.Find("channels");
    ASSERT_NE(pChannels, nullptr);
    ASSERT_EQ(pChannels->m_vecItems.size(), 16u);
    const CJsonValue& last = pChannels->m_vecItems[15];
    EXPECT_EQ(Number(last.Find("channel")), 15);
    EXPECT_EQ(Number(last.Find("sampleFreq")), 8000);
    EXPECT_EQ(Number(last.Find("bitsPerSample")), 8);
    EXPECT_EQ(Number(last.Find("gain")), 128);
    const CJsonValue* pEeprom = board.Find("eeprom");
    ASSERT_NE(pEeprom, nullptr);
    EXPECT_EQ(pEeprom->m_strValue, std::string(2 * 256, 'f'));
}

TEST(Info, TextNamesTheSystemAndEveryChannel)
{
    const TOOL_RUN run = RunTool({"info"});
    ASSERT_EQ(run.nExit, 0) << Describe(run);
    EXPECT_NE(run.strErr.find("no capture board found; using the built-in virtual card"), std::string::npos)
        << run.strErr;
    EXPECT_NE(run.strOut.find("System (virtual card)"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("Board 0"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("       15       8000     8   128"), std::string::npos) << run.strOut;
    EXPECT_EQ(run.strOut.find("user EEPROM"), std::string::npos) << "only with --eeprom";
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
