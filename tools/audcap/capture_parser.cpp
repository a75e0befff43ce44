// The options of `audcap capture`.
#include "audcap/audcap.h"
#include "name_pattern.h"
#include "option_parsers.h"
#include "value_parse.h"

// Each value is taken as plain text and converted in Read, where a bad one becomes a COptionError
// naming its option. The option pointers are kept because their count() tells whether the user
// gave the option, which the text alone cannot. Declare must therefore have run before Read, which
// dereferences them.
void CCaptureParser::Declare(CLI::App& app)
{
    m_pCommand = app.add_subcommand("capture", "Capture audio into files or onto standard output (Ctrl-C stops)");
    // Lets options that this subcommand does not know pass up to the main command, so that they
    // may also be written after "capture".
    m_pCommand->fallthrough();
    m_pBoards = m_pCommand
                    ->add_option("-b,--boards", m_strBoards,
                                 "Boards to capture: list such as 0,1 or 0-3, or all that the system has (0)")
                    ->type_name("LIST");
    m_pChannels = m_pCommand
                      ->add_option("-c,--channels", m_strChannels,
                                   "Channels of each board: list such as 0,2,5-7, or all that each board has (0)")
                      ->type_name("LIST");
    m_pRate = m_pCommand->add_option("-r,--rate", m_strRate, "Sample rate in Hz (the channels' current)")->type_name("HZ");
    m_pBits = m_pCommand->add_option("--bits", m_strBits, "Bits per sample: 8 or 16 (the channels' current)")
                  ->type_name("BITS");
    m_pGain = m_pCommand->add_option("-g,--gain", m_strGain, "Gain (the channels' current)")->type_name("N");
    m_pInterval = m_pCommand->add_option("-i,--interval", m_strInterval, "Notification interval in ms (the card's current)")
                      ->type_name("MS");
    m_pDuration = m_pCommand->add_option("-d,--duration", m_strDuration, "Seconds of audio to keep (until stopped)")
                      ->type_name("SECONDS");
    m_pSegment = m_pCommand
                     ->add_option("-s,--segment", m_strSegment,
                                  "Start new files every SECONDS of audio, at 1 or more (one file each)")
                     ->type_name("SECONDS");
    m_pMethod = m_pCommand
                    ->add_option("-m,--method", m_strMethod,
                                 "Delivery: callback (on the library's worker) or event (collected) (callback)")
                    ->type_name("METHOD");
    m_pFormat = m_pCommand
                    ->add_option("-f,--format", m_strFormat,
                                 "File format: wav, rf64, w64, flac or caf; raw for -o - only (wav)")
                    ->type_name("FORMAT");
    m_pCommand->add_option("-o,--out", m_strOut, "Folder for the files, or - for one stream on standard output (.)")
        ->type_name("DIR");
    m_pName = m_pCommand
                  ->add_option("-n,--name", m_strName,
                               "File name pattern: {board}, {channel}, {start} (UTC), {segment} "
                               "(board{board}_ch{channel}, capture with --interleave; _{start} added with --segment)")
                  ->type_name("PATTERN");
    m_pCommand->add_flag("--interleave", m_bInterleave, "One file of all channels instead of one file each");
    m_pCommand->add_flag("--overwrite", m_bOverwrite,
                         "Replace files of the names the capture begins with (a taken name is refused)");
    m_pCommand->add_flag("--json", m_bJson, "Print the summary as JSON on standard output");
}

INDEX_SELECTION CCaptureParser::ReadSelection(const CLI::Option* pOption, const std::string& strText,
                                              std::uint32_t dwLimit, const char* pszWhat) const
{
    return ToSelection(pOption, strText, dwLimit, pszWhat);
}

// Read calls this last, since the checks here depend on optSegment being set. The first conflict
// found is thrown. For standard output it returns early and leaves strName alone, as there is no
// file to name.
void CCaptureParser::ReadOutput(CAPTURE_OPTIONS& capture) const
{
    if (m_pFormat->count() != 0) {
        capture.eFormat = ToFileFormat(m_strFormat, true);
    }
    capture.strOutDir = m_strOut;
    if (capture.strOutDir.empty()) {
        throw COptionError("--out", "the folder name is empty");
    }
    capture.bInterleave = m_bInterleave;
    capture.bOverwrite = m_bOverwrite;
    capture.bJson = m_bJson;
    if (capture.ToStdout()) {
        // One stream, without a folder, names or a seekable file for a header.
        if (capture.eFormat != EFileFormat::Wav && capture.eFormat != EFileFormat::Raw) {
            throw COptionError("--format", "standard output takes wav or raw, not " + m_strFormat);
        }
        if (capture.optSegment || m_pName->count() != 0 || capture.bOverwrite) {
            // Names the option at fault in the same order as the condition tests them: with both
            // --name and --overwrite given, the message is about --name.
            throw COptionError(capture.optSegment ? "--segment" : m_pName->count() != 0 ? "--name" : "--overwrite",
                               "standard output is one stream, not files");
        }
        // Both would be written to the same stream, and the JSON text would end up among the
        // samples.
        if (capture.bJson) {
            throw COptionError("--json", "standard output carries the audio (-o -)");
        }
        // One stream can only carry the channels together, so the setting is forced on whether or
        // not --interleave was given.
        capture.bInterleave = true;
        return;
    }
    // Reached for a folder only, since the branch above has returned for standard output.
    if (capture.eFormat == EFileFormat::Raw) {
        throw COptionError("--format", "raw is for standard output only (-o -)");
    }
    // The default depends on both settings so that it suits the checks below. By the help text,
    // --interleave with --segment gives capture_{start}, which has no channel field and differs
    // from segment to segment.
    capture.strName = m_pName->count() != 0 ? m_strName : CNamePattern::Default(capture.bInterleave, capture.optSegment.has_value());
    CNamePattern pattern;
    std::string strError;
    // The pattern has to be parsed first, as the two checks that follow ask it which fields it
    // uses.
    if (!pattern.Parse(capture.strName, strError)) {
        throw COptionError("--name", strError);
    }
    if (capture.bInterleave && pattern.Uses(CNamePattern::FIELD_BOARD | CNamePattern::FIELD_CHANNEL)) {
        throw COptionError("--name", "an interleaved file holds every channel: {board} and {channel} have no value");
    }
    // With --name take --segment 60, the second segment would want the name that the first already
    // has, so the pattern is refused before the card is touched.
    if (capture.optSegment && !pattern.Uses(CNamePattern::FIELD_START | CNamePattern::FIELD_SEGMENT)) {
        throw COptionError("--name", "'" + capture.strName +
                                         "' gives every segment the same file: put {start} or {segment} in it");
    }
}

void CCaptureParser::Read(TOOL_OPTIONS& options) const
{
    // The order matters at the end: ReadOutput relies on the segment length read here.
    options.eCommand = EToolCommand::Capture;
    CAPTURE_OPTIONS& capture = options.Capture;
    // The limits are the library's own maxima, not what this system has. An index that passes here
    // can still be refused by CCapturePlan, which asks the device.
    capture.Boards = ReadSelection(m_pBoards, m_strBoards, AUD_BOARDS_MAX, "board");
    capture.Channels = ReadSelection(m_pChannels, m_strChannels, AUD_CHANNELS_PER_BOARD, "channel");
    ToCardFormat(m_pRate, m_strRate, m_pBits, m_strBits, m_pGain, m_strGain, m_pInterval, m_strInterval, capture);
    // Without the option there is no value, and the capture runs until it is stopped. The last
    // argument is the lower bound; a segment has a larger one than a duration, so that files do
    // not follow each other too quickly.
    capture.optDuration = ToOptionalSeconds(m_pDuration, m_strDuration, 0);
    capture.optSegment = ToOptionalSeconds(m_pSegment, m_strSegment, TOOL_SEGMENT_SECONDS_MIN);
    // Without --method the field keeps the value it was created with. The comparison is exact, so
    // "Event" with a capital is refused like an unknown word.
    if (m_pMethod->count() != 0) {
        if (m_strMethod == "callback") {
            capture.eMethod = ECaptureMethod::Callback;
        } else if (m_strMethod == "event") {
            capture.eMethod = ECaptureMethod::Event;
        } else {
            throw COptionError("--method", "'" + m_strMethod + "' is neither callback nor event");
        }
    }
    ReadOutput(capture);
}
