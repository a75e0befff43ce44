// Where the logger's metrics listen: "[ADDRESS:]PORT", parsed apart from the server so that
// the command line takes it without the HTTP library.
#pragma once

#include <cstdint>
#include <string>

// An IPv4 address (127.0.0.1 when none is given) and a port (0: any free one). False with the
// reason.
bool ParseListenAddress(const std::string& strText, std::string& strAddress, std::uint16_t& wPort, std::string& strError);
