// A CByteOutput on a file descriptor.
#include "file_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The result of this Close is lost, so a caller that must know whether closing worked calls Close
// itself first.
CFileOutput::~CFileOutput() { Close(); }

// Keeps the first error, since later ones often just follow from it, and returns false so that
// callers can return it directly.
bool CFileOutput::Fail(const char* pszWhat, int nError)
{
    if (m_strError.empty()) {
        m_strError = m_strName + ": " + pszWhat + ": " + std::strerror(nError);
    }
    return false;
}

void CFileOutput::Adopt(int nFd, const std::string& strName)
{
    m_nFd = nFd;
    m_bOwned = true;
    m_bSeekable = true;
    m_strName = strName;
    m_qwPosition = 0;
    m_qwLength = 0;
}

void CFileOutput::Attach(int nFd, const std::string& strName)
{
    m_nFd = nFd;
    m_bOwned = false;
    m_strName = strName;
    struct stat info {};
    // Standard output redirected to a regular file can be rewritten in place; a pipe or terminal
    // can only be written forward.
    m_bSeekable = fstat(nFd, &info) == 0 && S_ISREG(info.st_mode);
    m_qwPosition = 0;
    m_qwLength = 0;
}

bool CFileOutput::Write(const void* pData, std::size_t nBytes)
{
    if (m_nFd < 0) {
        return Fail("write", EBADF);
    }
    const auto* pbyData = static_cast<const std::uint8_t*>(pData);
    // The system may take only part: if 600 of 1000 bytes go out, the next turn writes the other
    // 400 from where it stopped.
    while (nBytes != 0) {
        const ssize_t nWritten = m_bSeekable ? pwrite(m_nFd, pbyData, nBytes, static_cast<off_t>(m_qwPosition))
                                             : write(m_nFd, pbyData, nBytes);
        if (nWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail("write failed", errno);
        }
        pbyData += nWritten;
        nBytes -= static_cast<std::size_t>(nWritten);
        m_qwPosition += static_cast<std::uint64_t>(nWritten);
        // Rewriting a header moves the position back but must not shrink the length: 44 bytes
        // written at 0 in a 1000-byte file leave it at 1000.
        m_qwLength = std::max(m_qwLength, m_qwPosition);
    }
    return true;
}

// Only records the position for the next write. Seeking to the current position succeeds even on a
// pipe.
bool CFileOutput::Seek(std::uint64_t qwPosition)
{
    if (!m_bSeekable && qwPosition != m_qwPosition) {
        return Fail("seek", ESPIPE);
    }
    m_qwPosition = qwPosition;
    return true;
}

bool CFileOutput::Close()
{
    if (m_nFd < 0) {
        return m_strError.empty();
    }
    const int nFd = m_nFd;
    // Forgotten before closing, so a second Close, such as the destructor's, cannot close a number
    // the system has since given to another file.
    m_nFd = -1;
    if (m_bOwned && close(nFd) != 0) {
        return Fail("close failed", errno);
    }
    return m_strError.empty();
}
