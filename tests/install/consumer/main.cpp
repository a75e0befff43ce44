// Drives the installed library's command entry through a driver served in the device
// namespace: set-up, a forwarded request, end-up, and the error ring after a refusal.
#include <cstdio>
#include <cstring>
#include <memory>

#include "audcap/audcap.h"
#include "audcap/device.h"

namespace {

class CEchoDriver : public audcap::DeviceDriver {
public:
    bool Control(std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override
    {
        *returned = 0;
        if (code == AUD_IOCTL(AUD_CMD_GET_SYSTEM_STATE) && outSize >= 4) {
            const std::uint32_t dwState = 0x1234;
            std::memcpy(out, &dwState, 4);
            *returned = 4;
        } else if (code == AUD_IOCTL(AUD_CMD_GET_ERROR) && outSize >= sizeof(ERROR_RECORD)) {
            ERROR_RECORD end{};
            end.dwCode = ERR_NO_MORE_ERRORS;
            std::memcpy(out, &end, sizeof(end));
            *returned = sizeof(end);
        }
        return true;
    }
};

int Fail(const char* pszWhat)
{
    std::fprintf(stderr, "consumer: %s\n", pszWhat);
    return 1;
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
    if (Aud3Control(AUD_CMD_SET_PROPERTY, nullptr, 0, nullptr, 0, nullptr)) return Fail("refusal");
    ERROR_RECORD record{};
    if (!Aud3Control(AUD_CMD_GET_ERROR, nullptr, 0, &record, sizeof(record), nullptr) ||
        record.dwCode != 0x48000200u || std::strcmp(record.szMessage, "In_Buffer NULL") != 0) {
        return Fail("error record");
    }
    if (!Aud3Control(AUD_CMD_ENDUP, nullptr, 0, nullptr, 0, nullptr)) return Fail("endup");
    audcap::UnregisterDevice(AUD_DEVICE_NAME);
    std::puts("consumer: ok");
    return 0;
}
