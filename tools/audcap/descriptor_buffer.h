// A stream buffer on a file descriptor that keeps the reason of its first failed write, so
// that the tool can say why its results did not reach standard output (a full disk, a reader
// that went away), as cat does.
#pragma once

#include <streambuf>
#include <string>

class CDescriptorBuffer : public std::streambuf {
public:
    explicit CDescriptorBuffer(int nFd);
    ~CDescriptorBuffer() override;
    CDescriptorBuffer(const CDescriptorBuffer&) = delete;
    CDescriptorBuffer& operator=(const CDescriptorBuffer&) = delete;

    // The first failure's reason ("No space left on device"), empty while all is well.
    const std::string& Error() const { return m_strError; }

protected:
    int_type overflow(int_type nChar) override;
    int sync() override;

private:
    bool WriteOut();

    int m_nFd;
    char m_achBuffer[8192];
    std::string m_strError;
};
