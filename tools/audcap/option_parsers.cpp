// The conversions every subcommand parser uses, and the parsers of `info` and `eeprom`.
#include "option_parsers.h"

#include "audcap/audcap.h"
#include "client/index_list.h"
#include "value_parse.h"

// Converts option texts into typed settings in two phases: Declare binds member variables to CLI11
// options, and after the parse Read converts what they hold into TOOL_OPTIONS. The conversion
// functions throw COptionError with the option's name at the first bad value, so the target may be
// partly filled by then. The optional ones go by the option's count, not its text, which keeps an
// option that was not given apart from one with a bad value.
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
    // The text is not looked at when the option is absent, so an empty default never reaches the
    // number parser.
    if (pOption->count() == 0) {
        return std::nullopt;
    }
    return ToUnsigned(pOption, strText, dwMax);
}

std::optional<double> ToOptionalSeconds(const CLI::Option* pOption, const std::string& strText, double dblMin)
{
    if (pOption->count() == 0) {
        return std::nullopt;
    }
    double dblSeconds = 0;
    std::string strError;
    if (!ParseSeconds(strText, dblSeconds, strError)) {
        throw COptionError(pOption->get_name(), strError);
    }
    // The minimum itself is accepted: with dblMin 1, a value of 1 passes and 0.5 is refused.
    if (dblSeconds < dblMin) {
        throw COptionError(pOption->get_name(), "'" + strText + "' is below the shortest, " + std::to_string(static_cast<int>(dblMin)) +
                                                    " s");
    }
    return dblSeconds;
}

void CInfoParser::Declare(CLI::App& app)
{
    m_pCommand = app.add_subcommand("info", "Show system and board information, current properties and what each "
                                            "channel accepts");
    // Lets options this subcommand does not know be matched by the parent app, so they may also
    // follow the subcommand's name.
    m_pCommand->fallthrough();
    // CLI11 keeps a reference to the member and writes it during the parse, so this parser must
    // stay alive and in place until then.
    m_pCommand->add_flag("--json", m_bJson, "Print JSON for scripts");
    m_pCommand->add_flag("--eeprom", m_bEeprom, "Include each board's user EEPROM contents");
}

void CInfoParser::Read(TOOL_OPTIONS& options) const
{
    options.eCommand = EToolCommand::Info;
    options.Info.bJson = m_bJson;
    options.Info.bEeprom = m_bEeprom;
}

void CEepromParser::Declare(CLI::App& app)
{
    m_pCommand = app.add_subcommand("eeprom", "Read or write 16 bytes of a board's user EEPROM");
    m_pCommand->fallthrough();
    m_pRead = m_pCommand->add_subcommand("read", "Print the 16 bytes at an address as hex");
    m_pWrite = m_pCommand->add_subcommand("write", "Write 16 bytes given as hex at an address");
    CLI::App* apCommands[2] = {m_pRead, m_pWrite};
    // Both actions store into the same strings but have their own option objects, kept at index 0
    // for read and 1 for write. Read needs the right one, as only the option of the action that
    // was used has a count.
    for (int i = 0; i < 2; ++i) {
        apCommands[i]->fallthrough();
        m_apBoard[i] = apCommands[i]->add_option("-b,--board", m_strBoard, "Board (0)")->type_name("N");
        m_apAddress[i] = apCommands[i]
                             ->add_option("-a,--address", m_strAddress, "Byte address, 0-255 (0x.. for hex)")
                             ->type_name("ADDRESS")
                             ->required();
    }
    m_pWrite->add_option("--data", m_vecData, "16 bytes as hex: 32 digits, optionally separated by blanks or ':'")
        ->type_name("HEX")
        ->required();
}

void CEepromParser::Read(TOOL_OPTIONS& options) const
{
    // Whatever is not a read is taken as a write, so a bare `eeprom` has to be sorted out with
    // LacksAction before this is called.
    const int nWhich = m_pRead->parsed() ? 0 : 1;
    options.eCommand = nWhich == 0 ? EToolCommand::EepromRead : EToolCommand::EepromWrite;
    EEPROM_OPTIONS& eeprom = options.Eeprom;
    // The limit is the highest index, one below the number of boards.
    eeprom.dwBoard = m_apBoard[nWhich]->count() == 0 ? 0 : ToUnsigned(m_apBoard[nWhich], m_strBoard, AUD_BOARDS_MAX - 1);
    eeprom.dwAddress = ToUnsigned(m_apAddress[nWhich], m_strAddress, 0xFF);
    if (nWhich == 0) {
        return;
    }
    // CLI11 may deliver the data as several arguments. Joined with blanks, "00 11" given as two
    // arguments reads like one quoted text.
    std::string strJoined;
    for (const std::string& strPart : m_vecData) {
        strJoined += (strJoined.empty() ? "" : " ") + strPart;
    }
    std::string strError;
    if (!ParseHexBytes(strJoined, eeprom.vecData, strError)) {
        throw COptionError("--data", strError);
    }
    // The hex parser takes the digits it gets, so the length is checked apart, after the parse,
    // and the message can tell how many bytes were given.
    if (eeprom.vecData.size() != TOOL_EEPROM_BYTES) {
        throw COptionError("--data", "16 bytes are needed, " + std::to_string(eeprom.vecData.size()) + " were given");
    }
}

namespace {

struct FORMAT_NAME {
    const char* pszName;
    EFileFormat eFormat;
};

constexpr FORMAT_NAME FORMAT_NAMES[] = {
    {"wav", EFileFormat::Wav},   {"rf64", EFileFormat::Rf64}, {"w64", EFileFormat::W64},
    {"flac", EFileFormat::Flac}, {"caf", EFileFormat::Caf},   {"raw", EFileFormat::Raw},
};

}  // namespace

INDEX_SELECTION ToSelection(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwLimit,
                            const char* pszWhat)
{
    INDEX_SELECTION selection;
    // Without the option the selection keeps its default state, and the list parser is not called.
    if (pOption->count() == 0) {
        return selection;
    }
    INDEX_LIST list;
    std::string strError;
    if (!ParseIndexList(strText, dwLimit, pszWhat, list, strError)) {
        throw COptionError(pOption->get_name(), strError);
    }
    selection.bAll = list.bAll;
    selection.vecIndices = std::move(list.vecIndices);
    return selection;
}

void ToCardFormat(const CLI::Option* pRate, const std::string& strRate, const CLI::Option* pBits,
                  const std::string& strBits, const CLI::Option* pGain, const std::string& strGain,
                  const CLI::Option* pInterval, const std::string& strInterval, CAPTURE_OPTIONS& capture)
{
    capture.optSampleFreq = ToOptionalUnsigned(pRate, strRate, 0xFFFFFFFFu);
    // An empty optional does not equal 0u, so this refuses just a zero that was given; a missing
    // rate passes and stays unset.
    if (capture.optSampleFreq == 0u) {
        throw COptionError("--rate", "'" + strRate + "' is no sample rate");
    }
    // The limit of 32 is wider than what is accepted, so that 24 or 32 gets the message about the
    // card's samples below instead of a plain range error.
    capture.optBitsPerSample = ToOptionalUnsigned(pBits, strBits, 32);
    if (capture.optBitsPerSample && *capture.optBitsPerSample != 8 && *capture.optBitsPerSample != 16) {
        throw COptionError("--bits", "'" + strBits + "': the card's samples have 8 or 16 bits");
    }
    capture.optGain = ToOptionalUnsigned(pGain, strGain, 0xFFFFFFFFu);
    capture.optInterval = ToOptionalUnsigned(pInterval, strInterval, 0xFFFFFFFFu);
    if (capture.optInterval == 0u) {
        throw COptionError("--interval", "'" + strInterval + "' is no interval");
    }
}

EFileFormat ToFileFormat(const std::string& strText, bool bRaw)
{
    for (const FORMAT_NAME& format : FORMAT_NAMES) {
        // The match is exact, so "WAV" is refused. Where bRaw is false, "raw" matches no entry and
        // falls through to the error, whose list then leaves it out.
        if (strText == format.pszName && (bRaw || format.eFormat != EFileFormat::Raw)) {
            return format.eFormat;
        }
    }
    throw COptionError("--format", "'" + strText + "' is none of " +
                                       (bRaw ? "wav, rf64, w64, flac, caf and raw" : "wav, rf64, w64, flac and caf"));
}
