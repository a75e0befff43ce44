// The tool's command line: the commands, their options and the values they hold once parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class EToolCommand { Info, Capture, EepromRead, EepromWrite };
enum class ECaptureMethod { Callback, Event };

inline constexpr std::uint32_t TOOL_BOARDS_MAX = 4;     // boards of one system
inline constexpr std::uint32_t TOOL_CHANNELS_MAX = 16;  // channels of one board
inline constexpr std::uint32_t TOOL_EEPROM_BYTES = 16;  // one user EEPROM block

struct INFO_OPTIONS {
    bool bJson = false;
    bool bEeprom = false;
};

struct CAPTURE_OPTIONS {
    std::vector<std::uint32_t> vecBoards{0};
    std::vector<std::uint32_t> vecChannels{0};
    std::optional<std::uint32_t> optSampleFreq;
    std::optional<std::uint32_t> optBitsPerSample;
    std::optional<std::uint32_t> optGain;
    std::optional<std::uint32_t> optInterval;  // ms
    std::optional<double> optDuration;         // seconds of audio per channel; none: until stopped
    ECaptureMethod eMethod = ECaptureMethod::Callback;
    std::string strOutDir = ".";
    bool bInterleave = false;
    bool bQuiet = false;
};

struct EEPROM_OPTIONS {
    std::uint32_t dwBoard = 0;
    std::uint32_t dwAddress = 0;
    std::vector<std::uint8_t> vecData;  // write: TOOL_EEPROM_BYTES bytes
};

struct TOOL_OPTIONS {
    EToolCommand eCommand = EToolCommand::Info;
    bool bVirtual = false;
    INFO_OPTIONS Info;
    CAPTURE_OPTIONS Capture;
    EEPROM_OPTIONS Eeprom;
};

// Exit codes of the tool.
inline constexpr int TOOL_EXIT_OK = 0;
inline constexpr int TOOL_EXIT_FAILED = 1;  // the library or the files refused
inline constexpr int TOOL_EXIT_USAGE = 2;   // bad command line

// Fills options from the command line. Returns -1 when the command should run; otherwise the
// exit code: TOOL_EXIT_OK after help was shown on out, TOOL_EXIT_USAGE after a message on err.
int ParseOptions(int argc, const char* const* argv, TOOL_OPTIONS& options, std::ostream& out, std::ostream& err);
