// The tool's command line, read with CLI11: the options every command takes, then the
// subcommand's own parser.
#include "options.h"

#include <memory>

#include "client/index_list.h"
#include "log_parser.h"
#include "option_parsers.h"
#include "tool_version.h"

namespace {

constexpr const char* USAGE_HINT = "Run 'audcap --help' or 'audcap <command> --help' for usage.";

// --help-all shows the options of commands within commands (eeprom read, eeprom write) too:
// CLI11 lists those only by name.
class CHelpAllFormatter : public CLI::Formatter {
public:
    // CLI11 formats the help of a nested command in Sub mode, which would list that command's own
    // commands by name alone. Passing All on in its place makes the base class expand them in
    // turn. Normal mode goes through unchanged, so plain --help keeps its short list.
    std::string make_subcommands(const CLI::App* pApp, CLI::AppFormatMode eMode) const override
    {
        return CLI::Formatter::make_subcommands(pApp, eMode == CLI::AppFormatMode::Sub ? CLI::AppFormatMode::All : eMode);
    }
};

// Turns the parser's false and message into a COptionError that names where the text came from, so
// a bad option and a bad environment variable are reported by the same catch in ParseOptions.
std::uint32_t ToVirtualBoards(const std::string& strWhere, const std::string& strText)
{
    std::uint32_t dwBoards = 0;
    std::string strError;
    if (!ParseVirtualBoards(strText, dwBoards, strError)) {
        throw COptionError(strWhere, strError);
    }
    return dwBoards;
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, const char* pszVirtualBoards, TOOL_OPTIONS& options,
                 std::ostream& out, std::ostream& err)
{
    CLI::App app{"audcap: information, capture to files and user EEPROM access for the audio capture card.\n"
                 "Uses a capture board when one opens, otherwise the built-in virtual card.",
                 "audcap"};
    // Lets an option the command does not know go up to the app, so "audcap capture --quiet" works
    // like "audcap --quiet capture". Commands inherit this when they are added, so it has to be
    // set before the Declare calls.
    app.fallthrough();
    app.formatter(std::make_shared<CHelpAllFormatter>());  // before the commands, which take it on
    app.set_version_flag("--version", VersionText(), "Print the tool's and the library's versions");
    app.set_help_all_flag("--help-all", "Print the help of every command");
    app.add_flag("--virtual", options.bVirtual, "Use the built-in virtual card even when a board is present");
    // Kept as text, so that the option and the variable go through the same check and give the
    // same messages.
    std::string strVirtualBoards;
    CLI::Option* pVirtualBoards =
        app.add_option("--virtual-boards", strVirtualBoards,
                       std::string("Use the virtual card with N boards, 1-4 (also from ") + TOOL_VIRTUAL_BOARDS_VARIABLE +
                           ")")
            ->type_name("N");
    app.add_flag("-q,--quiet", options.bQuiet, "Print nothing on standard error but errors");

    CInfoParser info;
    CCaptureParser capture;
    CEepromParser eeprom;
    CLogParser log;
    info.Declare(app);
    capture.Declare(app);
    eeprom.Declare(app);
    log.Declare(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports help and version requests as exceptions too, with exit code 0. Real errors
        // get the tool's own message and exit code in place of CLI11's.
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);  // help or versions
            return TOOL_EXIT_OK;
        }
        err << "audcap: " << e.what() << "\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }

    // CLI11 is not told that a command is required, so a bare "audcap" parses without error and is
    // caught here. The last else of the chain below relies on this check.
    if (!info.Parsed() && !capture.Parsed() && !eeprom.Parsed() && !log.Parsed()) {
        err << "audcap: name a command: info, capture, log or eeprom\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }
    if (eeprom.LacksAction()) {
        err << "audcap: eeprom: name what to do: read or write\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }

    try {
        // The option wins: when it is given, the variable is not even parsed, so a bad value there
        // does no harm. With 3 in the variable and 2 in the option, the card has 2 boards. Only a
        // null pointer counts as unset.
        if (pVirtualBoards->count() != 0) {
            options.dwVirtualBoards = ToVirtualBoards("--virtual-boards", strVirtualBoards);
            options.bVirtual = true;
        } else if (pszVirtualBoards != nullptr) {
            options.dwVirtualBoards = ToVirtualBoards(TOOL_VIRTUAL_BOARDS_VARIABLE, pszVirtualBoards);
            options.bVirtual = true;
        }
        if (info.Parsed()) {
            info.Read(options);
        } else if (capture.Parsed()) {
            capture.Read(options);
        } else if (log.Parsed()) {
            log.Read(options);
        } else {
            eeprom.Read(options);
        }
    } catch (const COptionError& e) {
        // Options may be partly filled by now, so the caller must not use them after this return.
        err << "audcap: " << e.Option() << ": " << e.Why() << "\n" << USAGE_HINT << "\n";
        return TOOL_EXIT_USAGE;
    }
    // Negative, so that it cannot be taken for one of the TOOL_EXIT codes.
    return -1;
}
