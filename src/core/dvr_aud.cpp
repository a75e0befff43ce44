// The device object: construction, the kernel device search, the lifecycle hooks and the
// driver's error queue. The command table lives in dvr_aud_control.cpp.
#include "core/dvr_aud.h"

#include <cstdio>
#include <cstring>

#include "driver/device_control.h"
#include "errors/error_code.h"
#include "errors/error_report.h"
#include "platform/device_io.h"
#include "platform/last_error.h"

namespace {

// Event id of the data event's registration, and the capture thread's flags.
constexpr std::uint32_t CAPTURE_EVENT_ID = 12;

// The kernel device is searched under these names: first "\\.\VELD_M_K_<n>", then
// "\\.\VELD_M_<n>", n = 0 to 15.
constexpr const char* DEVICE_NAME_BASE = "\\\\.\\VELD_M";
constexpr int DEVICE_NUMBERS = 16;
constexpr std::size_t DEVICE_NAME_BUFFER = 100;

}  // namespace

CDvrAud::CDvrAud() : CCapComponent("?")
{
    SetName("CDvrAud");
    m_ETCaptureAud.SetName("CDvrAud::m_ETCaptureAud");
    m_ETCaptureAud.SetCaptureMethodSource(&m_CaptureMethod);
    AddChild(&m_ETCaptureAud);
    CDvrAud::ResetDefaults();
    m_StateCheck.Attach(this);
    m_CaptureMethod.Set(CAPTURE_METHOD_CALLBACK);
}

CDvrAud::~CDvrAud()
{
    // An application that unloads the library while still set up or running would leave the
    // driver capturing and the capture worker running into unloaded code: end it up first.
    if (GetState() != CAP_STATE_NONE) {
        Endup();
    }
    CloseDevice();
}

int CDvrAud::OpenDevice(bool bReport)
{
    CPlatLockGuard guard(m_DeviceLock);
    if (m_hDriver.load(std::memory_order_acquire) != PLAT_INVALID_HANDLE) {
        return 1;
    }
    char szName[DEVICE_NAME_BUFFER] = {};
    for (const char* pszFormat : {"%s_K_%d", "%s_%d"}) {
        for (int n = 0; n < DEVICE_NUMBERS; ++n) {
            std::snprintf(szName, sizeof(szName), pszFormat, DEVICE_NAME_BASE, n);
            const PLAT_HANDLE hDevice = PlatOpenDevice(szName);
            if (hDevice != PLAT_INVALID_HANDLE) {
                m_hDriver.store(hDevice, std::memory_order_release);
                return 1;
            }
        }
    }
    // A stale name left by an unsupported driver is removed; in this layer that only ever
    // touches the in-process device namespace, never the file system.
    if (PlatGetLastError() == PLAT_ERROR_NOT_SUPPORTED) {
        PlatDeleteFile(szName);
    }
    if (bReport) {
        ErrReport(ERR_DEVICE_OPEN, 0, nullptr, nullptr);
    }
    return 0;
}

bool CDvrAud::IsDevicePrivate() const { return PlatIsPrivateDevice(GetDriverHandle()) != 0; }

int CDvrAud::CloseDevice()
{
    CPlatLockGuard guard(m_DeviceLock);
    const PLAT_HANDLE hDevice = m_hDriver.exchange(PLAT_INVALID_HANDLE, std::memory_order_acq_rel);
    if (hDevice != PLAT_INVALID_HANDLE) {
        PlatCloseHandle(hDevice);
    }
    return 1;
}

void CDvrAud::SetCaptureMethod(std::uint32_t dwMethod) { m_CaptureMethod.Set(dwMethod); }

std::uint32_t CDvrAud::GetCaptureMethod() const { return m_CaptureMethod.Get(); }

int CDvrAud::IsStateAllowed(std::uint32_t dwMask) const { return m_StateCheck.IsAllowed(dwMask); }

const char* CDvrAud::CurrentStateName() const { return m_StateCheck.CurrentStateName(); }

const char* CDvrAud::MaskName(std::uint32_t dwMask) const { return m_StateCheck.MaskName(dwMask); }

int CDvrAud::ReportError(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage)
{
    return ErrReport(dwCode, dwSubCode, pszMessage, nullptr);
}

int CDvrAud::FetchDriverError(ERROR_RECORD* pRecord)
{
    const int nResult = DeviceControl(GetDriverHandle(), AUD_IOCTL(AUD_CMD_GET_ERROR), nullptr, 0,
                                      pRecord, sizeof(ERROR_RECORD), nullptr);
    if (!nResult) {
        ErrBuildRecord(pRecord, ERR_DRIVER_ERROR);
    }
    return nResult;
}

int CDvrAud::DrainDriverErrors()
{
    // A device closed by a failed set-up has been drained already; there is nothing to ask.
    if (GetDriverHandle() == PLAT_INVALID_HANDLE) {
        return 1;
    }
    for (;;) {
        // A record fetched into a full ring would be lost; left in the driver, the next
        // drain (every AUD_CMD_GET_ERROR begins with one) hands it over. The manager also
        // bounds the records taken between two clears.
        if (!ErrCanTakeDriverRecord()) {
            return 0;
        }
        // Zeroed, so a driver that reports success without writing hands over no stack bytes.
        ERROR_RECORD record{};
        const int bFetched = FetchDriverError(&record);
        if (bFetched && IsEndOfErrorQueue(record.dwCode)) {
            return 1;
        }
        // A driver's text may fill its field: every reader of a record finds a NUL in it.
        record.szMessage[ERR_MESSAGE_CHARS] = '\0';
        record.szFunction[ERR_FUNCTION_CHARS] = '\0';
        if (!ErrPushRecord(&record)) {
            return 0;
        }
        if (!bFetched) {
            return 1;
        }
    }
}

int CDvrAud::SendLifecycleRequest(std::uint32_t dwCommand)
{
    return DeviceControl(GetDriverHandle(), AUD_IOCTL(dwCommand), nullptr, 0, nullptr, 0, nullptr);
}

int CDvrAud::OnSetup()
{
    if (!OpenDevice() || !SendLifecycleRequest(AUD_CMD_SETUP)) {
        return 0;
    }
    // The capture thread is set up next, as this object's child, on this configuration.
    m_ETCaptureAud.SetEventId(CAPTURE_EVENT_ID);
    m_ETCaptureAud.SetDevice(GetDriverHandle());
    m_ETCaptureAud.SetFlags(ETF_DATA_EVENT);
    return 1;
}

int CDvrAud::OnEndup()
{
    SendLifecycleRequest(AUD_CMD_ENDUP);
    // Still CAP_STATE_NONE here means a set-up is being undone: the dispatcher drains the
    // driver's reasons only after the command, when the device is already closed, so they
    // are moved into the ring now, while the driver can still be asked.
    if (GetState() == CAP_STATE_NONE) {
        DrainDriverErrors();
    }
    // A capture worker given up may still send requests on the handle. Windows hands out the
    // value of a closed handle again, so its late requests could reach a device opened later:
    // the handle stays open until set-up has seen that worker end.
    if (!m_ETCaptureAud.IsWorkerLost()) {
        CloseDevice();
    }
    return 1;
}

int CDvrAud::CanSetup()
{
    if (!m_ETCaptureAud.EndLostWorker(0)) {
        ReportError(ERR_TIMEOUT, 0,
                    "The capture thread of the last set-up has not ended: a callback or a driver request does not "
                    "return");
        return 0;
    }
    return CCapComponent::CanSetup();
}

int CDvrAud::OnRun()
{
    if (m_ETCaptureAud.IsWorkerLost()) {
        ReportError(ERR_INVALID_STATE, 0, "The capture thread did not answer the last stop: end up and set up again");
        return 0;
    }
    return SendLifecycleRequest(AUD_CMD_RUN) ? 1 : 0;
}

int CDvrAud::LeaveCapture(int (CCapComponent::*pfnTransition)())
{
    const bool bLostBefore = m_ETCaptureAud.IsWorkerLost();
    const int nResult = (this->*pfnTransition)();
    if (bLostBefore || !m_ETCaptureAud.IsWorkerLost()) {
        return nResult;
    }
    char szMessage[ERR_MESSAGE_CHARS];
    std::snprintf(szMessage, sizeof(szMessage),
                  "The capture thread did not answer within %u ms: it is left to end by itself", AUD_WORKER_TIMEOUT_MS);
    ReportError(ERR_TIMEOUT, 0, szMessage);
    return 0;
}

int CDvrAud::OnStop() { return SendLifecycleRequest(AUD_CMD_STOP) ? 1 : 0; }

void CDvrAud::ClearSetup()
{
    CCapComponent::ClearSetup();
    m_CaptureMethod.Set(CAPTURE_METHOD_CALLBACK);
}

void CDvrAud::ResetDefaults()
{
    CCapComponent::ResetDefaults();
    // Forgets the handle without closing it: only construction resets the defaults.
    m_hDriver.store(PLAT_INVALID_HANDLE, std::memory_order_relaxed);
}
