// The benchmarks' driver, served in the device namespace under the library's first device
// name: it answers at the cost of a few loads and stores, so that what a figure shows is the
// library's own. Records come from a generator of 64 channels (4 boards of 16) in dwMore
// chains, error records from a counter. With the kernel crossing on, every request also makes
// one system call, as every request to the boards' kernel driver does.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "audcap/device.h"

namespace audcap_bench {

inline constexpr std::uint32_t BENCH_CHANNELS = 64;
inline constexpr std::uint32_t BENCH_GAIN_MAX = 255;
inline constexpr std::uint32_t BENCH_ERROR_CODE = 0x44010600u;

class CBenchDriver : public audcap::DeviceDriver {
public:
    bool Control(std::uint32_t dwCode, const void* pIn, std::uint32_t dwInSize, void* pOut,
                 std::uint32_t dwOutSize, std::uint32_t* pdwReturned) override;

    // Records: dwRecords are handed out (then GET_DATA answers "no audio"), in chains of
    // dwChain (dwMore 0 on a chain's last record). With bSignalChains the driver signals the
    // data event as it hands out a chain's last record, as if the next interval had come.
    void Feed(std::uint32_t dwRecords, std::uint32_t dwChain, bool bSignalChains);
    // Driver error records waiting for AUD_CMD_GET_ERROR; the end mark follows them.
    void QueueErrors(std::uint32_t dwCount) { m_dwErrors.store(dwCount, std::memory_order_relaxed); }

    void SetKernelCrossing(bool bOn) { m_bKernelCrossing.store(bOn, std::memory_order_relaxed); }

    audcap::Handle DataEvent() const { return m_hDataEvent.load(std::memory_order_acquire); }
    // For the anchors that run without the library: where the chain signals go.
    void SetDataEvent(audcap::Handle hEvent) { m_hDataEvent.store(hEvent, std::memory_order_release); }

private:
    bool GetData(void* pOut, std::uint32_t dwOutSize, std::uint32_t* pdwReturned);

    std::atomic<audcap::Handle> m_hDataEvent{0};
    std::atomic<std::uint32_t> m_dwRecords{0};
    std::atomic<std::uint32_t> m_dwErrors{0};
    std::uint32_t m_dwChain = 1;  // written by Feed while no fetch runs
    bool m_bSignalChains = false;
    std::uint32_t m_dwSerial = 0;  // touched by the one fetching thread
    std::atomic<std::uint32_t> m_dwGain{128};
    std::atomic<bool> m_bKernelCrossing{false};
};

// The one driver of the bench binary, registered under AUD_DEVICE_NAME on first use and kept
// to the end of the process.
CBenchDriver& BenchDriver();

// Takes the bench driver out of the device namespace for its lifetime, if it is there, so that
// another driver (the virtual card) can be served under AUD_DEVICE_NAME; puts it back after.
// Only while the library has the device closed.
class CBenchDriverAside {
public:
    CBenchDriverAside();
    ~CBenchDriverAside();
    CBenchDriverAside(const CBenchDriverAside&) = delete;
    CBenchDriverAside& operator=(const CBenchDriverAside&) = delete;
};

// The library set up on the bench driver for the length of a benchmark.
class CBenchSetUp {
public:
    CBenchSetUp()
    {
        BenchDriver();  // registered before the library opens its device
        m_bSetUp = Aud3Setup() != 0;
    }
    ~CBenchSetUp()
    {
        if (m_bSetUp) {
            Aud3Endup();
        }
    }
    CBenchSetUp(const CBenchSetUp&) = delete;
    CBenchSetUp& operator=(const CBenchSetUp&) = delete;
    explicit operator bool() const { return m_bSetUp; }

private:
    bool m_bSetUp = false;
};

}  // namespace audcap_bench
