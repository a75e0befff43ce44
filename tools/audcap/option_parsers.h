// One parser per subcommand: each declares its options on the CLI11 app and, after the parse,
// converts their texts into TOOL_OPTIONS. Values are taken as text and converted here, so that
// every bad value gets a message in the same form (COptionError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "options.h"

// A bad value: the option's name and why, shown as "audcap: --rate: 'fast' is not a number".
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

// Conversions of an option's text, each throwing COptionError with the option's name.
std::uint32_t ToUnsigned(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwMax);
std::optional<std::uint32_t> ToOptionalUnsigned(const CLI::Option* pOption, const std::string& strText,
                                                std::uint32_t dwMax);
std::optional<double> ToOptionalSeconds(const CLI::Option* pOption, const std::string& strText, double dblMin);
// The toolkit's list grammar; pszWhat names the kind ("board") in a refusal. The default
// selection when the option is not given.
INDEX_SELECTION ToSelection(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwLimit,
                            const char* pszWhat);
// --rate, --bits, --gain and --interval, as a capture and the logger take them, into capture.
void ToCardFormat(const CLI::Option* pRate, const std::string& strRate, const CLI::Option* pBits,
                  const std::string& strBits, const CLI::Option* pGain, const std::string& strGain,
                  const CLI::Option* pInterval, const std::string& strInterval, CAPTURE_OPTIONS& capture);
// --format: wav, rf64, w64, flac or caf, and raw where bRaw.
EFileFormat ToFileFormat(const std::string& strText, bool bRaw);

class CInfoParser {
public:
    void Declare(CLI::App& app);
    bool Parsed() const { return m_pCommand->parsed(); }
    void Read(TOOL_OPTIONS& options) const;

private:
    CLI::App* m_pCommand = nullptr;
    bool m_bJson = false;
    bool m_bEeprom = false;
};

class CCaptureParser {
public:
    void Declare(CLI::App& app);
    bool Parsed() const { return m_pCommand->parsed(); }
    void Read(TOOL_OPTIONS& options) const;

private:
    // The toolkit's list grammar; pszWhat names the kind ("board") in a refusal.
    INDEX_SELECTION ReadSelection(const CLI::Option* pOption, const std::string& strText, std::uint32_t dwLimit,
                                  const char* pszWhat) const;
    void ReadOutput(CAPTURE_OPTIONS& capture) const;

    CLI::App* m_pCommand = nullptr;
    CLI::Option* m_pBoards = nullptr;
    CLI::Option* m_pChannels = nullptr;
    CLI::Option* m_pRate = nullptr;
    CLI::Option* m_pBits = nullptr;
    CLI::Option* m_pGain = nullptr;
    CLI::Option* m_pInterval = nullptr;
    CLI::Option* m_pDuration = nullptr;
    CLI::Option* m_pSegment = nullptr;
    CLI::Option* m_pMethod = nullptr;
    CLI::Option* m_pFormat = nullptr;
    CLI::Option* m_pName = nullptr;
    std::string m_strBoards;
    std::string m_strChannels;
    std::string m_strRate;
    std::string m_strBits;
    std::string m_strGain;
    std::string m_strInterval;
    std::string m_strDuration;
    std::string m_strSegment;
    std::string m_strMethod;
    std::string m_strFormat;
    std::string m_strName;
    std::string m_strOut = ".";
    bool m_bInterleave = false;
    bool m_bOverwrite = false;
    bool m_bJson = false;
};

// `eeprom read` and `eeprom write`.
class CEepromParser {
public:
    void Declare(CLI::App& app);
    bool Parsed() const { return m_pCommand->parsed(); }
    // The group was named without read or write.
    bool LacksAction() const { return Parsed() && !m_pRead->parsed() && !m_pWrite->parsed(); }
    void Read(TOOL_OPTIONS& options) const;

private:
    CLI::App* m_pCommand = nullptr;
    CLI::App* m_pRead = nullptr;
    CLI::App* m_pWrite = nullptr;
    CLI::Option* m_apBoard[2] = {};
    CLI::Option* m_apAddress[2] = {};
    std::string m_strBoard;
    std::string m_strAddress;
    std::vector<std::string> m_vecData;
};
