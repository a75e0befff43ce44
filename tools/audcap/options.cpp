// The tool's command line, read with CLI11. Values are taken as text and converted here, so
// that every bad value gets a message in the same form.
#include "options.h"

#include <CLI/CLI.hpp>

#include "value_parse.h"

namespace {

constexpr const char* USAGE_HINT = "Run 'audcap --help' or 'audcap <command> --help' for usage.";

// The text of the options that take values, filled by CLI11 before conversion.
struct OPTION_TEXTS {
    std::string strBoards;
    std::string strChannels;
    std::string strRate;
    std::string strBits;
    std::string strGain;
    std::string strInterval;
    std::string strDuration;
    std::string strMethod;
    std::string strEepromBoard;
    std::string strAddress;
    std::vector<std::string> vecData;
};

class COptionError {
public:
    COptionError(std::string strOption, std::string strWhy)
        : m_strOption(std::move(strOption)), m_strWhy(std::move(strWhy))
    {
    }
    const std::string& Option() const { return m_strOption; }
    const std::string& Why() const { return m_strWhy; }

private:
    std::string m_strOption;
    std::string m_strWhy;
};

std::uint32_t ToUnsigned(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwMax)
{
    std::uint32_t dwValue = 0;
    std::string strError;
    if (!ParseUnsigned(strText, dwMax, dwValue, strError)) {
        throw COptionError(pOption->get_name(), strError);
    }
    return dwValue;
}

std::optional<std::uint32_t> ToOptionalUnsigned(const CLI::Option* pOption, const std::string& strText,
                                                std::uint32_t dwMax)
{
    if (pOption->count() == 0) {
        return std::nullopt;
    }
    return ToUnsigned(pOption, strText, dwMax);
}

std::vector<std::uint32_t> ToIndexList(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwLimit,
                                       std::vector<std::uint32_t> vecDefault)
{
    if (pOption->count() == 0) {
        return vecDefault;
    }
    std::vector<std::uint32_t> vecValues;
    std::string strError;
    if (!ParseIndexList(strText, dwLimit, vecValues, strError)) {
        throw COptionError(pOption->get_name(), strError);
    }
    return vecValues;
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, TOOL_OPTIONS& options, std::ostream& out, std::ostream& err)
{
    CLI::App app{"audcap: information, capture to WAV files and user EEPROM access for the audio capture card.\n"
                 "Uses a capture board when one opens, otherwise the built-in virtual card.",
                 "audcap"};
    app.fallthrough();
    app.add_flag("--virtual", options.bVirtual, "Use the built-in virtual card even when a board is present");

    OPTION_TEXTS texts;

    CLI::App* pInfo = app.add_subcommand("info", "Show system and board information and current properties");
    pInfo->fallthrough();
    pInfo->add_flag("--json", options.Info.bJson, "Print JSON for scripts");
    pInfo->add_flag("--eeprom", options.Info.bEeprom, "Include each board's user EEPROM contents");

    CLI::App* pCapture = app.add_subcommand("capture", "Capture audio into WAV files (Ctrl-C stops)");
    pCapture->fallthrough();
    CLI::Option* pBoards =
        pCapture->add_option("-b,--boards", texts.strBoards, "Boards to capture: list such as 0,1 or 0-3, or all (0)")
                                   ->type_name("LIST");
    CLI::Option* pChannels = pCapture->add_option("-c,--channels", texts.strChannels,
                                                  "Channels of each board: list such as 0,2,5-7, or all (0)")
                                     ->type_name("LIST");
    CLI::Option* pRate = pCapture->add_option("-r,--rate", texts.strRate, "Sample frequency in Hz (board's current)")
                               ->type_name("HZ");
    CLI::Option* pBits = pCapture->add_option("--bits", texts.strBits, "Bits per sample: 8, 16, 24 or 32 (board's current)")
                               ->type_name("BITS");
    CLI::Option* pGain = pCapture->add_option("-g,--gain", texts.strGain, "Gain (board's current)")->type_name("N");
    CLI::Option* pInterval = pCapture->add_option("-i,--interval", texts.strInterval,
                                                  "Notification interval in ms (board's current)")
                                   ->type_name("MS");
    CLI::Option* pDuration = pCapture->add_option("-d,--duration", texts.strDuration,
                                                  "Seconds of audio per channel (until Ctrl-C when not given)")
                                   ->type_name("SECONDS");
    CLI::Option* pMethod = pCapture->add_option("-m,--method", texts.strMethod,
                                                "Delivery: callback (on the library's worker) or event (callback)")
                                 ->type_name("METHOD");
    pCapture->add_option("-o,--out", options.Capture.strOutDir, "Folder for the WAV files (.)")->type_name("DIR");
    pCapture->add_flag("--interleave", options.Capture.bInterleave,
                       "One interleaved WAV file for all channels instead of one file each");
    pCapture->add_flag("-q,--quiet", options.Capture.bQuiet, "No progress line and no summary");

    CLI::App* pEeprom = app.add_subcommand("eeprom", "Read or write 16 bytes of a board's user EEPROM");
    pEeprom->fallthrough();
    CLI::App* pRead = pEeprom->add_subcommand("read", "Print the 16 bytes at an address as hex");
    CLI::App* pWrite = pEeprom->add_subcommand("write", "Write 16 bytes given as hex at an address");
    CLI::Option* apEepromBoard[2];
    CLI::Option* apAddress[2];
    CLI::App* apEepromCommands[2] = {pRead, pWrite};
    for (int i = 0; i < 2; ++i) {
        apEepromCommands[i]->fallthrough();
        apEepromBoard[i] = apEepromCommands[i]->add_option("-b,--board", texts.strEepromBoard, "Board (0)")->type_name("N");
        apAddress[i] =
            apEepromCommands[i]->add_option("-a,--address", texts.strAddress, "Byte address, 0-255 (0x.. for hex)")
                ->type_name("ADDRESS")
                ->required();
    }
    pWrite->add_option("--data", texts.vecData, "16 bytes as hex: 32 digits, optionally separated by blanks or ':'")
        ->type_name("HEX")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);  // help
            return TOOL_EXIT_OK;
        }
        err << "audcap: " << e.what() << "\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }

    if (!pInfo->parsed() && !pCapture->parsed() && !pEeprom->parsed()) {
        err << "audcap: name a command: info, capture or eeprom\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }
    if (pEeprom->parsed() && !pRead->parsed() && !pWrite->parsed()) {
        err << "audcap: eeprom: name what to do: read or write\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }

    try {
        if (pInfo->parsed()) {
            options.eCommand = EToolCommand::Info;
        } else if (pCapture->parsed()) {
            options.eCommand = EToolCommand::Capture;
            CAPTURE_OPTIONS& capture = options.Capture;
            capture.vecBoards = ToIndexList(pBoards, texts.strBoards, TOOL_BOARDS_MAX, {0});
            capture.vecChannels = ToIndexList(pChannels, texts.strChannels, TOOL_CHANNELS_MAX, {0});
            capture.optSampleFreq = ToOptionalUnsigned(pRate, texts.strRate, 0xFFFFFFFFu);
            capture.optBitsPerSample = ToOptionalUnsigned(pBits, texts.strBits, 32);
            if (capture.optBitsPerSample && (*capture.optBitsPerSample == 0 || *capture.optBitsPerSample % 8 != 0)) {
                throw COptionError(pBits->get_name(), "'" + texts.strBits + "': WAV files take 8, 16, 24 or 32 bits");
            }
            capture.optGain = ToOptionalUnsigned(pGain, texts.strGain, 0xFFFFFFFFu);
            capture.optInterval = ToOptionalUnsigned(pInterval, texts.strInterval, 0xFFFFFFFFu);
            if (pDuration->count() != 0) {
                double dblSeconds = 0;
                std::string strError;
                if (!ParseSeconds(texts.strDuration, dblSeconds, strError)) {
                    throw COptionError(pDuration->get_name(), strError);
                }
                capture.optDuration = dblSeconds;
            }
            if (pMethod->count() != 0) {
                if (texts.strMethod == "callback") {
                    capture.eMethod = ECaptureMethod::Callback;
                } else if (texts.strMethod == "event") {
                    capture.eMethod = ECaptureMethod::Event;
                } else {
                    throw COptionError(pMethod->get_name(), "'" + texts.strMethod + "' is neither callback nor event");
                }
            }
            if (capture.strOutDir.empty()) {
                throw COptionError("--out", "the folder name is empty");
            }
        } else {
            const int nWhich = pRead->parsed() ? 0 : 1;
            options.eCommand = nWhich == 0 ? EToolCommand::EepromRead : EToolCommand::EepromWrite;
            EEPROM_OPTIONS& eeprom = options.Eeprom;
            eeprom.dwBoard = apEepromBoard[nWhich]->count() == 0
                                 ? 0
                                 : ToUnsigned(apEepromBoard[nWhich], texts.strEepromBoard, TOOL_BOARDS_MAX - 1);
            eeprom.dwAddress = ToUnsigned(apAddress[nWhich], texts.strAddress, 0xFF);
            if (nWhich == 1) {
                std::string strJoined;
                for (const std::string& strPart : texts.vecData) {
                    strJoined += (strJoined.empty() ? "" : " ") + strPart;
                }
                std::string strError;
                if (!ParseHexBytes(strJoined, eeprom.vecData, strError)) {
                    throw COptionError("--data", strError);
                }
                if (eeprom.vecData.size() != TOOL_EEPROM_BYTES) {
                    throw COptionError("--data", "16 bytes are needed, " + std::to_string(eeprom.vecData.size()) +
                                                     " were given");
                }
            }
        }
    } catch (const COptionError& e) {
        err << "audcap: " << e.Option() << ": " << e.Why() << "\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }
    return -1;
}
