// The property requests behind the exported setters and getters of every generation: one
// AUD_CMD_SET_PROPERTY or AUD_CMD_GET_PROPERTY in the common frame, the gain's under the I2C
// mutex too.
#pragma once

#include <cstdint>

// Sets the one field dwMask names (AUD_PROP_GAIN, _BITS_PER_SAMPLE, _INTERVAL, else the sample
// frequency) of board dwBoard, channel dwChannel.
std::int32_t SetProperty(const char* pszFunction, std::uint32_t dwMask, std::uint32_t dwBoard,
                         std::uint32_t dwChannel, std::uint32_t dwValue);

// Reads the field dwMask names into *pdwValue, whether the call succeeded or not (0 when nothing
// wrote the reply). A null pdwValue is refused, before any request, as pszValueName.
std::int32_t GetProperty(const char* pszFunction, std::uint32_t dwMask, std::uint32_t dwBoard,
                         std::uint32_t dwChannel, std::uint32_t* pdwValue, const char* pszValueName = "pdwValue");
