// The event thread component: a lifecycle component that owns one worker thread and five
// events, moves the worker into and out of its capture loop by a start / stop / acknowledge
// handshake, and ends it with a quit event.
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "capture/capture_method.h"
#include "lifecycle/cap_component.h"
#include "platform/handles.h"

// Flags of m_dwFlags.
inline constexpr std::uint32_t ETF_CHECK_AUX = 0x1;   // set-up needs both auxiliary values non-zero
inline constexpr std::uint32_t ETF_DATA_EVENT = 0x4;  // data events reach OnThreadData
inline constexpr std::uint32_t ETF_DEFAULT = 0x2;     // bit 1 has no effect

// Threads: the lifecycle (configuration, transitions, hooks) runs on one application thread
// at a time; the worker runs OnThreadStart, OnThreadData, OnThreadTimeout, OnThreadStop and
// with them the application's callbacks. The events are the only hand-over; there is no lock.
class CEThread : public CCapComponent {
public:
    CEThread();
    CEThread(const CEThread&) = delete;
    CEThread& operator=(const CEThread&) = delete;

    // Configuration, made by the owner before set-up.
    void SetEventId(std::uint32_t dwEventId) { m_dwEventId = dwEventId; }
    void SetDevice(PLAT_HANDLE hDevice) { m_hDevice = hDevice; }
    void SetFlags(std::uint32_t dwFlags) { m_dwFlags = dwFlags; }
    void SetAux1(std::uint32_t dwAux1) { m_dwAux1 = dwAux1; }
    void SetAux2(std::uint32_t dwAux2) { m_dwAux2 = dwAux2; }
    void SetWaitTimeout(std::uint32_t dwMilliseconds) { m_dwWaitTimeout = dwMilliseconds; }
    // The owner's capture method, which the worker follows; kept across set-ups. Without one
    // the worker runs the callback method.
    void SetCaptureMethodSource(const CCaptureMethod* pMethod) { m_pCaptureMethod = pMethod; }

    // Stored without a check, in any state. Set-up and end-up erase them, so they are
    // registered after set-up. The worker reads a start or stop callback when it calls it.
    void SetCallbacks(AUD3_ONSTART_CALLBACK pfnOnStart, AUD3_ONCAPTURE_CALLBACK pfnOnCapture,
                      AUD3_ONSTOP_CALLBACK pfnOnStop, void* pUserData);

    // Null outside set-up. Safe to call from any thread.
    PLAT_HANDLE GetDataEvent() const { return m_hDataEvent.load(std::memory_order_acquire); }
    PLAT_HANDLE GetStopEvent() const { return m_hStopEvent.load(std::memory_order_acquire); }

    PLAT_HANDLE GetDevice() const { return m_hDevice; }
    std::uint32_t GetCaptureMethod() const;
    AUD3_ONCAPTURE_CALLBACK GetCaptureCallback() const { return m_pfnOnCapture.load(std::memory_order_acquire); }
    void* GetUserData() const { return m_pUserData.load(std::memory_order_acquire); }

    // True only on the worker thread itself, where the callbacks run: an operation that waits
    // for the worker (stop, end-up) would wait for itself there.
    bool IsWorkerThread() const;

    // Driver requests on the owner's device handle; 1 when the driver accepted, else 0.
    int RegisterDataEvent();  // 8 bytes: the data event's handle, then m_dwEventId
    int UnregisterDataEvent();

protected:
    int OnSetup() override;
    int OnEndup() override;  // also after a partial set-up: releases whatever exists
    int OnRun() override;
    int OnStop() override;   // blocks until the worker acknowledges
    void ResetDefaults() override;
    int CanSetup() override;
    void ClearSetup() override;

public:
    ~CEThread() override;

protected:
    // On the worker thread.
    virtual void OnThreadStart();  // the application's start callback, if any
    virtual void OnThreadStop();   // the application's stop callback, if any
    virtual void OnThreadData();   // once per data event while capturing, with ETF_DATA_EVENT
    virtual void OnThreadTimeout();  // when a capture wait of m_dwWaitTimeout ends unsignalled

    // Owned; each is null whenever its object does not exist. Data event: auto-reset,
    // registered with the driver; the others manual-reset. The data and stop events are also
    // read from other threads (the event method), so those two are atomic.
    std::atomic<PLAT_HANDLE> m_hDataEvent{PLAT_NULL_HANDLE};
    PLAT_HANDLE m_hStartEvent = PLAT_NULL_HANDLE;  // set by run, reset by the worker
    std::atomic<PLAT_HANDLE> m_hStopEvent{PLAT_NULL_HANDLE};  // set by stop, reset by its consumer
    PLAT_HANDLE m_hQuitEvent = PLAT_NULL_HANDLE;   // set by end-up, reset by the leaving worker
    PLAT_HANDLE m_hAckEvent = PLAT_NULL_HANDLE;    // set by the worker, reset by stop
    PLAT_HANDLE m_hThread = PLAT_NULL_HANDLE;
    // Configuration: written before set-up, while no worker exists, and read by the worker.
    std::uint32_t m_dwEventId = 0;
    std::uint32_t m_dwFlags = ETF_DEFAULT;
    PLAT_HANDLE m_hDevice = PLAT_NULL_HANDLE;  // not owned; set-up is refused while null
    std::uint32_t m_dwAux1 = 0;
    std::uint32_t m_dwAux2 = 0;
    std::uint32_t m_dwWaitTimeout = 0xFFFFFFFFu;  // no limit: OnThreadTimeout never runs
    // Written by the application at any time, read by the worker when it calls them.
    std::atomic<AUD3_ONSTART_CALLBACK> m_pfnOnStart{nullptr};
    std::atomic<AUD3_ONCAPTURE_CALLBACK> m_pfnOnCapture{nullptr};
    std::atomic<AUD3_ONSTOP_CALLBACK> m_pfnOnStop{nullptr};
    std::atomic<void*> m_pUserData{nullptr};

    // Before a failed set-up's end-up: says that address space or descriptors ran out, with
    // the platform's reason, as the failed set-up would otherwise report nothing.
    static void ReportCreationFailure();

private:
    bool CreateEvents();
    static std::uint32_t ThreadProc(void* pThis);
    std::uint32_t WorkerLoop();
    // Waits on quit, stop and data until stop or quit; true when quit was seen.
    bool CaptureLoop(PLAT_HANDLE* phWait);
    void CloseEvent(PLAT_HANDLE& hEvent);

    const CCaptureMethod* m_pCaptureMethod = nullptr;
    // Written by the worker as it starts and ends; 0 while no worker runs.
    std::atomic<std::uint32_t> m_dwWorkerThreadId{0};
};
