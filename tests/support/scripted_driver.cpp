// The scripted test driver.
#include "support/scripted_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace audcap_test {

// Copies n bytes into a vector of its own, so a recorded request stays readable after the caller's
// buffer is gone. A null p is acceptable only with n of 0, which is why Control tests its input
// pointer first.
std::vector<std::uint8_t> Bytes(const void* p, std::size_t n)
{
    const auto* pb = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(pb, pb + n);
}

ERROR_RECORD MakeRecord(std::uint32_t dwCode, const std::string& message, const std::string& function)
{
    ERROR_RECORD record;
    // Zeroing the record first matters to the copies below: strncpy is given one byte less than
    // each array, so the last byte stays zero and an overlong text is cut but still terminated.
    std::memset(&record, 0, sizeof(record));
    record.dwCode = dwCode;
    // A fixed nonzero time, so records built here compare equal from run to run; Control sets it
    // to 0 for the end mark.
    record.ftTime = 0x01D0000000000000ull;
    std::strncpy(record.szMessage, message.c_str(), sizeof(record.szMessage) - 1);
    std::strncpy(record.szFunction, function.c_str(), sizeof(record.szFunction) - 1);
    return record;
}

DRIVER_AUDIO_DATA MakeAudio(std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwState,
                            std::uint32_t dwBytes, void* pBuffer, std::int64_t llTimeStamp, std::uint32_t dwMore)
{
    DRIVER_AUDIO_DATA record;
    std::memset(&record, 0, sizeof(record));
    record.dwBoard = dwBoard;
    record.dwChannel = dwChannel;
    record.dwState = dwState;
    record.dwBytes = dwBytes;
    record.pBuffer = pBuffer;
    record.llTimeStamp = llTimeStamp;
    record.dwMore = dwMore;
    return record;
}

bool ReplyAudio(const REQUEST& request, const DRIVER_AUDIO_DATA& record, void* pOut, std::uint32_t* pdwReturned)
{
    *pdwReturned = 0;
    // A null or too small buffer gets no partial record: the count stays 0 and the request still
    // succeeds.
    if (pOut != nullptr && request.dwOutSize >= sizeof(record)) {
        std::memcpy(pOut, &record, sizeof(record));
        *pdwReturned = sizeof(record);
    }
    return true;
}

std::string RequestName(std::uint32_t dwCode)
{
    static const struct {
        std::uint32_t dwCommand;
        const char* pszName;
    } COMMANDS[] = {
        {AUD_CMD_DIRECT, "AUD_CMD_DIRECT"},
        {AUD_CMD_SETUP, "AUD_CMD_SETUP"},
        {AUD_CMD_ENDUP, "AUD_CMD_ENDUP"},
        {AUD_CMD_RUN, "AUD_CMD_RUN"},
        {AUD_CMD_STOP, "AUD_CMD_STOP"},
        {AUD_CMD_REGISTER_EVENT, "AUD_CMD_REGISTER_EVENT"},
        {AUD_CMD_UNREGISTER_EVENT, "AUD_CMD_UNREGISTER_EVENT"},
        {AUD_CMD_GET_DATA, "AUD_CMD_GET_DATA"},
        {AUD_CMD_RELEASE_DATA, "AUD_CMD_RELEASE_DATA"},
        {AUD_CMD_SET_PROPERTY, "AUD_CMD_SET_PROPERTY"},
        {AUD_CMD_GET_PROPERTY, "AUD_CMD_GET_PROPERTY"},
        {AUD_CMD_GET_ERROR, "AUD_CMD_GET_ERROR"},
        {AUD_CMD_SET_CAPTURE_ENABLE, "AUD_CMD_SET_CAPTURE_ENABLE"},
        {AUD_CMD_GET_SYSTEM_INFO, "AUD_CMD_GET_SYSTEM_INFO"},
        {AUD_CMD_GET_SYSTEM_STATE, "AUD_CMD_GET_SYSTEM_STATE"},
        {AUD_CMD_READ_USER_EEPROM, "AUD_CMD_READ_USER_EEPROM"},
        {AUD_CMD_WRITE_USER_EEPROM, "AUD_CMD_WRITE_USER_EEPROM"},
    };
    for (const auto& command : COMMANDS) {
        // The table holds command numbers while requests carry full control codes, so each command
        // goes through AUD_IOCTL before the comparison.
        if (AUD_IOCTL(command.dwCommand) == dwCode) {
            return command.pszName;
        }
    }
    // The longest text is "0x", eight hex digits and the terminator, 11 characters in all; a code
    // of 0x1F gives "0x1F".
    char szCode[16];
    std::snprintf(szCode, sizeof(szCode), "0x%X", dwCode);
    return szCode;
}

CScriptedDriver::~CScriptedDriver()
{
    // A used-up queue stays in the map as an empty one, so emptiness is tested, not the presence
    // of the code. The check is not fatal, so each code with leftovers gets its own report. No
    // lock is taken: no other thread may still use the driver here.
    for (const auto& [dwCode, entries] : m_Script) {
        EXPECT_TRUE(entries.empty()) << entries.size() << " scripted " << RequestName(dwCode)
                                     << " request(s) never came";
    }
}

std::uint32_t CScriptedDriver::Open()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A refused open returns before the count, so OpenCount covers accepted opens only.
    if (m_dwRefuseOpen != 0) {
        return m_dwRefuseOpen;
    }
    ++m_nOpens;
    return 0;
}

void CScriptedDriver::Close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nCloses;
}

bool CScriptedDriver::Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize, std::uint32_t* returned)
{
    REQUEST request;
    request.dwCode = code;
    request.bInNull = in == nullptr;
    request.dwInSize = inSize;
    if (in != nullptr) {
        // With a null input the vector stays empty, while dwInSize keeps the size the caller
        // claimed.
        request.In = Bytes(in, inSize);
    }
    request.bOutNull = out == nullptr;
    request.dwOutSize = outSize;

    ANSWER answer;
    HANDLER handler;
    bool bCovered = true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Recorded before an answer is chosen, so refused and uncovered requests appear in
        // Requests and Codes too.
        m_Requests.push_back(request);
        if (code == AUD_IOCTL(AUD_CMD_REGISTER_EVENT) && inSize >= 4 && in != nullptr) {
            std::memcpy(&m_hDataEvent, in, sizeof(m_hDataEvent));
        } else if (code == AUD_IOCTL(AUD_CMD_UNREGISTER_EVENT)) {
            // From here on SignalData returns false until another event is registered.
            m_hDataEvent = 0;
        }
        auto script = m_Script.find(code);
        auto handlerIt = m_Handlers.find(code);
        // The queue must also be non-empty, since its last entry leaves an empty queue behind:
        // with two entries scripted, the third request falls through to the handler or to what
        // follows it.
        if (script != m_Script.end() && !script->second.empty()) {
            answer = std::move(script->second.front());
            script->second.pop_front();
        } else if (handlerIt != m_Handlers.end()) {
            // Copied, not called here, so that it can run after the lock is released and survives
            // a SetHandler that replaces it meanwhile.
            handler = handlerIt->second;
        } else if (code == AUD_IOCTL(AUD_CMD_GET_ERROR)) {
            // A failed fetch takes nothing from the queue; the errors are still there once
            // fetching is allowed again.
            if (m_bFailErrorFetch) {
                answer.bResult = false;
            } else {
                // Starts as the end mark and is overwritten by the oldest queued error, if there
                // is one. The end mark is never used up, so every later fetch gets it again.
                ERROR_RECORD record = MakeRecord(m_dwEndMark, "");
                record.ftTime = 0;
                if (!m_Errors.empty()) {
                    record = m_Errors.front();
                    m_Errors.pop_front();
                }
                answer.Reply = Bytes(&record, sizeof(record));
            }
        } else if (auto def = m_Defaults.find(code); def != m_Defaults.end()) {
            // Copied, not moved, because the same default answers every later request.
            // AUD_CMD_GET_ERROR is settled by the branch above and never gets here.
            answer = def->second;
        } else {
            // In permissive mode the untouched ANSWER serves as the reply: success with no bytes.
            bCovered = m_eMode == SCRIPT_PERMISSIVE;
        }
    }
    // Outside the locked block because m_Mutex is not recursive: a handler that calls Requests or
    // SignalData would otherwise deadlock.
    if (handler) {
        return handler(request, out, returned);
    }
    if (!bCovered) {
        ADD_FAILURE() << "unexpected driver request " << RequestName(code) << " (in " << inSize << " bytes, out "
                      << outSize << " bytes)";
        *returned = 0;
        return false;
    }
    // Cut to the caller's buffer: a 12-byte reply into 8 bytes copies 8 and reports 8, unless the
    // answer sets dwReturned itself. The bytes are copied even when the answer's result is false.
    const std::size_t copied = out != nullptr ? std::min<std::size_t>(answer.Reply.size(), outSize) : 0;
    if (copied != 0) {
        std::memcpy(out, answer.Reply.data(), copied);
    }
    *returned = answer.dwReturned.value_or(static_cast<std::uint32_t>(copied));
    return answer.bResult;
}

void CScriptedDriver::Script(std::uint32_t dwCode, ANSWER answer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Keyed by the full control code, as Control receives it, not by the bare command number.
    m_Script[dwCode].push_back(std::move(answer));
}

void CScriptedDriver::SetDefault(std::uint32_t dwCode, ANSWER answer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces an earlier default for the code, whereas Script adds to a queue.
    m_Defaults[dwCode] = std::move(answer);
}

void CScriptedDriver::SetHandler(std::uint32_t dwCode, HANDLER handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Handlers[dwCode] = std::move(handler);
}

void CScriptedDriver::SetMode(SCRIPT_MODE eMode)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_eMode = eMode;
}

void CScriptedDriver::Allow(std::uint32_t dwCode) { SetDefault(dwCode, ANSWER{}); }

void CScriptedDriver::AllowLifecycle()
{
    for (std::uint32_t dwCommand : {AUD_CMD_SETUP, AUD_CMD_ENDUP, AUD_CMD_RUN, AUD_CMD_STOP, AUD_CMD_REGISTER_EVENT,
                                    AUD_CMD_UNREGISTER_EVENT}) {
        // Allow takes the lock on each call, so it must not be held around this loop.
        Allow(AUD_IOCTL(dwCommand));
    }
}

void CScriptedDriver::QueueError(const ERROR_RECORD& record)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Errors.push_back(record);
}

void CScriptedDriver::QueueError(std::uint32_t dwCode, const std::string& message)
{
    // Takes no lock itself, since the overload it calls does.
    QueueError(MakeRecord(dwCode, message));
}

void CScriptedDriver::SetEndMark(std::uint32_t dwCode)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_dwEndMark = dwCode;
}

void CScriptedDriver::FailErrorFetch(bool bFail)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bFailErrorFetch = bFail;
}

std::size_t CScriptedDriver::QueuedErrors() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Errors.size();
}

void CScriptedDriver::RefuseOpen(std::uint32_t dwError)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_dwRefuseOpen = dwError;
}

std::vector<REQUEST> CScriptedDriver::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Returns a copy made under the lock, so a test can examine it while other threads go on
    // sending requests.
    return m_Requests;
}

std::vector<std::uint32_t> CScriptedDriver::Codes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::uint32_t> codes;
    for (const REQUEST& request : m_Requests) {
        codes.push_back(request.dwCode);
    }
    return codes;
}

void CScriptedDriver::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Forgets the recorded requests only; script, defaults, error queue, open and close counts and
    // the registered event stay.
    m_Requests.clear();
}

int CScriptedDriver::OpenCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nOpens;
}

int CScriptedDriver::CloseCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nCloses;
}

audcap::Handle CScriptedDriver::RegisteredEvent() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_hDataEvent;
}

bool CScriptedDriver::SignalData() const
{
    // RegisteredEvent releases the lock before the event is signalled, so a thread woken by it can
    // call Control without waiting for this one.
    const audcap::Handle hEvent = RegisteredEvent();
    return hEvent != 0 && audcap::SignalEvent(hEvent);
}

CScopedDevice::CScopedDevice(std::shared_ptr<audcap::DeviceDriver> pDriver, std::string name)
    : m_Name(std::move(name))
{
    // Uses m_Name because name has already been moved from; the destructor unregisters under that
    // same name.
    EXPECT_TRUE(audcap::RegisterDevice(m_Name, std::move(pDriver))) << m_Name;
}

CScopedDevice::~CScopedDevice() { audcap::UnregisterDevice(m_Name); }

}  // namespace audcap_test
