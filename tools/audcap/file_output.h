// A CByteOutput on a file descriptor: a file the tool creates, or standard output. Writes go
// straight to the descriptor (callers batch them); a file is written at its own tracked
// position, so a header rewrite never costs a seek of the descriptor.
#pragma once

#include <string>

#include "byte_output.h"

class CFileOutput : public CByteOutput {
public:
    enum class ECreate { Created, Exists, Failed };

    CFileOutput() = default;
    ~CFileOutput() override;
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    // Creates the file and any folders on its way. bReplace replaces a file of that name;
    // otherwise an existing file is left alone and Exists returned. Failed sets Error().
    ECreate Create(const std::string& strPath, bool bReplace);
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
