// `audcap info`: gathers everything first, then prints it as text or JSON, so that a failure
// prints no half document. What a channel accepts is found by trying each candidate on it and
// putting its own setting back: the library has no other way to tell.
#include "info_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_choice.h"
#include "error_text.h"
#include "json_writer.h"
#include "tool_version.h"

namespace {

// The last address tried lies below this, so dwAddress still fits the one byte.
constexpr std::uint32_t EEPROM_ADDRESS_END = 256;  // addresses are one byte
// The rates and sizes tried on each channel: the common ones up to 96 kHz.
constexpr std::uint32_t CANDIDATE_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
constexpr std::uint32_t CANDIDATE_BITS[] = {8, 16, 24, 32};

// One channel as ReadChannels finds it. Its own rate, size and gain are read first; ProbeAccepted
// then fills the two lists and needs the stored rate and size to put them back.
struct CHANNEL_INFO {
    std::uint32_t dwChannel;
    std::uint32_t dwSampleFreq;
    std::uint32_t dwBitsPerSample;
    std::uint32_t dwGain;
    std::vector<std::uint32_t> vecRates;  // accepted
    std::vector<std::uint32_t> vecBits;   // accepted
};

// What is printed for one board. Run fills it in stages: index and record when it is made, then
// the type codes, the interval, the channels and, if asked for, the EEPROM.
struct BOARD_INFO {
    std::uint32_t dwIndex;
    AUD3_BOARD_RECORD Record;
    AUD5_BOARD_INFO Aud5;
    bool bTypeCodes;  // the type codes are only given for board types 0-4
    // In milliseconds, as both printers label it.
    std::uint32_t dwInterval;
    std::vector<CHANNEL_INFO> vecChannels;
    // Whole blocks of TOOL_EEPROM_BYTES from address 0 upward; empty when the EEPROM was not asked
    // for.
    std::vector<std::uint8_t> vecEeprom;
};

// The result of the gathering stage. The printers take their board data from it alone, so no board
// has to be asked once output has begun.
struct SYSTEM_REPORT {
    bool bVirtual;
    std::uint32_t dwBoardCount;
    std::uint32_t dwSystemValue1;
    std::uint32_t dwSystemValue2;
    std::uint32_t dwState;
    std::vector<BOARD_INFO> vecBoards;
};

// Pads to eight digits, so 255 gives "0x000000FF": ten characters, which fit the buffer with their
// terminator.
std::string Hex(std::uint32_t dwValue)
{
    char szText[16];
    std::snprintf(szText, sizeof(szText), "0x%08X", static_cast<unsigned>(dwValue));
    return szText;
}

// Two lowercase digits per byte, the separator between bytes and not after the last: 0x0A and 0xFF
// with a space give "0a ff". With no bytes the result is empty and pbyData is not read.
std::string HexBytes(const std::uint8_t* pbyData, std::size_t nBytes, const char* pszSeparator)
{
    std::string strText;
    for (std::size_t i = 0; i < nBytes; ++i) {
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), "%02x", pbyData[i]);
        if (i != 0) {
            strText += pszSeparator;
        }
        strText += szByte;
    }
    return strText;
}

// Puts the place into the name of the failed call, as in "Aud3GetGain(board 0, channel 3)", since
// the same call is made for many channels.
void ReportChannelFailure(std::ostream& err, const char* pszFunction, std::uint32_t dwBoard, std::uint32_t dwChannel)
{
    CErrorText::ReportFailure(err, std::string(pszFunction) + "(board " + std::to_string(dwBoard) + ", channel " +
                                       std::to_string(dwChannel) + ")");
}

// Joins 8 and 16 to "8, 16". An empty list becomes "none", so that the line PrintText builds
// around it still reads whole.
std::string List(const std::vector<std::uint32_t>& vecValues)
{
    std::string strList;
    for (const std::uint32_t dwValue : vecValues) {
        strList += (strList.empty() ? "" : ", ") + std::to_string(dwValue);
    }
    return strList.empty() ? "none" : strList;
}

// Tries every candidate and puts the channel's own rate and size back.
bool ProbeAccepted(std::ostream& err, std::uint32_t dwBoard, CHANNEL_INFO& channel)
{
    // An accepted candidate really changes the channel, so its own rate and size must already be
    // stored in channel here. A refusal is no error; it only keeps the rate off the list.
    for (const std::uint32_t dwRate : CANDIDATE_RATES) {
        if (Aud3SetSampleFreq(dwBoard, channel.dwChannel, dwRate)) {
            channel.vecRates.push_back(dwRate);
        }
    }
    // Sizes are tried at whatever rate the loop above left set. Both lists keep the order of the
    // candidate tables, which lets AllAcceptAlike compare them directly.
    for (const std::uint32_t dwBits : CANDIDATE_BITS) {
        if (Aud3SetBitsPerSample(dwBoard, channel.dwChannel, dwBits)) {
            channel.vecBits.push_back(dwBits);
        }
    }
    // The last accepted candidate is still in force at this point, so a restore that fails is
    // reported and ends the command.
    if (!Aud3SetSampleFreq(dwBoard, channel.dwChannel, channel.dwSampleFreq)) {
        ReportChannelFailure(err, "Aud3SetSampleFreq", dwBoard, channel.dwChannel);
        return false;
    }
    if (!Aud3SetBitsPerSample(dwBoard, channel.dwChannel, channel.dwBitsPerSample)) {
        ReportChannelFailure(err, "Aud3SetBitsPerSample", dwBoard, channel.dwChannel);
        return false;
    }
    return true;
}

// Channels are read until the first that the board refuses: a board may have fewer than 16.
bool ReadChannels(std::ostream& err, BOARD_INFO& board)
{
    for (std::uint32_t c = 0; c < AUD_CHANNELS_PER_BOARD; ++c) {
        CHANNEL_INFO channel{c, 0, 0, 0, {}, {}};
        const char* pszFailed = nullptr;
        // The chain stops at the first getter that fails and keeps its name, so that the report
        // names the call that left the error.
        if (!Aud3GetSampleFreq(board.dwIndex, c, &channel.dwSampleFreq)) {
            pszFailed = "Aud3GetSampleFreq";
        } else if (!Aud3GetBitsPerSample(board.dwIndex, c, &channel.dwBitsPerSample)) {
            pszFailed = "Aud3GetBitsPerSample";
        } else if (!Aud3GetGain(board.dwIndex, c, &channel.dwGain)) {
            pszFailed = "Aud3GetGain";
        }
        if (pszFailed != nullptr) {
            // A refusal of channel 0 means that the board cannot be read, which is an error. Later
            // it marks the end: on a board with two channels c = 2 is refused, and channels 0 and
            // 1 are kept.
            if (c == 0) {
                ReportChannelFailure(err, pszFailed, board.dwIndex, c);
                return false;
            }
            return true;
        }
        // Probing has to follow the getters, because it overwrites the rate and size that they
        // read.
        if (!ProbeAccepted(err, board.dwIndex, channel)) {
            return false;
        }
        board.vecChannels.push_back(std::move(channel));
    }
    return true;
}

// Whether every channel of the board accepts the same.
bool AllAcceptAlike(const BOARD_INFO& board)
{
    // Comparing with the first channel is enough, as equality carries over to the rest. A board
    // without channels gives true, so PrintText checks for that case itself.
    for (const CHANNEL_INFO& channel : board.vecChannels) {
        if (channel.vecRates != board.vecChannels.front().vecRates || channel.vecBits != board.vecChannels.front().vecBits) {
            return false;
        }
    }
    return true;
}

// Blocks are read until the first that the board refuses, the end of its EEPROM.
bool ReadEeprom(std::ostream& err, BOARD_INFO& board)
{
    for (std::uint32_t dwAddress = 0; dwAddress < EEPROM_ADDRESS_END; dwAddress += TOOL_EEPROM_BYTES) {
        std::uint8_t abData[TOOL_EEPROM_BYTES] = {};
        if (!Aud3ReadUserEEPROM(board.dwIndex, dwAddress, abData)) {
            // As with the channels, a refusal at the first address is a failure, while a later one
            // ends the reading with the blocks gathered so far.
            if (dwAddress == 0) {
                CErrorText::ReportFailure(err, "Aud3ReadUserEEPROM(board " + std::to_string(board.dwIndex) +
                                                   ", address 0x00)");
                return false;
            }
            return true;
        }
        // Appended only after a successful read and in whole blocks, so the size stays a multiple
        // of TOOL_EEPROM_BYTES; PrintText depends on that when it prints full rows.
        board.vecEeprom.insert(board.vecEeprom.end(), abData, abData + TOOL_EEPROM_BYTES);
    }
    return true;
}

void PrintText(std::ostream& out, const SYSTEM_REPORT& info)
{
    out << "System (" << (info.bVirtual ? "virtual card" : "capture board driver") << ")\n";
    out << "  library         libaudcap " << LibraryVersion() << " (audcap " << ToolVersion() << ")\n";
    out << "  boards          " << info.dwBoardCount << "\n";
    out << "  system value 1  " << info.dwSystemValue1 << " (" << Hex(info.dwSystemValue1) << ")\n";
    out << "  system value 2  " << info.dwSystemValue2 << " (" << Hex(info.dwSystemValue2) << ")\n";
    out << "  state           " << info.dwState << "\n";
    for (const BOARD_INFO& board : info.vecBoards) {
        out << "Board " << board.dwIndex << "\n";
        out << "  OEM id          " << Hex(board.Record.dwOemId) << "\n";
        out << "  attributes      " << HexBytes(board.Record.abAttr, sizeof(board.Record.abAttr), " ") << "\n";
        out << "  board type      " << static_cast<unsigned>(board.Record.byBoardType);
        if (board.bTypeCodes) {
            out << " (type codes " << board.Aud5.dwTypeCode1 << ", " << board.Aud5.dwTypeCode2 << ")";
        }
        out << "\n";
        out << "  interval        " << board.dwInterval << " ms\n";
        out << "  channel  rate (Hz)  bits  gain\n";
        for (const CHANNEL_INFO& channel : board.vecChannels) {
            char szLine[64];
            // The widths match the heading above. Four numbers of ten digits would still fit: 49
            // characters with the newline, plus the terminator, in 64.
            std::snprintf(szLine, sizeof(szLine), "  %7u  %9u  %4u  %4u\n", channel.dwChannel, channel.dwSampleFreq,
                          channel.dwBitsPerSample, channel.dwGain);
            out << szLine;
        }
        // One line serves the whole board when its channels agree, otherwise each gets its own.
        // The check for empty must come first, because front() needs an element.
        if (!board.vecChannels.empty() && AllAcceptAlike(board)) {
            const CHANNEL_INFO& first = board.vecChannels.front();
            out << "  every channel accepts " << List(first.vecRates) << " Hz; " << List(first.vecBits) << " bits\n";
        } else {
            for (const CHANNEL_INFO& channel : board.vecChannels) {
                out << "  channel " << channel.dwChannel << " accepts " << List(channel.vecRates) << " Hz; "
                    << List(channel.vecBits) << " bits\n";
            }
        }
        if (!board.vecEeprom.empty()) {
            out << "  user EEPROM (" << board.vecEeprom.size() << " bytes)\n";
            for (std::size_t i = 0; i < board.vecEeprom.size(); i += TOOL_EEPROM_BYTES) {
                char szAddress[32];
                // Reading began at address 0 and left no gaps, so the index of a row's first byte
                // is also its EEPROM address.
                std::snprintf(szAddress, sizeof(szAddress), "    %02zx: ", i);
                out << szAddress << HexBytes(&board.vecEeprom[i], TOOL_EEPROM_BYTES, " ") << "\n";
            }
        }
    }
}

// The same report with plain numbers where the text uses hexadecimal. Each Begin needs its End in
// nesting order, which matters when a field is added.
void PrintJson(std::ostream& out, const SYSTEM_REPORT& info, bool bEeprom)
{
    CJsonWriter json(out);
    json.BeginObject();
    json.Key("device").Value(info.bVirtual ? "virtual" : "board");
    json.Key("toolVersion").Value(ToolVersion());
    json.Key("libraryVersion").Value(LibraryVersion());
    json.Key("system").BeginObject();
    json.Key("boardCount").Value(info.dwBoardCount);
    json.Key("systemValue1").Value(info.dwSystemValue1);
    json.Key("systemValue2").Value(info.dwSystemValue2);
    json.Key("state").Value(info.dwState);
    json.EndObject();
    json.Key("boards").BeginArray();
    for (const BOARD_INFO& board : info.vecBoards) {
        json.BeginObject();
        json.Key("index").Value(board.dwIndex);
        json.Key("oemId").Value(board.Record.dwOemId);
        json.Key("attributes").BeginArray();
        for (const std::uint8_t byAttr : board.Record.abAttr) {
            json.Value(std::uint64_t{byAttr});
        }
        json.EndArray();
        json.Key("boardType").Value(std::uint64_t{board.Record.byBoardType});
        // For a board type above 4 the two keys are left out rather than set to zero, so a
        // consumer must allow for their absence.
        if (board.bTypeCodes) {
            json.Key("typeCode1").Value(board.Aud5.dwTypeCode1);
            json.Key("typeCode2").Value(board.Aud5.dwTypeCode2);
        }
        json.Key("intervalMs").Value(board.dwInterval);
        json.Key("channels").BeginArray();
        for (const CHANNEL_INFO& channel : board.vecChannels) {
            json.BeginObject();
            json.Key("channel").Value(channel.dwChannel);
            json.Key("sampleRateHz").Value(channel.dwSampleFreq);
            json.Key("bitsPerSample").Value(channel.dwBitsPerSample);
            json.Key("gain").Value(channel.dwGain);
            json.Key("acceptedRatesHz").BeginArray();
            for (const std::uint32_t dwRate : channel.vecRates) {
                json.Value(dwRate);
            }
            json.EndArray();
            json.Key("acceptedBitsPerSample").BeginArray();
            for (const std::uint32_t dwBits : channel.vecBits) {
                json.Value(dwBits);
            }
            json.EndArray();
            json.EndObject();
        }
        json.EndArray();
        if (bEeprom) {
            // One string without separators: byte n stands at characters 2n and 2n + 1.
            json.Key("eeprom").Value(HexBytes(board.vecEeprom.data(), board.vecEeprom.size(), ""));
        }
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}

}  // namespace

// Only references are kept, so the options and both streams must outlive the command.
CInfoCommand::CInfoCommand(const INFO_OPTIONS& options, std::ostream& out, std::ostream& err)
    : m_Options(options), m_Out(out), m_Err(err)
{
}

// Each failure returns before anything is written to m_Out; its message goes to m_Err.
int CInfoCommand::Run(CDeviceChoice& device)
{
    const AUD3_SYSTEM_INFO& system = device.SystemInfo();
    SYSTEM_REPORT info{device.IsVirtual(), system.dwBoardCount, system.dwSystemValue1, system.dwSystemValue2, 0, {}};
    if (!Aud3GetSystemState(&info.dwState)) {
        CErrorText::ReportFailure(m_Err, "Aud3GetSystemState");
        return TOOL_EXIT_FAILED;
    }
    for (std::uint32_t b = 0; b < device.BoardCount(); ++b) {
        BOARD_INFO board{b, system.Boards[b], {}, system.Boards[b].byBoardType <= 4, 0, {}, {}};
        AUD5_BOARD_INFO_DESC desc{0, 1, {0, 0}};
        // Called for every board type, even one whose type codes are not printed, so a failure
        // here ends the command in either case.
        if (!Aud5GetBoardInfo(b, &desc, &board.Aud5)) {
            CErrorText::ReportFailure(m_Err, "Aud5GetBoardInfo(board " + std::to_string(b) + ")");
            return TOOL_EXIT_FAILED;
        }
        if (!Aud5GetNotificationPeriod(b, &board.dwInterval)) {
            CErrorText::ReportFailure(m_Err, "Aud5GetNotificationPeriod(board " + std::to_string(b) + ")");
            return TOOL_EXIT_FAILED;
        }
        if (!ReadChannels(m_Err, board)) {
            return TOOL_EXIT_FAILED;
        }
        // The short circuit leaves the EEPROM unread unless it was asked for.
        if (m_Options.bEeprom && !ReadEeprom(m_Err, board)) {
            return TOOL_EXIT_FAILED;
        }
        // The board is moved from here, so it must not be used after this line.
        info.vecBoards.push_back(std::move(board));
    }
    if (m_Options.bJson) {
        PrintJson(m_Out, info, m_Options.bEeprom);
    } else {
        PrintText(m_Out, info);
    }
    return TOOL_EXIT_OK;
}
