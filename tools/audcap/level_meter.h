// The level of a block of samples for the progress display: its peak, 0 (silence) to 1 (full
// scale). 8-bit samples are unsigned around 128, wider ones signed little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

float PeakLevel(const std::uint8_t* pbyData, std::size_t nBytes, std::uint32_t dwBitsPerSample);

// A bar of nWidth characters, '#' for the level and '.' for the rest.
std::string LevelBar(float fLevel, std::size_t nWidth);
