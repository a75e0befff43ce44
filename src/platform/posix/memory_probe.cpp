// Pointer probes (memory_probe.h) answered from /proc/self/maps: the range must be covered,
// without a gap, by mappings that grant the access. The file is read in small pieces into a
// stack buffer and parsed as it streams in, so a probe allocates nothing, touches nothing of
// the probed memory, and works the same from any thread.
#include "platform/memory_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

enum PROBE_ACCESS { PROBE_READ, PROBE_WRITE };

// One line of the maps file, "start-end perms offset dev inode path", parsed a byte at a time.
// Only the range, the permissions and the start of the path are kept.
class CMapsLineParser {
public:
    // Feeds one byte; true when it completed a line.
    bool Feed(char c)
    {
        if (c == '\n') {
            return true;
        }
        switch (m_nField) {
        case 0:
        case 1: {
            const int nDigit = HexDigit(c);
            if (nDigit >= 0) {
                std::uintptr_t& uValue = m_nField == 0 ? m_uStart : m_uEnd;
                uValue = (uValue << 4) | static_cast<std::uintptr_t>(nDigit);
            } else {
                ++m_nField;  // '-' or ' '
            }
            break;
        }
        case 2:
            if (c == ' ') {
                ++m_nField;
            } else if (m_nPerms < sizeof(m_szPerms) - 1) {
                m_szPerms[m_nPerms++] = c;
            }
            break;
        default:
            // Offset, device and inode, then spaces, then the path.
            if (c == ' ') {
                m_bInSpaces = true;
            } else {
                if (m_bInSpaces && m_nField < 6) {
                    ++m_nField;
                }
                m_bInSpaces = false;
                if (m_nField == 6 && m_nPath < sizeof(m_szPath) - 1) {
                    m_szPath[m_nPath++] = c;
                }
            }
            break;
        }
        return false;
    }

    std::uintptr_t Start() const { return m_uStart; }
    std::uintptr_t End() const { return m_uEnd; }

    bool Grants(PROBE_ACCESS eAccess) const
    {
        if (m_nPerms < 2 || m_szPerms[eAccess == PROBE_READ ? 0 : 1] != (eAccess == PROBE_READ ? 'r' : 'w')) {
            return false;
        }
        // The kernel's vvar pages are listed readable but some of them fault when read.
        return std::strncmp(m_szPath, "[vvar", 5) != 0;
    }

    void Clear() { *this = CMapsLineParser(); }

private:
    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    }

    int m_nField = 0;  // 0 start, 1 end, 2 perms, 3 offset, 4 device, 5 inode, 6 path
    bool m_bInSpaces = false;
    std::uintptr_t m_uStart = 0;
    std::uintptr_t m_uEnd = 0;
    char m_szPerms[8] = {};
    std::size_t m_nPerms = 0;
    char m_szPath[16] = {};
    std::size_t m_nPath = 0;
};

int Probe(const void* p, std::size_t dwBytes, PROBE_ACCESS eAccess)
{
    if (p == nullptr) {
        return 0;
    }
    if (dwBytes == 0) {
        return 1;
    }
    const std::uintptr_t uFirst = reinterpret_cast<std::uintptr_t>(p);
    if (dwBytes - 1 > UINTPTR_MAX - uFirst) {
        return 0;  // wraps around the address space
    }
    const std::uintptr_t uLast = uFirst + (dwBytes - 1);

    int nFd = -1;
    do {
        nFd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    } while (nFd < 0 && errno == EINTR);
    if (nFd < 0) {
        return 0;  // cannot tell: refuse rather than risk a fault
    }
    // The mappings come in ascending order; uNext is the first byte not yet shown accessible.
    std::uintptr_t uNext = uFirst;
    int nResult = -1;
    CMapsLineParser line;
    char buffer[4096];
    while (nResult < 0) {
        const ssize_t nRead = read(nFd, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead <= 0) {
            break;
        }
        for (ssize_t i = 0; i < nRead && nResult < 0; ++i) {
            if (!line.Feed(buffer[i])) {
                continue;
            }
            if (line.End() > uNext) {
                if (line.Start() > uNext || !line.Grants(eAccess)) {
                    nResult = 0;  // a gap, or a mapping without the access
                } else if (line.End() - 1 >= uLast) {
                    nResult = 1;
                } else {
                    uNext = line.End();
                }
            }
            line.Clear();
        }
    }
    close(nFd);
    return nResult > 0 ? 1 : 0;
}

}  // namespace

int PlatIsReadable(const void* p, std::size_t dwBytes) { return Probe(p, dwBytes, PROBE_READ); }

int PlatIsWritable(const void* p, std::size_t dwBytes) { return Probe(p, dwBytes, PROBE_WRITE); }
