// Where the bytes of one output go: libsndfile writes a file's header and samples through it
// (its virtual I/O), and a bare stream on standard output is written into it directly.
// CFileOutput is a file or a descriptor; tests put their own destination behind the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CByteOutput {
public:
    virtual ~CByteOutput() = default;

    // All nBytes at the current position, which moves past them. False with Error() set.
    virtual bool Write(const void* pData, std::size_t nBytes) = 0;
    // False, with Error() set, where the output cannot seek (a pipe) or the position is invalid.
    virtual bool Seek(std::uint64_t qwPosition) = 0;
    virtual std::uint64_t Position() const = 0;
    // Bytes from the start to the end of what was written.
    virtual std::uint64_t Length() const = 0;
    // Closes what the output owns. False with Error() set when that failed.
    virtual bool Close() = 0;

    // The first failure, as "<name>: <reason>"; empty while all is well.
    const std::string& Error() const { return m_strError; }

protected:
    std::string m_strError;
};
