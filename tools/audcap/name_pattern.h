// File names of a capture, from a pattern with fields in braces:
//   {board}    the board (0-3)
//   {channel}  the channel, two digits (00-15)
//   {start}    the UTC time of the file's first sample, 20240501T120000Z (UTC, so that a
//              change of the local clock's offset never gives two segments one name)
//   {segment}  the file's segment number, four digits from 0000
// Everything else is taken as it is; '/' makes folders inside the output folder (a pattern that
// is absolute or has a ".." part is refused). The format's extension is appended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CNamePattern {
public:
    enum EField : unsigned { FIELD_BOARD = 1, FIELD_CHANNEL = 2, FIELD_START = 4, FIELD_SEGMENT = 8 };

    // The pattern used when --name is not given.
    static std::string Default(bool bInterleaved, bool bSegmented);

    // False, with the reason, for an empty pattern, an unknown field, a brace that is not part
    // of one, or a name that would not be a file inside the output folder.
    bool Parse(const std::string& strPattern, std::string& strError);
    bool Uses(unsigned uFields) const { return (m_uFields & uFields) != 0; }

    // llStartNs: nanoseconds since 1970-01-01 UTC.
    std::string Expand(std::uint32_t dwBoard, std::uint32_t dwChannel, std::int64_t llStartNs,
                       std::uint64_t qwSegment) const;

private:
    struct PART {
        unsigned uField;  // 0 for literal text
        std::string strText;
    };
    std::vector<PART> m_vecParts;
    unsigned m_uFields = 0;
};
