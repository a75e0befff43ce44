// A scripted stand-in for the boards' kernel driver, served through the device namespace.
// It records every request with its code and bytes, answers from a script, keeps a queue of
// driver error records handed out oldest first (then the end mark), and can refuse opens.
// It is strict, as a strict mock is: a request that nothing scripted covers fails the test
// that made it, and script entries left unused fail the test at the driver's end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/device.h"

namespace audcap_test {


struct REQUEST {
    std::uint32_t dwCode = 0;
    std::vector<std::uint8_t> In;  // empty for a null input
    bool bInNull = true;
    std::uint32_t dwInSize = 0;
    bool bOutNull = true;
    std::uint32_t dwOutSize = 0;
};

struct ANSWER {
    bool bResult = true;
    std::vector<std::uint8_t> Reply;          // copied to the output, cut at its size
    std::optional<std::uint32_t> dwReturned;  // default: the bytes copied
};

// A handler sees the request and the caller's output buffer; it returns the result and sets
// *pdwReturned. Handlers run without the driver's lock held, so they may call back into it.
using HANDLER = std::function<bool(const REQUEST& request, void* pOut, std::uint32_t* pdwReturned)>;

// What the driver does with a request that nothing covers.
enum SCRIPT_MODE {
    SCRIPT_STRICT,      // fails the test (naming the request's code) and refuses the request
    SCRIPT_PERMISSIVE,  // accepts it with no reply bytes: for tests that send anything on purpose
};

class CScriptedDriver : public audcap::DeviceDriver {
public:
    CScriptedDriver() = default;
    // Fails the test for every script entry that no request used.
    ~CScriptedDriver() override;
    CScriptedDriver(const CScriptedDriver&) = delete;
    CScriptedDriver& operator=(const CScriptedDriver&) = delete;

    std::uint32_t Open() override;
    void Close() override;
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t* returned) override;

    // What covers a request, first match first: the next script entry of its code (FIFO per
    // code), its handler, the error queue (AUD_CMD_GET_ERROR always), its default.
    //
    // An expectation: the next request with this code is answered so, and the request must
    // come before the driver ends.
    void Script(std::uint32_t dwCode, ANSWER answer);
    // Answer for every request with this code that no script entry answers; none need come.
    void SetDefault(std::uint32_t dwCode, ANSWER answer);
    void SetHandler(std::uint32_t dwCode, HANDLER handler);
    // Accepts every request with this code (no reply bytes); none need come.
    void Allow(std::uint32_t dwCode);
    // SCRIPT_STRICT until a test that sends anything on purpose says otherwise.
    void SetMode(SCRIPT_MODE eMode);
    // Accepts the requests of set-up, run, stop and end-up with the data event's registration
    // and unregistration, for tests that drive the life cycle but examine something else.
    void AllowLifecycle();

    // Driver error queue, answered to AUD_IOCTL(AUD_CMD_GET_ERROR); the end mark follows.
    void QueueError(const ERROR_RECORD& record);
    void QueueError(std::uint32_t dwCode, const std::string& message);
    void SetEndMark(std::uint32_t dwCode);  // code of the end-of-queue record (0x200)
    void FailErrorFetch(bool bFail);        // refuse AUD_CMD_GET_ERROR requests
    std::size_t QueuedErrors() const;

    void RefuseOpen(std::uint32_t dwError);  // 0 accepts again

    std::vector<REQUEST> Requests() const;
    std::vector<std::uint32_t> Codes() const;  // I/O control codes in the order received
    void ClearRequests();
    int OpenCount() const;
    int CloseCount() const;

    // The data event the library registered (AUD_CMD_REGISTER_EVENT), or 0.
    audcap::Handle RegisteredEvent() const;
    bool SignalData() const;

private:
    mutable std::mutex m_Mutex;
    SCRIPT_MODE m_eMode = SCRIPT_STRICT;
    std::vector<REQUEST> m_Requests;
    std::map<std::uint32_t, std::deque<ANSWER>> m_Script;
    std::map<std::uint32_t, ANSWER> m_Defaults;
    std::map<std::uint32_t, HANDLER> m_Handlers;
    std::deque<ERROR_RECORD> m_Errors;
    std::uint32_t m_dwEndMark = ERR_NO_MORE_ERRORS;
    bool m_bFailErrorFetch = false;
    std::uint32_t m_dwRefuseOpen = 0;
    int m_nOpens = 0;
    int m_nCloses = 0;
    audcap::Handle m_hDataEvent = 0;
};

// Registers a driver under a name for the length of a scope.
class CScopedDevice {
public:
    explicit CScopedDevice(std::shared_ptr<audcap::DeviceDriver> pDriver,
                           std::string name = AUD_DEVICE_NAME);
    ~CScopedDevice();
    CScopedDevice(const CScopedDevice&) = delete;
    CScopedDevice& operator=(const CScopedDevice&) = delete;

private:
    std::string m_Name;
};

// The name of a request's I/O control code ("AUD_CMD_SETUP"), or its value in hex.
std::string RequestName(std::uint32_t dwCode);

// Builds a driver-style error record (source KERNEL unless the code says otherwise).
ERROR_RECORD MakeRecord(std::uint32_t dwCode, const std::string& message,
                        const std::string& function = "");

// Builds a driver's audio record, every other field zero.
DRIVER_AUDIO_DATA MakeAudio(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwState,
                            std::uint32_t dwBytes = 0, void* pBuffer = nullptr, std::int64_t llTimeStamp = 0,
                            std::uint32_t dwMore = 0);
// A handler's answer to AUD_CMD_GET_DATA with the record: copied to the output when it holds
// one (else nothing is returned); the request is accepted either way.
bool ReplyAudio(const REQUEST& request, const DRIVER_AUDIO_DATA& record, void* pOut, std::uint32_t* pdwReturned);

std::vector<std::uint8_t> Bytes(const void* p, std::size_t n);

}  // namespace audcap_test
