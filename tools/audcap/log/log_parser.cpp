// The options of `audcap log`.
#include "log_parser.h"

#include <cstdlib>

#include "audcap/audcap.h"
#include "client/index_list.h"
#include "log_name_pattern.h"
#include "option_parsers.h"

namespace {

struct FORMAT_NAME {
    const char* pszName;
    EFileFormat eFormat;
};

constexpr FORMAT_NAME LOG_FORMATS[] = {
    {"wav", EFileFormat::Wav}, {"rf64", EFileFormat::Rf64}, {"w64", EFileFormat::W64},
    {"flac", EFileFormat::Flac}, {"caf", EFileFormat::Caf},
};

// A day at most: the grid counts from midnight, and a name carries at least the day.
constexpr double SEGMENT_SECONDS_MAX = 86400;

INDEX_SELECTION ReadSelection(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwLimit,
                              const char* pszWhat)
{
    INDEX_SELECTION selection;
    if (pOption->count() == 0) {
        return selection;
    }
    INDEX_LIST list;
    std::string strError;
    if (!ParseIndexList(strText, dwLimit, pszWhat, list, strError)) {
        throw COptionError(pOption->get_name(), strError);
    }
    return {list.bAll, std::move(list.vecIndices)};
}

}  // namespace

void CLogParser::Declare(CLI::App& app)
{
    m_pCommand = app.add_subcommand(
        "log", "Record every listed channel round the clock into segment files on the clock grid, until stopped");
    m_pCommand->fallthrough();
    m_pCommand->add_option("DIR", m_strDir, "Folder of the files and the journal")->required();
    m_pBoards = m_pCommand->add_option("-b,--boards", m_strBoards, "Boards: list such as 0,1 or 0-3, or all (0)")
                    ->type_name("LIST");
    m_pChannels = m_pCommand->add_option("-c,--channels", m_strChannels, "Channels of each board: list, or all (all)")
                      ->type_name("LIST");
    m_pRate = m_pCommand->add_option("-r,--rate", m_strRate, "Sample rate in Hz (the channels' current)")->type_name("HZ");
    m_pBits = m_pCommand->add_option("--bits", m_strBits, "Bits per sample: 8 or 16 (the channels' current)")
                  ->type_name("BITS");
    m_pGain = m_pCommand->add_option("-g,--gain", m_strGain, "Gain (the channels' current)")->type_name("N");
    m_pInterval = m_pCommand->add_option("-i,--interval", m_strInterval, "Notification interval in ms (the card's)")
                      ->type_name("MS");
    m_pFormat = m_pCommand->add_option("-f,--format", m_strFormat, "File format: wav, rf64, w64, flac or caf (wav)")
                    ->type_name("FORMAT");
    m_pCommand->add_flag("--interleave", m_bInterleave, "One file of all channels per segment instead of one each");
    m_pSegment = m_pCommand->add_option("-s,--segment", m_strSegment, "Segment length, 1 to 86400 (3600)")
                     ->type_name("SECONDS");
    m_pClock = m_pCommand->add_option("--clock", m_strClock, "Clock of the grid and the names: utc or local (utc)")
                   ->type_name("CLOCK");
    m_pLayout = m_pCommand
                    ->add_option("--layout", m_strLayout,
                                 "Names: flat, hierarchy, dailydir or accurate (the start to the hundredth) (dailydir)")
                    ->type_name("PRESET");
    m_pName = m_pCommand
                  ->add_option("-n,--name", m_strName,
                               "Name pattern instead of a layout: strftime fields (%Y %m %d %H %M %S ...), {board}, "
                               "{channel}, {cs} (hundredths); '/' makes folders inside DIR")
                  ->type_name("PATTERN");
    m_pBuffer = m_pCommand
                    ->add_option("--buffer", m_strBuffer, "Seconds of audio kept in memory while writing fails (60)")
                    ->type_name("SECONDS");
    m_pCommand->add_option("--journal", m_strJournal, "The JSON-lines journal (DIR/journal.jsonl)")->type_name("FILE");
    m_pCommand
        ->add_option("--hook", m_strHook,
                     "Program (and arguments, split at blanks, no shell) run for each finished segment and alarm, "
                     "with AUDCAP_EVENT, AUDCAP_FILE, AUDCAP_START, AUDCAP_FRAMES, AUDCAP_SHA256 ... in its environment")
        ->type_name("COMMAND");
    m_pHookTimeout = m_pCommand->add_option("--hook-timeout", m_strHookTimeout, "Seconds a hook may run (60)")
                         ->type_name("SECONDS");
    m_pMaxAge = m_pCommand->add_option("--max-age", m_strMaxAge, "Delete finished segments older than SECONDS")
                    ->type_name("SECONDS");
    m_pMinFree = m_pCommand->add_option("--min-free", m_strMinFree, "Delete the oldest segments while less than MB is free")
                     ->type_name("MB");
    m_pSilenceLevel = m_pCommand->add_option("--silence-level", m_strSilenceLevel, "A channel below DBFS is silent (-60)")
                          ->type_name("DBFS");
    m_pSilenceAfter = m_pCommand
                          ->add_option("--silence-after", m_strSilenceAfter,
                                       "Alarm when a channel is silent for SECONDS, and when it comes back (off)")
                          ->type_name("SECONDS");
}

void CLogParser::Read(TOOL_OPTIONS& options) const
{
    options.eCommand = EToolCommand::Log;
    CAPTURE_OPTIONS& card = options.Capture;
    LOG_OPTIONS& log = options.Log;
    card.Boards = ReadSelection(m_pBoards, m_strBoards, AUD_BOARDS_MAX, "board");
    card.Channels = m_pChannels->count() != 0 ? ReadSelection(m_pChannels, m_strChannels, AUD_CHANNELS_PER_BOARD, "channel")
                                              : INDEX_SELECTION{true, {}};
    card.optSampleFreq = ToOptionalUnsigned(m_pRate, m_strRate, 0xFFFFFFFFu);
    if (card.optSampleFreq == 0u) {
        throw COptionError("--rate", "'" + m_strRate + "' is no sample rate");
    }
    card.optBitsPerSample = ToOptionalUnsigned(m_pBits, m_strBits, 32);
    if (card.optBitsPerSample && *card.optBitsPerSample != 8 && *card.optBitsPerSample != 16) {
        throw COptionError("--bits", "'" + m_strBits + "': the card's samples have 8 or 16 bits");
    }
    card.optGain = ToOptionalUnsigned(m_pGain, m_strGain, 0xFFFFFFFFu);
    card.optInterval = ToOptionalUnsigned(m_pInterval, m_strInterval, 0xFFFFFFFFu);
    if (card.optInterval == 0u) {
        throw COptionError("--interval", "'" + m_strInterval + "' is no interval");
    }
    if (m_pFormat->count() != 0) {
        bool bKnown = false;
        for (const FORMAT_NAME& format : LOG_FORMATS) {
            if (m_strFormat == format.pszName) {
                card.eFormat = format.eFormat;
                bKnown = true;
            }
        }
        if (!bKnown) {
            throw COptionError("--format", "'" + m_strFormat + "' is none of wav, rf64, w64, flac and caf");
        }
    }
    card.bInterleave = m_bInterleave;
    card.strOutDir = m_strDir;
    if (card.strOutDir.empty()) {
        throw COptionError("DIR", "the folder name is empty");
    }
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
    log.strHook = m_strHook;
    log.dblHookTimeoutSeconds = ToOptionalSeconds(m_pHookTimeout, m_strHookTimeout, 0.0).value_or(log.dblHookTimeoutSeconds);
    log.optMaxAgeSeconds = ToOptionalSeconds(m_pMaxAge, m_strMaxAge, 1.0);
    log.optMinFreeMb = ToOptionalSeconds(m_pMinFree, m_strMinFree, 0.0);
    log.optSilenceSeconds = ToOptionalSeconds(m_pSilenceAfter, m_strSilenceAfter, 0.0);
    if (m_pSilenceLevel->count() != 0) {
        char* pszEnd = nullptr;
        log.dblSilenceDbfs = std::strtod(m_strSilenceLevel.c_str(), &pszEnd);
        if (m_strSilenceLevel.empty() || *pszEnd != '\0' || !(log.dblSilenceDbfs < 0) || log.dblSilenceDbfs < -96) {
            throw COptionError("--silence-level", "'" + m_strSilenceLevel + "' is no level from -96 to 0 dBFS");
        }
    }
    if (m_pName->count() != 0 && m_pLayout->count() != 0) {
        throw COptionError("--name", "give a layout or a name pattern, not both");
    }
    log.strName = m_pName->count() != 0 ? m_strName : CLogNamePattern::Preset(m_strLayout, card.bInterleave);
    if (log.strName.empty()) {
        throw COptionError("--layout", "'" + m_strLayout + "' is none of " + CLogNamePattern::PRESETS);
    }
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
    if (!card.bInterleave && (card.Boards.bAll || card.Boards.vecIndices.size() > 1) && !pattern.UsesBoard()) {
        throw COptionError("--name", "'" + log.strName + "' gives two boards' channels one file: put {board} in it");
    }
}
