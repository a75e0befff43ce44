// Drives the installed library's command entry through a driver served in the device
// namespace: set-up, a forwarded request, end-up, and the error ring after a refusal; then
// reads a period of frames from the virtual card through the installed stream library.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/device.h"
#include "audcap/stream.h"
#include "audcap/virtual_card.h"

namespace {

// Checks the installed libraries from a user's side, in two rounds that use the same device name
// one after the other. In the first, this small driver answers Aud3Control requests with known
// values, and main compares the replies and the error record with them. The driver is then
// unregistered so that the virtual card can take the name, and ReadAStream reads a period of
// frames from it. A mismatch goes through Fail and ends the program with 1, so a later step runs
// only after the earlier ones have passed.
class CEchoDriver : public audcap::DeviceDriver {
public:
    bool Control(std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override
    {
        *returned = 0;
        // Codes arrive wrapped by AUD_IOCTL, although main passes the bare command. The value
        // 0x1234 lets main tell that the bytes came from here.
        if (code == AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE) && outSize >= 4) {
            const std::uint32_t dwState = 0x1234;
            std::memcpy(out, &dwState, 4);
            *returned = 4;
        } else if (code == AUD_IOCTL(AUD_CMD_GET_ERROR) && outSize >= sizeof(ERROR_RECORD)) {
            // This driver has no errors of its own to report, so it answers with the end marker at
            // once.
            ERROR_RECORD end{};
            end.dwCode = ERR_NO_MORE_ERRORS;
            std::memcpy(out, &end, sizeof(end));
            *returned = sizeof(end);
        }
        // No request is refused here, so a refusal that main sees was made by the library.
        return true;
    }
};

int Fail(const char* pszWhat)
{
    std::fprintf(stderr, "consumer: %s\n", pszWhat);
    return 1;
}

// Two channels of the virtual card, one interval generated at once, read as one period.
int ReadAStream()
{
    // The channels are deliberately not in ascending order.
    const AUDCAP_STREAM_CHANNEL channels[] = {{0, 1}, {0, 0}};
    AUDCAP_STREAM_CONFIG config{};
    config.dwSize = sizeof(config);
    config.dwChannelCount = 2;
    config.pChannels = channels;
    config.dwSampleFreq = 8000;
    config.dwBitsPerSample = 16;
    // 100 ms at 8000 Hz make 800 frames, the count read below.
    config.dwIntervalMs = 100;
    config.dwStampMode = AUDCAP_STREAM_STAMPS_SEQUENCE;
    audcap::CStream stream;
    std::string strError;
    if (stream.Open(config, &strError) != AUDCAP_STREAM_OK) {
        return Fail(("stream open: " + strError).c_str());
    }
    audcap::VCARD_DIRECT_BLOCK generate{audcap::VCARD_DIRECT_GENERATE, {0, 0, 0}, 0};
    if (!Aud3Control(AUD_CMD_DIRECT, &generate, sizeof(generate), nullptr, 0, nullptr)) return Fail("generate");
    // 800 frames of two 16-bit samples, 1600 in all.
    std::vector<std::int16_t> samples(800 * 2);
    std::uint32_t dwRead = 0;
    // A short read counts as a failure even when the call reports success.
    if (stream.Read(samples.data(), 800, 10000, &dwRead) != AUDCAP_STREAM_OK || dwRead != 800) {
        return Fail("stream read");
    }
    if (stream.Stop() != AUDCAP_STREAM_OK) return Fail("stream stop");
    stream.Close();
    // Starts at 0xFF so that a value left unwritten does not pass for a reported state.
    std::uint32_t dwState = 0xFF;
    if (!Aud3GetSystemState(&dwState) || dwState != audcap::VCARD_STATE_NONE) return Fail("card left set up");
    return 0;
}

}  // namespace

int main()
{
    if (!audcap::RegisterDevice(AUD_DEVICE_NAME, std::make_shared<CEchoDriver>())) {
        return Fail("register");
    }
    if (!Aud3Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr)) return Fail("setup");
    std::uint32_t dwState = 0;
    std::uint32_t dwReturned = 0;
    if (!Aud3Control(AUD_CMD_GET_SYSTEM_STATE, nullptr, 0, &dwState, 4, &dwReturned) ||
        dwState != 0x1234 || dwReturned != 4) {
        return Fail("system state");
    }
    // The missing input buffer is what gets this refused, and the record read next must name that
    // reason.
    if (Aud3Control(AUD_CMD_SET_PROPERTY, nullptr, 0, nullptr, 0, nullptr)) return Fail("refusal");
    ERROR_RECORD record{};
    if (!Aud3Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr) ||
        record.dwCode != 0x48000200u || std::strcmp(record.szMessage, "In_Buffer NULL") != 0) {
        return Fail("error record");
    }
    // Ended up while the driver is still registered; only then is the name given free for the
    // card.
    if (!Aud3Control(AUD_CMD_ENDUP, nullptr, 0, nullptr, 0, nullptr)) return Fail("endup");
    audcap::UnregisterDevice(AUD_DEVICE_NAME);

    if (!audcap::InstallVirtualCard({}, AUD_DEVICE_NAME)) return Fail("virtual card");
    // The result is held back so that the card is uninstalled after a failed read too.
    const int nStream = ReadAStream();
    audcap::UninstallVirtualCard(AUD_DEVICE_NAME);
    if (nStream != 0) {
        return nStream;
    }
    std::puts("consumer: ok");
    return 0;
}
