// The property requests of the exported setters and getters.
#include "api/property_calls.h"

#include <cstring>

#include "api/api_frame.h"
#include "audcap/audcap.h"
#include "module/globals.h"

namespace {

// A property request starts as a zeroed AUD3_PROPERTY carrying mask, board and channel, and goes
// to Aud3Control within a CApiFrame, wrapped in ApiNoThrow. SetProperty fills the one field that
// FieldOf picks before sending; GetProperty sends the structure and reads the same field
// afterwards.
AUD3_PROPERTY PropertyRequest(std::uint32_t dwMask, std::uint32_t dwBoard, std::uint32_t dwChannel)
{
    AUD3_PROPERTY property;
    std::memset(&property, 0, sizeof(property));
    property.dwMask = dwMask;
    property.dwBoard = dwBoard;
    property.dwChannel = dwChannel;
    return property;
}

// The field of the property dwMask names; by the mask asked for, as a reply may rewrite its own.
std::uint32_t& FieldOf(AUD3_PROPERTY& property, std::uint32_t dwMask)
{
    // Any mask without a case of its own selects the sample frequency and raises no error, so a
    // new property needs a case here.
    switch (dwMask) {
    case AUD_PROP_INTERVAL: return property.dwInterval;
    case AUD_PROP_GAIN: return property.dwGain;
    case AUD_PROP_BITS_PER_SAMPLE: return property.dwBitsPerSample;
    default: return property.dwSampleFreq;
    }
}

}  // namespace

std::int32_t SetProperty(const char* pszFunction, std::uint32_t dwMask, std::uint32_t dwBoard,
                         std::uint32_t dwChannel, std::uint32_t dwValue)
{
    AUD3_PROPERTY property = PropertyRequest(dwMask, dwBoard, dwChannel);
    FieldOf(property, dwMask) = dwValue;
    return ApiNoThrow([&] {
        CApiFrame frame(pszFunction);
        // Only the gain takes the I2C lock, which lasts until the request has returned. If the
        // lock is not held, nothing is sent and the result is 0.
        if (dwMask == AUD_PROP_GAIN) {
            CI2cLock i2c;
            return i2c.Held() ? Aud3Control(AUD_CMD_SET_PROPERTY, &property, sizeof(property), nullptr, 0, nullptr) : 0;
        }
        return Aud3Control(AUD_CMD_SET_PROPERTY, &property, sizeof(property), nullptr, 0, nullptr);
    });
}

std::int32_t GetProperty(const char* pszFunction, std::uint32_t dwMask, std::uint32_t dwBoard,
                         std::uint32_t dwChannel, std::uint32_t* pdwValue, const char* pszValueName)
{
    // A null result pointer would be written blindly after the call.
    if (pdwValue == nullptr) {
        return RefusePointerInFrame(pszFunction, pszValueName);
    }
    AUD3_PROPERTY property = PropertyRequest(dwMask, dwBoard, dwChannel);
    // The structure lives outside the lambda and is captured by reference, so the reply can still
    // be read once the frame has ended.
    const std::int32_t nResult = ApiNoThrow([&] {
        CApiFrame frame(pszFunction);
        // Request and reply share one structure, so a call that writes nothing back leaves the
        // field at its initial 0.
        return Aud3Control(AUD_CMD_GET_PROPERTY, &property, sizeof(property), &property, sizeof(property), nullptr);
    });
    *pdwValue = FieldOf(property, dwMask);
    return nResult;
}
