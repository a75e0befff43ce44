// The tool's command line: the commands, their options and the values they hold once parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/index_list.h"
#include "log_options.h"

enum class EToolCommand { Info, Capture, EepromRead, EepromWrite, Log };
enum class ECaptureMethod { Callback, Event };
// What a capture writes: a container through libsndfile, or bare samples (standard output only).
enum class EFileFormat { Wav, Rf64, W64, Flac, Caf, Raw };

inline constexpr std::uint32_t TOOL_EEPROM_BYTES = 16;  // one user EEPROM block
// Read when --virtual-boards is not given; every client of the toolkit reads it too.
inline constexpr const char* TOOL_VIRTUAL_BOARDS_VARIABLE = VIRTUAL_BOARDS_VARIABLE;
// The shortest segment: segment names carry their start to the second.
inline constexpr double TOOL_SEGMENT_SECONDS_MIN = 1.0;

struct INFO_OPTIONS {
    bool bJson = false;
    bool bEeprom = false;
};

// Boards or channels: a list of indices in the order given, or all that the system reports
// (known only once the device is open).
struct INDEX_SELECTION {
    bool bAll = false;
    std::vector<std::uint32_t> vecIndices{0};
};

struct CAPTURE_OPTIONS {
    INDEX_SELECTION Boards;
    INDEX_SELECTION Channels;
    std::optional<std::uint32_t> optSampleFreq;
    std::optional<std::uint32_t> optBitsPerSample;
    std::optional<std::uint32_t> optGain;
    std::optional<std::uint32_t> optInterval;  // ms
    std::optional<double> optDuration;         // seconds of audio per channel; none: until stopped
    std::optional<double> optSegment;          // seconds of audio per file; none: one file each
    ECaptureMethod eMethod = ECaptureMethod::Callback;
    EFileFormat eFormat = EFileFormat::Wav;
    std::string strOutDir = ".";  // "-": one interleaved stream on standard output
    std::string strName;          // file name pattern; empty: the default for the layout
    bool bInterleave = false;
    bool bOverwrite = false;      // the first files may replace files of their names
    bool bJson = false;           // the summary as JSON on standard output

    bool ToStdout() const { return strOutDir == "-"; }
};

struct EEPROM_OPTIONS {
    std::uint32_t dwBoard = 0;
    std::uint32_t dwAddress = 0;
    std::vector<std::uint8_t> vecData;  // write: TOOL_EEPROM_BYTES bytes
};

struct TOOL_OPTIONS {
    EToolCommand eCommand = EToolCommand::Info;
    bool bVirtual = false;
    std::uint32_t dwVirtualBoards = 1;  // boards of the virtual card when it is used
    bool bQuiet = false;                // only errors on standard error
    INFO_OPTIONS Info;
    CAPTURE_OPTIONS Capture;
    EEPROM_OPTIONS Eeprom;
    LOG_OPTIONS Log;  // with Capture for the card, the file format and the folder
};

// Exit codes of the tool.
inline constexpr int TOOL_EXIT_OK = 0;
inline constexpr int TOOL_EXIT_FAILED = 1;  // the library or the files refused
inline constexpr int TOOL_EXIT_USAGE = 2;   // bad command line
// A capture's names: a file of a name the capture begins with exists (nothing was replaced),
// or the name pattern gives two files of the capture one name.
inline constexpr int TOOL_EXIT_NAME_TAKEN = 3;
inline constexpr int TOOL_EXIT_NAMES_CLASH = 4;

// Fills options from the command line and, when --virtual-boards is not given, from the value
// of TOOL_VIRTUAL_BOARDS_VARIABLE (null when it is not set), which forces the virtual card as
// the option does. Returns -1 when the command should run; otherwise the exit code:
// TOOL_EXIT_OK after help or the versions were shown on out, TOOL_EXIT_USAGE after a message
// on err.
int ParseOptions(int argc, const char* const* argv, const char* pszVirtualBoards, TOOL_OPTIONS& options,
                 std::ostream& out, std::ostream& err);
