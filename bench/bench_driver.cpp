// The benchmarks' driver (bench_driver.h).
#include "bench_driver.h"

#include "bench_support.h"

#include <cstring>
#include <memory>

namespace audcap_bench {

namespace {

// Plays the boards' driver from memory: Control dispatches on the request code, and the answers
// come from a few counters and one stored gain. Feed arms the record generator, which GetData then
// drains one record per request, while QueueErrors sets how many error requests are answered with
// a record before the end mark. The data event arrives through the register request and is
// signalled from inside GetData. BenchDriver creates and registers the single instance, and
// CBenchDriverAside withdraws and restores that same instance.
constexpr std::uint32_t RECORD_BYTES = 4000;
constexpr std::uint32_t STATE_AUDIO = 1;
constexpr std::uint32_t STATE_NO_AUDIO = 3;

unsigned char g_abAudio[RECORD_BYTES];

}  // namespace

void CBenchDriver::Feed(std::uint32_t dwRecords, std::uint32_t dwChain, bool bSignalChains)
{
    // A chain of 0 becomes 1, because GetData takes a remainder by this value.
    m_dwChain = dwChain == 0 ? 1 : dwChain;
    m_bSignalChains = bSignalChains;
    m_dwSerial = 0;
    // Stored last, with release: a fetch that sees the new count through its acquire load also
    // sees the chain, the signal flag and the serial reset above.
    m_dwRecords.store(dwRecords, std::memory_order_release);
}

bool CBenchDriver::GetData(void* pOut, std::uint32_t dwOutSize, std::uint32_t* pdwReturned)
{
    if (pOut == nullptr || dwOutSize < sizeof(DRIVER_AUDIO_DATA)) {
        return false;
    }
    DRIVER_AUDIO_DATA* pRecord = static_cast<DRIVER_AUDIO_DATA*>(pOut);
    *pdwReturned = sizeof(DRIVER_AUDIO_DATA);
    const std::uint32_t dwLeft = m_dwRecords.load(std::memory_order_acquire);
    if (dwLeft == 0) {
        // Only the state is written here; the rest of the caller's record keeps its old contents.
        pRecord->dwState = STATE_NO_AUDIO;
        return true;
    }
    m_dwRecords.store(dwLeft - 1, std::memory_order_release);
    const std::uint32_t dwSerial = m_dwSerial++;
    // Serial 17 gives channel 17, so board 1, channel 1; serial 64 wraps to board 0, channel 0.
    const std::uint32_t dwChannel = dwSerial % BENCH_CHANNELS;
    // The final record closes its chain even when the chain is short: Feed(5, 2, ...) yields
    // dwMore 1, 0, 1, 0, 0.
    const bool bLast = dwLeft == 1 || (dwSerial + 1) % m_dwChain == 0;
    std::memset(pRecord, 0, sizeof(*pRecord));
    pRecord->dwBoard = dwChannel / 16;
    pRecord->dwChannel = dwChannel % 16;
    pRecord->dwState = STATE_AUDIO;
    pRecord->dwBytes = RECORD_BYTES;
    pRecord->pBuffer = g_abAudio;
    pRecord->llTimeStamp = dwSerial;
    pRecord->dwMore = bLast ? 0 : 1;
    // No signal follows the very last record, since there is no further chain to fetch.
    if (bLast && m_bSignalChains && dwLeft > 1) {
        audcap::SignalEvent(m_hDataEvent.load(std::memory_order_acquire));
    }
    return true;
}

bool CBenchDriver::Control(std::uint32_t dwCode, const void* pIn, std::uint32_t dwInSize, void* pOut,
                           std::uint32_t dwOutSize, std::uint32_t* pdwReturned)
{
    if (m_bKernelCrossing.load(std::memory_order_relaxed)) {
        BareSyscall();
    }
    switch (dwCode) {
    case AUD_IOCTL(AUD_CMD_GET_DATA):
        return GetData(pOut, dwOutSize, pdwReturned);
    case AUD_IOCTL(AUD_CMD_GET_PROPERTY):
    case AUD_IOCTL(AUD_CMD_SET_PROPERTY): {
        if (pIn == nullptr || dwInSize < sizeof(AUD3_PROPERTY)) {
            return false;
        }
        AUD3_PROPERTY property;
        std::memcpy(&property, pIn, sizeof(property));
        if (dwCode == AUD_IOCTL(AUD_CMD_SET_PROPERTY)) {
            // Refused before the store, so the previous gain stays in force.
            if (property.dwGain > BENCH_GAIN_MAX) {
                return false;  // the caller queued the error records this refusal stands for
            }
            m_dwGain.store(property.dwGain, std::memory_order_relaxed);
            return true;
        }
        if (pOut == nullptr || dwOutSize < sizeof(AUD3_PROPERTY)) {
            return false;
        }
        // The reply is the caller's own request with just the gain replaced. Working on a local
        // copy lets pIn and pOut be the same buffer.
        property.dwGain = m_dwGain.load(std::memory_order_relaxed);
        std::memcpy(pOut, &property, sizeof(property));
        *pdwReturned = sizeof(property);
        return true;
    }
    case AUD_IOCTL(AUD_CMD_GET_ERROR): {
        if (pOut == nullptr || dwOutSize < sizeof(ERROR_RECORD)) {
            return false;
        }
        ERROR_RECORD record;
        std::memset(&record, 0, sizeof(record));
        const std::uint32_t dwErrors = m_dwErrors.load(std::memory_order_relaxed);
        if (dwErrors != 0) {
            m_dwErrors.store(dwErrors - 1, std::memory_order_relaxed);
            record.dwCode = BENCH_ERROR_CODE;
            // The lengths include the terminating zero: 17 characters and 1, then 20 and 1.
            std::memcpy(record.szMessage, "Gain out of range", 18);
            std::memcpy(record.szFunction, "AUD_CMD_SET_PROPERTY", 21);
        } else {
            record.dwCode = ERR_NO_MORE_ERRORS;
        }
        std::memcpy(pOut, &record, sizeof(record));
        *pdwReturned = sizeof(record);
        return true;
    }
    case AUD_IOCTL(AUD_CMD_REGISTER_EVENT): {
        if (pIn == nullptr || dwInSize < 8) {
            return false;
        }
        audcap::Handle hEvent = 0;
        std::memcpy(&hEvent, pIn, sizeof(hEvent));
        m_hDataEvent.store(hEvent, std::memory_order_release);
        return true;
    }
    case AUD_IOCTL(AUD_CMD_UNREGISTER_EVENT):
        m_hDataEvent.store(0, std::memory_order_release);
        return true;
    default:
        // Lifecycle, capture enable and the rest: accepted.
        return true;
    }
}

namespace {

// The bench driver once registered; held here too, so that it can step aside and come back.
std::shared_ptr<CBenchDriver>& RegisteredDriver()
{
    static std::shared_ptr<CBenchDriver> s_pDriver;
    return s_pDriver;
}

}  // namespace

CBenchDriver& BenchDriver()
{
    // The initialiser runs once, even with concurrent first calls. The raw pointer stays valid
    // while unregistered because RegisteredDriver keeps a reference.
    static CBenchDriver* const s_pDriver = [] {
        std::shared_ptr<CBenchDriver>& pDriver = RegisteredDriver();
        pDriver = std::make_shared<CBenchDriver>();
        audcap::RegisterDevice(AUD_DEVICE_NAME, pDriver);
        return pDriver.get();
    }();
    return *s_pDriver;
}

CBenchDriverAside::CBenchDriverAside()
{
    // Asks RegisteredDriver rather than BenchDriver, which would create and register a driver just
    // to remove it.
    if (RegisteredDriver()) {
        audcap::UnregisterDevice(AUD_DEVICE_NAME);
    }
}

CBenchDriverAside::~CBenchDriverAside()
{
    if (RegisteredDriver()) {
        audcap::RegisterDevice(AUD_DEVICE_NAME, RegisteredDriver());
    }
}

}  // namespace audcap_bench
