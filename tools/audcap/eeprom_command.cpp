// `audcap eeprom read|write`.
#include "eeprom_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "device_choice.h"
#include "error_text.h"

namespace {

// Reads exactly TOOL_EEPROM_BYTES bytes, so pbyData must cover a whole block. Bytes 0x0A and 0xFF
// at the start give "0a ff", with no space before the first byte.
std::string HexLine(const std::uint8_t* pbyData)
{
    std::string strText;
    for (std::uint32_t i = 0; i < TOOL_EEPROM_BYTES; ++i) {
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), "%02x", pbyData[i]);
        strText += (i == 0 ? "" : " ");
        strText += szByte;
    }
    return strText;
}

// Names the place the same way in every message; board 0 and address 16 give "board 0, address
// 0x10".
std::string Where(const EEPROM_OPTIONS& options)
{
    char szText[64];
    std::snprintf(szText, sizeof(szText), "board %u, address 0x%02X", static_cast<unsigned>(options.dwBoard),
                  static_cast<unsigned>(options.dwAddress));
    return szText;
}

}  // namespace

CEepromCommand::CEepromCommand(EToolCommand eCommand, const EEPROM_OPTIONS& options, bool bQuiet, std::ostream& out,
                               std::ostream& err)
    : m_eCommand(eCommand), m_Options(options), m_bQuiet(bQuiet), m_Out(out), m_Err(err)
{
}

int CEepromCommand::Run(CDeviceChoice& device)
{
    // Boards count from 0, so with one board only board 0 passes, and a count of 0 refuses every
    // number. The test comes before the library is called, so the error ring has nothing to add.
    if (m_Options.dwBoard >= device.BoardCount()) {
        m_Err << "audcap: board " << m_Options.dwBoard << " does not exist: the system has " << device.BoardCount()
              << (device.BoardCount() == 1 ? " board\n" : " boards\n");
        return TOOL_EXIT_FAILED;
    }
    std::uint8_t abRead[TOOL_EEPROM_BYTES] = {};
    if (m_eCommand == EToolCommand::EepromWrite) {
        // The call takes no length, and the comparison below reads TOOL_EEPROM_BYTES from the same
        // vector, so vecData must hold at least that many bytes.
        if (!Aud3WriteUserEEPROM(m_Options.dwBoard, m_Options.dwAddress, m_Options.vecData.data())) {
            CErrorText::ReportFailure(m_Err, "Aud3WriteUserEEPROM(" + Where(m_Options) + ")");
            return TOOL_EXIT_FAILED;
        }
    }
    // Both commands read here: for a read this is the result, for a write it fetches the block to
    // compare.
    if (!Aud3ReadUserEEPROM(m_Options.dwBoard, m_Options.dwAddress, abRead)) {
        CErrorText::ReportFailure(m_Err, "Aud3ReadUserEEPROM(" + Where(m_Options) + ")");
        return TOOL_EXIT_FAILED;
    }
    if (m_eCommand == EToolCommand::EepromRead) {
        m_Out << HexLine(abRead) << "\n";
        return TOOL_EXIT_OK;
    }
    if (std::memcmp(abRead, m_Options.vecData.data(), TOOL_EEPROM_BYTES) != 0) {
        m_Err << "audcap: the EEPROM at " << Where(m_Options) << " reads back " << HexLine(abRead)
              << " after the write\n";
        return TOOL_EXIT_FAILED;
    }
    if (m_bQuiet) {
        return TOOL_EXIT_OK;
    }
    // Remarks go to the error stream, so the output stream carries nothing but the hex line of a
    // read.
    m_Err << "audcap: wrote 16 bytes at " << Where(m_Options) << " (read back and verified)\n";
    if (device.IsVirtual()) {
        m_Err << "audcap: note: the virtual card's EEPROM lasts only as long as this process\n";
    }
    return TOOL_EXIT_OK;
}
