// The tool's and the library's versions. Asks the dynamic loader which file holds the
// library's code.
#include "tool_version.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "audcap/audcap.h"

namespace {

constexpr const char* LIBRARY_FILE_PREFIX = "libaudcap.so.";

}  // namespace

std::string ToolVersion() { return AUDCAP_TOOL_VERSION; }

std::string LibraryVersion()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Aud3Setup), &info) != 0 && info.dli_fname != nullptr) {
        std::error_code error;
        // The loader names the file it opened, often the unversioned link: follow it.
        const std::string strFile =
            std::filesystem::canonical(info.dli_fname, error).filename().string();
        if (!error && strFile.rfind(LIBRARY_FILE_PREFIX, 0) == 0) {
            return strFile.substr(std::char_traits<char>::length(LIBRARY_FILE_PREFIX));
        }
    }
    return ToolVersion() + " (linked into the program)";
}

std::string VersionText() { return "audcap " + ToolVersion() + "\nlibaudcap " + LibraryVersion(); }
