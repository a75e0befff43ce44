// The reason of a refused open, written into the caller's text buffer: the stream's own
// refusals, and the library's error records after a call the library refused.
#pragma once

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define AUDCAP_STREAM_PRINTF(nFormat, nFirstArg) __attribute__((format(printf, nFormat, nFirstArg)))
#else
#define AUDCAP_STREAM_PRINTF(nFormat, nFirstArg)
#endif

class CStreamError {
public:
    // pszText may be null (no text wanted); otherwise the text is cut to dwSize bytes with its
    // NUL.
    CStreamError(char* pszText, std::uint32_t dwSize);
    CStreamError(const CStreamError&) = delete;
    CStreamError& operator=(const CStreamError&) = delete;

    // Writes the formatted text and returns nResult.
    std::int32_t Refuse(std::int32_t nResult, const char* pszFormat, ...) AUDCAP_STREAM_PRINTF(3, 4);

    // Right after pszCall returned 0: "<call> failed: <record>; <record>..." from the library's
    // error ring, oldest first, each in the form of AudErrorRecordText. Returns
    // AUDCAP_STREAM_FAILED.
    // pszNoDevice (may be null) is added when no kernel device could be opened: what to do.
    std::int32_t LibraryRefused(const char* pszCall, const char* pszNoDevice = nullptr);

private:
    void Append(const char* pszFormat, ...) AUDCAP_STREAM_PRINTF(2, 3);

    char* m_pszText;
    std::uint32_t m_dwSize;
    std::uint32_t m_dwLength = 0;
};
