// The options of `audcap log`.
#include "log_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "audcap/audcap.h"
#include "command_words.h"
#include "listen_address.h"
#include "log_name_pattern.h"
#include "option_parsers.h"

namespace {

// A day at most: the grid counts from midnight, and a name carries at least the day.
constexpr double SEGMENT_SECONDS_MAX = 86400;


// Cuts blanks, tabs and carriage returns off both ends and gives an empty string when nothing else
// is there. The carriage return matters because std::getline leaves it at the end of each line of
// a file with CRLF ends. For " 60 \r" the first kept character is at 1 and the last at 2, so 2 - 1
// + 1 = 2 characters remain: "60".
std::string Trim(const std::string& strText)
{
    const std::size_t nStart = strText.find_first_not_of(" \t\r");
    if (nStart == std::string::npos) {
        return {};
    }
    return strText.substr(nStart, strText.find_last_not_of(" \t\r") - nStart + 1);
}

}  // namespace

// Registers the subcommand and binds every option to a member string as plain text, so nothing is
// checked while CLI11 parses. That lets a value from the command line and one from the --config
// file take the same way through ReadValues. An option wrapped in Setting can also be set in the
// file; --config and --interleave are the two that are not wrapped.
void CLogParser::Declare(CLI::App& app)
{
    m_pCommand = app.add_subcommand(
        "log", "Record every listed channel round the clock into segment files on the clock grid, until stopped");
    // Lets options that this subcommand does not know go up to the parent app, so the tool's
    // general options may also stand after "log".
    m_pCommand->fallthrough();
    m_pConfig = m_pCommand
                    ->add_option("--config", m_strConfig,
                                 "Settings from FILE: 'name = value' lines, the names of the long options without "
                                 "dashes (folder for DIR); the command line wins")
                    ->type_name("FILE");
    // The folder is not marked as required here, because it may still come from the --config file,
    // which is read after parsing. ReadValues refuses an empty one.
    Setting(m_pCommand->add_option("DIR", m_strDir, "Folder of the files and the journal (or folder in --config)"), &m_strDir);
    m_pBoards = Setting(m_pCommand->add_option("-b,--boards", m_strBoards, "Boards: list such as 0,1 or 0-3, or all (0)")
                    ->type_name("LIST"), &m_strBoards);
    m_pChannels = Setting(m_pCommand->add_option("-c,--channels", m_strChannels, "Channels of each board: list, or all (all)")
                      ->type_name("LIST"), &m_strChannels);
    m_pRate = Setting(m_pCommand->add_option("-r,--rate", m_strRate, "Sample rate in Hz (the channels' current)")->type_name("HZ"), &m_strRate);
    m_pBits = Setting(m_pCommand->add_option("--bits", m_strBits, "Bits per sample: 8 or 16 (the channels' current)")
                  ->type_name("BITS"), &m_strBits);
    m_pGain = Setting(m_pCommand->add_option("-g,--gain", m_strGain, "Gain (the channels' current)")->type_name("N"), &m_strGain);
    m_pInterval = Setting(m_pCommand->add_option("-i,--interval", m_strInterval, "Notification interval in ms (the card's)")
                      ->type_name("MS"), &m_strInterval);
    m_pFormat = Setting(m_pCommand->add_option("-f,--format", m_strFormat, "File format: wav, rf64, w64, flac or caf (wav)")
                    ->type_name("FORMAT"), &m_strFormat);
    // A flag has no text of its own to store, so it stays out of the settings list, and ReadConfig
    // handles its name separately.
    m_pInterleave = m_pCommand->add_flag("--interleave", m_bInterleave, "One file of all channels per segment instead of one each");
    m_pSegment = Setting(m_pCommand->add_option("-s,--segment", m_strSegment, "Segment length, 1 to 86400 (3600)")
                     ->type_name("SECONDS"), &m_strSegment);
    m_pClock = Setting(m_pCommand->add_option("--clock", m_strClock, "Clock of the grid and the names: utc or local (utc)")
                   ->type_name("CLOCK"), &m_strClock);
    m_pLayout = Setting(m_pCommand->add_option("--layout", m_strLayout,
                                 "Names: flat, hierarchy, dailydir or accurate (the start to the hundredth) (dailydir)")
                    ->type_name("PRESET"), &m_strLayout);
    m_pName = Setting(m_pCommand->add_option("-n,--name", m_strName,
                               "Name pattern instead of a layout: strftime fields (%Y %m %d %H %M %S ...), {board}, "
                               "{channel}, {cs} (hundredths); '/' makes folders inside DIR")
                  ->type_name("PATTERN"), &m_strName);
    m_pBuffer = Setting(m_pCommand->add_option("--buffer", m_strBuffer, "Seconds of audio kept in memory while writing fails (60)")
                    ->type_name("SECONDS"), &m_strBuffer);
    Setting(m_pCommand->add_option("--journal", m_strJournal, "The JSON-lines journal (DIR/journal.jsonl)")->type_name("FILE"), &m_strJournal);
    Setting(m_pCommand->add_option("--hook", m_strHook,
                     "Program and arguments (split at blanks, quotes as in a shell, nothing expanded, no shell) run "
                     "for each finished segment and alarm, with AUDCAP_EVENT, AUDCAP_FILE, AUDCAP_START, AUDCAP_FRAMES, AUDCAP_SHA256 ... in its environment")
        ->type_name("COMMAND"), &m_strHook);
    m_pHookTimeout = Setting(m_pCommand->add_option("--hook-timeout", m_strHookTimeout, "Seconds a hook may run (60)")
                         ->type_name("SECONDS"), &m_strHookTimeout);
    m_pMaxAge = Setting(m_pCommand->add_option("--max-age", m_strMaxAge, "Delete finished segments older than SECONDS")
                    ->type_name("SECONDS"), &m_strMaxAge);
    m_pMinFree = Setting(m_pCommand->add_option("--min-free", m_strMinFree, "Delete the oldest segments while less than MB is free")
                     ->type_name("MB"), &m_strMinFree);
    m_pSilenceLevel = Setting(m_pCommand->add_option("--silence-level", m_strSilenceLevel, "A channel below DBFS is silent (-60)")
                          ->type_name("DBFS"), &m_strSilenceLevel);
    m_pSilenceAfter = Setting(m_pCommand->add_option("--silence-after", m_strSilenceAfter,
                                       "Alarm when a channel is silent for SECONDS, and when it comes back (off)")
                          ->type_name("SECONDS"), &m_strSilenceAfter);
    Setting(m_pCommand->add_option("--metrics", m_strMetrics,
                                   "Serve metrics (Prometheus text) at http://[ADDRESS:]PORT/metrics, on 127.0.0.1 "
                                   "unless ADDRESS is given (off)")
                ->type_name("[ADDRESS:]PORT"),
            &m_strMetrics);
}

// Notes which string belongs to the option, so that ReadConfig can find both by name, and hands
// the option back so that the calls in Declare can keep the pointer.
CLI::Option* CLogParser::Setting(CLI::Option* pOption, std::string* pstrValue)
{
    m_vecSettings.push_back({pOption, pstrValue});
    return pOption;
}

// Reads the file line by line and gives each value to its option as if it had been typed, unless
// the command line has set that option. Blank lines and lines that begin with # or ; are skipped;
// a # further on in a line belongs to the value. Text without an equals sign, a repeated name and
// an unknown name each end the reading with an error that names the file and line.
void CLogParser::ReadConfig()
{
    std::ifstream in(m_strConfig);
    if (!in) {
        throw COptionError("--config", m_strConfig + ": " + std::strerror(errno));
    }
    std::map<std::string, std::size_t> mapSeen;
    std::size_t nLine = 0;
    for (std::string strLine; std::getline(in, strLine);) {
        ++nLine;
        const std::string strWhere = m_strConfig + ":" + std::to_string(nLine);
        const std::string strText = Trim(strLine);
        if (strText.empty() || strText[0] == '#' || strText[0] == ';') {
            continue;
        }
        // The first equals sign divides the line, so later ones stay in the value: "hook = env A=1
        // prog" gives the name "hook" and the value "env A=1 prog".
        const std::size_t nEquals = strText.find('=');
        if (nEquals == std::string::npos) {
            throw COptionError(strWhere, "'" + strText + "' is no setting: write 'name = value'");
        }
        const std::string strKey = Trim(strText.substr(0, nEquals));
        std::string strValue = Trim(strText.substr(nEquals + 1));
        // A value wholly in double quotes is the value without them; one with quotes inside
        // keeps them all, for the hook's words.
        if (strValue.size() >= 2 && strValue.front() == '"' && strValue.back() == '"' &&
            strValue.find('"', 1) == strValue.size() - 1) {
            // "my dir" in quotes has 8 characters, and the 6 between the quotes are kept. In a
            // value such as "a b" "c" the second quote is at 4 while the last character is at 8,
            // so the value stays as written.
            strValue = strValue.substr(1, strValue.size() - 2);
        }
        // Repeats are refused rather than letting the last one win, even when the command line
        // overrides the setting anyway. The stored line number tells the user where the first one
        // is.
        if (const auto seen = mapSeen.find(strKey); seen != mapSeen.end()) {
            throw COptionError(strWhere, strKey + " is set already on line " + std::to_string(seen->second));
        }
        mapSeen[strKey] = nLine;
        if (strKey == "interleave") {
            if (strValue != "yes" && strValue != "no" && strValue != "true" && strValue != "false") {
                throw COptionError(strWhere, "interleave: '" + strValue + "' is neither yes nor no");
            }
            // The value is checked before this test, so a bad word is an error even if
            // --interleave was given. As the flag can only switch interleaving on, "no" in the
            // file does not undo it.
            if (m_pInterleave->count() == 0) {
                m_bInterleave = strValue == "yes" || strValue == "true";
            }
            continue;
        }
        // Turns the name in the file into what get_name() returns for the option: "segment"
        // becomes "--segment", and "folder" becomes the positional DIR. Short names do not match,
        // since get_name() prefers the long one.
        const std::string strName = strKey == "folder" ? "DIR" : "--" + strKey;
        bool bKnown = false;
        for (const SETTING& setting : m_vecSettings) {
            if (setting.pOption->get_name() != strName || strKey == "DIR") {
                continue;
            }
            bKnown = true;
            if (setting.pOption->count() == 0) {  // the command line wins
                // Adding a result makes count() nonzero, which is how ReadValues tells a given
                // option from a default. The string has to be set by hand as well, because CLI11
                // fills the bound variables while it parses, and that is over by now.
                setting.pOption->add_result(strValue);
                *setting.pstrValue = strValue;
                // Remembered only when the file's value is really used, so that Read does not
                // blame the file for a value from the command line.
                m_mapOrigins[strName] = strWhere;
            }
        }
        if (!bKnown) {
            std::string strNames = "folder, interleave";
            for (const SETTING& setting : m_vecSettings) {
                if (setting.pOption->get_name() != "DIR") {
                    strNames += ", " + setting.pOption->get_name().substr(2);
                }
            }
            throw COptionError(strWhere, "'" + strKey + "' is no setting: the settings are " + strNames);
        }
    }
}

// Must run after CLI11 has parsed the command line, since count() decides which values of the file
// are taken. Errors of ReadConfig name their line already, so only ReadValues is inside the try
// block.
void CLogParser::Read(TOOL_OPTIONS& options)
{
    if (m_pConfig->count() != 0) {
        ReadConfig();
    }
    try {
        ReadValues(options);
    } catch (const COptionError& e) {
        // A value from the file is named by its line.
        const auto origin = m_mapOrigins.find(e.Option());
        // The bad value came from the command line or is a default, so the error already names the
        // right option.
        if (origin == m_mapOrigins.end()) {
            throw;
        }
        throw COptionError(origin->second, (e.Option() == "DIR" ? "folder" : e.Option().substr(2)) + ": " + e.Why());
    }
}

// Turns the collected text into typed options and checks them against each other. An option that
// was not given leaves the default in LOG_OPTIONS or CAPTURE_OPTIONS alone. Each COptionError must
// carry the option's long name with its dashes, or DIR, because Read looks up that exact name to
// find the line of the file. After an error the options are only partly filled.
void CLogParser::ReadValues(TOOL_OPTIONS& options) const
{
    options.eCommand = EToolCommand::Log;
    CAPTURE_OPTIONS& card = options.Capture;
    LOG_OPTIONS& log = options.Log;
    card.Boards = ToSelection(m_pBoards, m_strBoards, AUD_BOARDS_MAX, "board");
    // Without the option every channel is taken: the selection's "all" mark is set and its list
    // stays empty.
    card.Channels = m_pChannels->count() != 0 ? ToSelection(m_pChannels, m_strChannels, AUD_CHANNELS_PER_BOARD, "channel")
                                              : INDEX_SELECTION{true, {}};
    ToCardFormat(m_pRate, m_strRate, m_pBits, m_strBits, m_pGain, m_strGain, m_pInterval, m_strInterval, card);
    if (m_pFormat->count() != 0) {
        card.eFormat = ToFileFormat(m_strFormat, false);
    }
    card.bInterleave = m_bInterleave;
    card.strOutDir = m_strDir;
    if (card.strOutDir.empty()) {
        throw COptionError("DIR", "name the folder (DIR, or folder in --config)");
    }
    // No value from the option means the 3600 already in the structure stays. The upper limit is
    // tested separately below.
    log.dblSegmentSeconds = ToOptionalSeconds(m_pSegment, m_strSegment, 1.0).value_or(log.dblSegmentSeconds);
    if (log.dblSegmentSeconds > SEGMENT_SECONDS_MAX) {
        throw COptionError("--segment", "'" + m_strSegment + "' is longer than a day (86400 s)");
    }
    if (m_pClock->count() != 0) {
        if (m_strClock != "utc" && m_strClock != "local") {
            throw COptionError("--clock", "'" + m_strClock + "' is neither utc nor local");
        }
        log.eClock = m_strClock == "utc" ? ELogClock::Utc : ELogClock::Local;
    }
    log.dblBufferSeconds = ToOptionalSeconds(m_pBuffer, m_strBuffer, 0.0).value_or(log.dblBufferSeconds);
    log.strJournal = m_strJournal;
    std::string strHookError;
    if (!SplitCommand(m_strHook, log.vecHook, strHookError)) {
        throw COptionError("--hook", strHookError);
    }
    log.dblHookTimeoutSeconds = ToOptionalSeconds(m_pHookTimeout, m_strHookTimeout, 0.0).value_or(log.dblHookTimeoutSeconds);
    // No value_or here, unlike the durations above: an empty optional is itself the setting and
    // means that age deletes nothing. The free-space and silence options below work the same way.
    log.optMaxAgeSeconds = ToOptionalSeconds(m_pMaxAge, m_strMaxAge, 1.0);
    // This number is in megabytes, not seconds; it only shares the number parser. CLogger::Run
    // multiplies it by 1e6 to get bytes.
    log.optMinFreeMb = ToOptionalSeconds(m_pMinFree, m_strMinFree, 0.0);
    log.optSilenceSeconds = ToOptionalSeconds(m_pSilenceAfter, m_strSilenceAfter, 0.0);
    if (m_pSilenceLevel->count() != 0) {
        char* pszEnd = nullptr;
        log.dblSilenceDbfs = std::strtod(m_strSilenceLevel.c_str(), &pszEnd);
        // The whole text must be a number, so "-60dB" fails at the "d". The comparison is written
        // as a negation because nan is not below 0 either and would slip through a test for >= 0.
        // So -0.5 passes and -97 does not.
        if (m_strSilenceLevel.empty() || *pszEnd != '\0' || !(log.dblSilenceDbfs < 0) || log.dblSilenceDbfs < -96) {
            throw COptionError("--silence-level", "'" + m_strSilenceLevel + "' is no level from -96 to 0 dBFS");
        }
    }
    log.strMetrics = m_strMetrics;
    // Parsed here just to report a bad address before recording starts; the parts are dropped, and
    // CLogger::Run parses the same text again when it starts the server.
    if (!log.strMetrics.empty()) {
        std::string strAddress;
        std::uint16_t wPort = 0;
        std::string strError;
        if (!ParseListenAddress(log.strMetrics, strAddress, wPort, strError)) {
            throw COptionError("--metrics", strError);
        }
    }
    // Values from the file count here too, so a layout in --config and --name on the command line
    // exclude each other.
    if (m_pName->count() != 0 && m_pLayout->count() != 0) {
        throw COptionError("--name", "give a layout or a name pattern, not both");
    }
    log.strName = m_pName->count() != 0 ? m_strName : CLogNamePattern::Preset(m_strLayout, card.bInterleave);
    if (log.strName.empty()) {
        throw COptionError("--layout", "'" + m_strLayout + "' is none of " + CLogNamePattern::PRESETS);
    }
    // Parsed for the checks below, which keep two channels from being given one file name; the
    // text itself is what goes on to the logger.
    CLogNamePattern pattern;
    std::string strError;
    if (!pattern.Parse(log.strName, strError)) {
        throw COptionError("--name", strError);
    }
    if (card.bInterleave && pattern.UsesBoardOrChannel()) {
        throw COptionError("--name", "an interleaved file holds every channel: {board} and {channel} have no value");
    }
    if (!card.bInterleave && !pattern.UsesChannel()) {
        throw COptionError("--name", "'" + log.strName + "' gives every channel the same file: put {channel} in it");
    }
    // A single board needs no {board}. With boards 0 and 1 and a pattern that has only {channel},
    // channel 0 of both would get the same name. "All" counts as several, because the number of
    // boards is not looked up here.
    if (!card.bInterleave && (card.Boards.bAll || card.Boards.vecIndices.size() > 1) && !pattern.UsesBoard()) {
        throw COptionError("--name", "'" + log.strName + "' gives two boards' channels one file: put {board} in it");
    }
}
