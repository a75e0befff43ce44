// The options of `audcap log`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "options.h"

// Takes the options of the subcommand from text to checked values in three steps: Declare
// registers them, CLI11 parses the command line, and Read adds the --config file and fills
// TOOL_OPTIONS. Parsed and Read use pointers that Declare sets, so Declare must come first. CLI11
// owns the options and writes into the strings of this object, so the object must stay in place
// from Declare until parsing is done.
class CLogParser {
public:
    void Declare(CLI::App& app);
    bool Parsed() const { return m_pCommand->parsed(); }
    // Reads --config first, if given: its values stand in for options not given.
    void Read(TOOL_OPTIONS& options);

private:
    // Ties an option to the string it fills, so that a value from the file can be put into both.
    struct SETTING {
        CLI::Option* pOption;
        std::string* pstrValue;
    };
    CLI::Option* Setting(CLI::Option* pOption, std::string* pstrValue);
    void ReadConfig();
    void ReadValues(TOOL_OPTIONS& options) const;

    CLI::App* m_pCommand = nullptr;
    CLI::Option* m_pConfig = nullptr;
    CLI::Option* m_pInterleave = nullptr;
    // Filled by Setting in the order of declaration, which is also the order in which ReadConfig
    // lists the names it knows.
    std::vector<SETTING> m_vecSettings;
    std::map<std::string, std::string> m_mapOrigins;  // option name -> "file:line" of its value
    CLI::Option* m_pBoards = nullptr;
    CLI::Option* m_pChannels = nullptr;
    CLI::Option* m_pRate = nullptr;
    CLI::Option* m_pBits = nullptr;
    CLI::Option* m_pGain = nullptr;
    CLI::Option* m_pInterval = nullptr;
    CLI::Option* m_pFormat = nullptr;
    CLI::Option* m_pSegment = nullptr;
    CLI::Option* m_pClock = nullptr;
    CLI::Option* m_pLayout = nullptr;
    CLI::Option* m_pName = nullptr;
    CLI::Option* m_pBuffer = nullptr;
    CLI::Option* m_pHookTimeout = nullptr;
    CLI::Option* m_pMaxAge = nullptr;
    CLI::Option* m_pMinFree = nullptr;
    CLI::Option* m_pSilenceLevel = nullptr;
    CLI::Option* m_pSilenceAfter = nullptr;
    std::string m_strBoards;
    std::string m_strChannels;
    std::string m_strRate;
    std::string m_strBits;
    std::string m_strGain;
    std::string m_strInterval;
    std::string m_strFormat;
    std::string m_strSegment;
    std::string m_strClock;
    // The layout used when neither a layout nor a name pattern is given.
    std::string m_strLayout = "dailydir";
    std::string m_strName;
    std::string m_strBuffer;
    std::string m_strJournal;
    std::string m_strDir;
    std::string m_strConfig;
    std::string m_strMetrics;
    std::string m_strHook;
    std::string m_strHookTimeout;
    std::string m_strMaxAge;
    std::string m_strMinFree;
    std::string m_strSilenceLevel;
    std::string m_strSilenceAfter;
    bool m_bInterleave = false;
};
