// "[ADDRESS:]PORT" of the metrics.
#include "listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

// The text is split at its last colon and both halves are checked, the address by inet_pton and
// the port by strtoul. On failure strAddress may already have changed, while wPort is written only
// on success.
bool ParseListenAddress(const std::string& strText, std::string& strAddress, std::uint16_t& wPort, std::string& strError)
{
    const std::size_t nColon = strText.rfind(':');
    // "9100" takes the default address; ":9100" has an empty one, which is refused.
    strAddress = nColon == std::string::npos ? "127.0.0.1" : strText.substr(0, nColon);
    const std::string strPort = nColon == std::string::npos ? strText : strText.substr(nColon + 1);
    in_addr address{};
    if (inet_pton(AF_INET, strAddress.c_str(), &address) != 1) {
        strError = "'" + strAddress + "' is no IPv4 address";
        return false;
    }
    char* pszEnd = nullptr;
    const unsigned long ulPort = std::strtoul(strPort.c_str(), &pszEnd, 10);
    // An empty port needs its own test: strtoul would read it as 0 with nothing left over.
    if (strPort.empty() || *pszEnd != '\0' || ulPort > 65535) {
        strError = "'" + strPort + "' is no port (0-65535)";
        return false;
    }
    wPort = static_cast<std::uint16_t>(ulPort);
    return true;
}
