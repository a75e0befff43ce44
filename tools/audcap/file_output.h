// A CByteOutput on a file descriptor: a file the tool created, or standard output. Writes go
// straight to the descriptor (callers batch them); a file is written at its own tracked
// position, so a header rewrite never costs a seek of the descriptor.
#pragma once

#include <string>

#include "byte_output.h"

class CFileOutput : public CByteOutput {
public:
    CFileOutput() = default;
    ~CFileOutput() override;
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    // A file just created (COutputFolder), which the output closes; named strName in messages.
    void Adopt(int nFd, const std::string& strName);
    // A descriptor the caller keeps open (standard output), named strName in messages.
    void Attach(int nFd, const std::string& strName);

    bool Write(const void* pData, std::size_t nBytes) override;
    bool Seek(std::uint64_t qwPosition) override;
    std::uint64_t Position() const override { return m_qwPosition; }
    std::uint64_t Length() const override { return m_qwLength; }
    bool Close() override;

private:
    bool Fail(const char* pszWhat, int nError);

    int m_nFd = -1;
    bool m_bOwned = false;
    bool m_bSeekable = false;
    std::string m_strName;
    std::uint64_t m_qwPosition = 0;
    std::uint64_t m_qwLength = 0;
};
