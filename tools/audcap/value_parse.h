// Parsing of the tool's option values: numbers, durations and hex bytes (board and channel
// lists follow the client toolkit's grammar, client/index_list.h). Each parser says what was
// wrong in a message the option layer shows as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Decimal, or hexadecimal with a 0x prefix; at most dwMax.
bool ParseUnsigned(const std::string& strText, std::uint32_t dwMax, std::uint32_t& dwValue, std::string& strError);

// Seconds, a positive decimal number ("3", "0.25").
bool ParseSeconds(const std::string& strText, double& dblSeconds, std::string& strError);

// Hex digit pairs, optionally separated by blanks, ':' or '-' ("00112233", "00 11:22").
bool ParseHexBytes(const std::string& strText, std::vector<std::uint8_t>& vecBytes, std::string& strError);
