// The device object: root of the component tree, owner of the kernel device handle and the
// capture method, and the command dispatcher behind Aud3Control.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "capture/capture_thread.h"
#include "lifecycle/cap_component.h"
#include "lifecycle/state_check.h"
#include "platform/critical_section.h"
#include "platform/handles.h"

class CDvrAud : public CCapComponent {
public:
    CDvrAud();
    ~CDvrAud() override;
    CDvrAud(const CDvrAud&) = delete;
    CDvrAud& operator=(const CDvrAud&) = delete;

    // The command dispatcher: opens the device on demand, checks the caller's buffers,
    // carries the command out and, after any failure, drains the driver's error queue.
    int Control(std::uint32_t dwCommand, const void* pIn, std::uint32_t dwInSize, void* pOut,
                std::uint32_t dwOutSize, std::uint32_t* pdwReturned);

    // Opens the device unless it is open; a failure is reported (ERR_DEVICE_OPEN) unless
    // bReport is false.
    int OpenDevice(bool bReport = true);
    int CloseDevice();
    // True when the open device is a private device of this process (PlatIsPrivateDevice):
    // the virtual card.
    bool IsDevicePrivate() const;

    void SetCaptureMethod(std::uint32_t dwMethod);
    std::uint32_t GetCaptureMethod() const;

    int IsStateAllowed(std::uint32_t dwMask) const;
    const char* CurrentStateName() const;
    const char* MaskName(std::uint32_t dwMask) const;

    int ReportError(std::uint32_t dwCode, std::uint32_t dwSubCode, const char* pszMessage);
    int DrainDriverErrors();
    int FetchDriverError(ERROR_RECORD* pRecord);

    PLAT_HANDLE GetDriverHandle() const { return m_hDriver.load(std::memory_order_acquire); }

    // True on the capture worker, where the application's callbacks run.
    bool IsCaptureWorker() const { return m_ETCaptureAud.IsWorkerThread(); }

    // Ends a wait for data in progress, for the module's unload, which then ends this up.
    void WakeCollectors() { m_ETCaptureAud.WakeCollectors(); }

    // Gives a capture worker given up by the last end-up AUD_WORKER_TIMEOUT_MS to end, and
    // releases it if it did; for a set-up that is about to begin. The set-up itself waits for
    // nothing: it runs under the API lock and the system-wide I2C mutex.
    void AwaitLostWorker() { m_ETCaptureAud.EndLostWorker(AUD_WORKER_TIMEOUT_MS); }

protected:
    int OnSetup() override;
    int OnEndup() override;
    int OnRun() override;
    int OnStop() override;
    void ResetDefaults() override;
    void ClearSetup() override;
    // Refused, with ERR_TIMEOUT, while a capture worker given up by an end-up has not ended.
    int CanSetup() override;

private:
    int SendLifecycleRequest(std::uint32_t dwCommand);
    // Stop or Endup; 0 with ERR_TIMEOUT when it gave up on the capture worker.
    int LeaveCapture(int (CCapComponent::*pfnTransition)());

    // Opened on the first command or at set-up, closed at end-up, except while a capture
    // worker given up may still send requests on it: then it stays open for the next set-up.
    // Application threads may reach Control without the API lock (error fetching, direct
    // calls), so the handle is atomic and opening and closing are serialised by m_DeviceLock.
    std::atomic<PLAT_HANDLE> m_hDriver{PLAT_INVALID_HANDLE};
    // Set by the API layer at any time; the capture worker reads it through its source.
    CCaptureMethod m_CaptureMethod;
    // The only child: built with the device object, configured at every set-up.
    CEThreadCaptureAud m_ETCaptureAud;
    CStateCheck m_StateCheck;
    // Lock order: fifth, below the I2C mutex and above the error manager's lock
    // (module/globals.h). Held while the driver's Open and Close run.
    CPlatCriticalSection m_DeviceLock;
};
