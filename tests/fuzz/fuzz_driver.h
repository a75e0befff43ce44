// A driver for the fuzz targets whose every answer (result, reply bytes, returned size, the
// data event's signal) comes from the fuzz input; data records point at a buffer it owns.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/device.h"

namespace audcap_fuzz {

// Answers from the fuzz input; requests may come from the capture worker too, hence the lock.
class CFuzzDriver final : public audcap::DeviceDriver {
public:
    void Reset(FuzzedDataProvider* pInput)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pInput = pInput;
        m_hEvent = 0;
    }
    std::uint32_t Open() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_pInput != nullptr && m_pInput->ConsumeIntegralInRange<int>(0, 15) == 0 ? 5u : 0u;
    }
    void Close() override {}
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (code == AUD_IOCTL(AUD_CMD_REGISTER_EVENT) && in != nullptr && inSize >= 4) {
            std::memcpy(&m_hEvent, in, 4);
        }
        if (m_pInput == nullptr || m_pInput->remaining_bytes() == 0) {
            // Out of input: refuse everything, and end the error queue.
            if (code == AUD_IOCTL(AUD_CMD_GET_ERROR) && out != nullptr && outSize >= 4) {
                const std::uint32_t dwEnd = ERR_NO_MORE_ERRORS;
                std::memcpy(out, &dwEnd, 4);
                *returned = 4;
                return true;
            }
            return false;
        }
        const bool bResult = m_pInput->ConsumeIntegralInRange<int>(0, 7) != 0;
        const std::vector<std::uint8_t> reply = m_pInput->ConsumeBytes<std::uint8_t>(
            m_pInput->ConsumeIntegralInRange<std::uint32_t>(0, outSize));
        if (out != nullptr && !reply.empty()) {
            std::memcpy(out, reply.data(), reply.size());
        }
        if (code == AUD_IOCTL(AUD_CMD_GET_DATA) && out != nullptr && outSize >= sizeof(DRIVER_AUDIO_DATA)) {
            // The buffer address is the driver's: keep it pointing at memory that exists.
            DRIVER_AUDIO_DATA record;
            std::memcpy(&record, out, sizeof(record));
            record.pBuffer = m_abAudio;
            record.dwBytes %= sizeof(m_abAudio) + 1;
            std::memcpy(out, &record, sizeof(record));
        }
        *returned = m_pInput->ConsumeBool() ? static_cast<std::uint32_t>(reply.size()) : m_pInput->ConsumeIntegral<std::uint32_t>();
        if (m_hEvent != 0 && m_pInput->ConsumeBool()) {
            audcap::SignalEvent(m_hEvent);
        }
        return bResult;
    }

private:
    std::mutex m_Mutex;
    FuzzedDataProvider* m_pInput = nullptr;
    std::uint32_t m_hEvent = 0;
    std::uint8_t m_abAudio[4096] = {};
};

// Serves a fuzz-driven driver under the first name the library searches; a name already taken
// is a broken harness, so it aborts.
inline std::shared_ptr<CFuzzDriver> InstallFuzzDriver()
{
    auto pDriver = std::make_shared<CFuzzDriver>();
    if (!audcap::RegisterDevice(AUD_DEVICE_NAME, pDriver)) {
        std::abort();
    }
    return pDriver;
}

// The driver answers from its own share of the input, taken first: the capture worker may call
// it while the calling thread reads the calls' arguments from the rest.
inline std::vector<std::uint8_t> TakeDriverShare(FuzzedDataProvider& input)
{
    return input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes()));
}

}  // namespace audcap_fuzz
