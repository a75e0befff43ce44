// A stream buffer on a file descriptor that keeps the reason of its first failed write.
#include "descriptor_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

CDescriptorBuffer::CDescriptorBuffer(int nFd) : m_nFd(nFd) { setp(m_achBuffer, m_achBuffer + sizeof(m_achBuffer)); }

CDescriptorBuffer::~CDescriptorBuffer() { WriteOut(); }

bool CDescriptorBuffer::WriteOut()
{
    const char* pchData = pbase();
    std::size_t nLeft = static_cast<std::size_t>(pptr() - pbase());
    setp(m_achBuffer, m_achBuffer + sizeof(m_achBuffer));
    // After a failure nothing more goes out: what follows would be a fragment.
    while (nLeft != 0 && m_strError.empty()) {
        const ssize_t nWritten = write(m_nFd, pchData, nLeft);
        if (nWritten < 0 && errno == EINTR) {
            continue;
        }
        if (nWritten <= 0) {
            m_strError = std::strerror(nWritten < 0 ? errno : EIO);
            break;
        }
        pchData += nWritten;
        nLeft -= static_cast<std::size_t>(nWritten);
    }
    return m_strError.empty();
}

CDescriptorBuffer::int_type CDescriptorBuffer::overflow(int_type nChar)
{
    if (!WriteOut()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(nChar, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(nChar);
        pbump(1);
    }
    return traits_type::not_eof(nChar);
}

int CDescriptorBuffer::sync() { return WriteOut() ? 0 : -1; }
