// The options of `audcap log`.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "options.h"

class CLogParser {
public:
    void Declare(CLI::App& app);
    bool Parsed() const { return m_pCommand->parsed(); }
    void Read(TOOL_OPTIONS& options) const;

private:
    CLI::App* m_pCommand = nullptr;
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
    std::string m_strBoards;
    std::string m_strChannels;
    std::string m_strRate;
    std::string m_strBits;
    std::string m_strGain;
    std::string m_strInterval;
    std::string m_strFormat;
    std::string m_strSegment;
    std::string m_strClock;
    std::string m_strLayout = "dailydir";
    std::string m_strName;
    std::string m_strBuffer;
    std::string m_strJournal;
    std::string m_strDir;
    bool m_bInterleave = false;
};
