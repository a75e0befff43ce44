// Names and folders of the logger's segment files, from a pattern of strftime fields (%Y, %m,
// %d, %H, %M, %S, %j, ... of the segment's start on the logger's clock) and the fields
//   {board}    the board (0-3)          {channel}  the channel, two digits (00-15)
//   {cs}       hundredths of the second of the start, two digits
// '/' makes folders; a name never leaves the logger's folder (no absolute path, no "..").
// The presets follow the layouts radio loggers use: flat, hierarchy, dailydir and accurate
// (the exact start to the hundredth). The format's extension is appended.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CLogNamePattern {
public:
    // The pattern of a preset, with the channel fields when the files hold one channel each;
    // empty for an unknown preset.
    static std::string Preset(const std::string& strPreset, bool bInterleaved);
    static constexpr const char* PRESETS = "flat, hierarchy, dailydir and accurate";

    // False, with the reason, for an empty pattern, a path that leaves the folder, an unknown
    // field or a lone brace.
    bool Parse(const std::string& strPattern, std::string& strError);
    bool UsesChannel() const { return m_bChannel; }
    bool UsesBoard() const { return m_bBoard; }
    bool UsesBoardOrChannel() const { return m_bChannel || m_bBoard; }

    // The name (without extension) for a segment starting at fields (calendar time on the
    // logger's clock) plus nHundredths.
    std::string Expand(const std::tm& fields, unsigned nHundredths, std::uint32_t dwBoard, std::uint32_t dwChannel) const;

private:
    std::string m_strPattern;
    bool m_bBoard = false;
    bool m_bChannel = false;
};
