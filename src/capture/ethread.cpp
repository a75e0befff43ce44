// The event thread component: set-up and end-up of the events and the worker, the run / stop
// handshake, and the worker's idle wait and capture loop.
#include "capture/ethread.h"

#include "driver/device_control.h"
#include "errors/error_report.h"
#include "platform/events.h"
#include "platform/last_error.h"
#include "platform/threads.h"

namespace {

// Indexes of the worker's wait array. A wait reports the lowest signalled index, so quit wins
// over start or stop, and stop wins over data.
constexpr std::uint32_t WAIT_QUIT = 0;
constexpr std::uint32_t WAIT_START_OR_STOP = 1;
constexpr std::uint32_t WAIT_DATA = 2;

}  // namespace

CEThread::CEThread() : CCapComponent("?")
{
    CEThread::ResetDefaults();
    CEThread::ClearSetup();
}

CEThread::~CEThread()
{
    // An owner that destroys a set-up component without ending it up would leave the worker
    // running on freed memory: end it and close the handles here. Owners end up first; then
    // nothing is left and this does nothing.
    if (m_hThread != PLAT_NULL_HANDLE || GetDataEvent() != PLAT_NULL_HANDLE) {
        CEThread::OnEndup();
    }
}

void CEThread::SetCallbacks(AUD3_ONSTART_CALLBACK pfnOnStart, AUD3_ONCAPTURE_CALLBACK pfnOnCapture,
                            AUD3_ONSTOP_CALLBACK pfnOnStop, void* pUserData)
{
    m_pfnOnStart.store(pfnOnStart, std::memory_order_release);
    m_pfnOnCapture.store(pfnOnCapture, std::memory_order_release);
    m_pfnOnStop.store(pfnOnStop, std::memory_order_release);
    m_pUserData.store(pUserData, std::memory_order_release);
}

std::uint32_t CEThread::GetCaptureMethod() const
{
    return m_pCaptureMethod != nullptr ? m_pCaptureMethod->Get() : CAPTURE_METHOD_CALLBACK;
}

bool CEThread::IsWorkerThread() const
{
    return m_dwWorkerThreadId.load(std::memory_order_relaxed) == PlatCurrentThreadId();
}

// The owner hands in its own driver handle at every set-up, so the requests travel on the
// device object's handle. The data event is the one event a driver may signal: allowed before
// the request, since the driver may signal at once, and taken back when the driver refused it
// or gave it back.
int CEThread::RegisterDataEvent()
{
    const PLAT_HANDLE hDataEvent = GetDataEvent();
    const std::uint32_t adwBlock[2] = {hDataEvent, m_dwEventId};
    PlatAllowDriverSignal(hDataEvent, 1);
    const int nResult =
        DeviceControl(m_hDevice, AUD_IOCTL(AUD_CMD_REGISTER_EVENT), adwBlock, sizeof(adwBlock), nullptr, 0, nullptr);
    if (!nResult) {
        PlatAllowDriverSignal(hDataEvent, 0);
    }
    return nResult ? 1 : 0;
}

int CEThread::UnregisterDataEvent()
{
    const int nResult = DeviceControl(m_hDevice, AUD_IOCTL(AUD_CMD_UNREGISTER_EVENT), nullptr, 0, nullptr, 0, nullptr);
    // Taken back whatever the driver answered: the library no longer expects its signal.
    const PLAT_HANDLE hDataEvent = GetDataEvent();
    if (hDataEvent != PLAT_NULL_HANDLE) {
        PlatAllowDriverSignal(hDataEvent, 0);
    }
    return nResult ? 1 : 0;
}

// ---- Lifecycle hooks ----------------------------------------------------------------------

int CEThread::OnSetup()
{
    if (!CreateEvents() || (m_hThread = PlatCreateThread(&CEThread::ThreadProc, this)) == PLAT_NULL_HANDLE) {
        ReportCreationFailure();
        OnEndup();  // virtual: a derived class releases its own part too
        return 0;
    }
    // Set-up goes on without a registration; the driver then never signals.
    RegisterDataEvent();
    return CCapComponent::OnSetup();
}

void CEThread::ReportCreationFailure()
{
    const std::uint32_t dwError = PlatGetLastError();
    ErrReportF(ERR_INVALID_STATE, "The capture thread's events or worker could not be created: %s (error %u)",
               PlatErrorText(dwError), static_cast<unsigned>(dwError));
}

// In order, stopping at the first failure: the worker never starts without all its events.
bool CEThread::CreateEvents()
{
    m_hDataEvent.store(PlatCreateEvent(0, 0, nullptr), std::memory_order_release);
    if (GetDataEvent() == PLAT_NULL_HANDLE) {
        return false;
    }
    m_hStartEvent = PlatCreateEvent(1, 0, nullptr);
    if (m_hStartEvent == PLAT_NULL_HANDLE) {
        return false;
    }
    m_hStopEvent.store(PlatCreateEvent(1, 0, nullptr), std::memory_order_release);
    if (GetStopEvent() == PLAT_NULL_HANDLE) {
        return false;
    }
    m_hQuitEvent = PlatCreateEvent(1, 0, nullptr);
    if (m_hQuitEvent == PLAT_NULL_HANDLE) {
        return false;
    }
    m_hAckEvent = PlatCreateEvent(1, 0, nullptr);
    return m_hAckEvent != PLAT_NULL_HANDLE;
}

int CEThread::OnEndup()
{
    UnregisterDataEvent();
    if (m_hQuitEvent != PLAT_NULL_HANDLE && m_hThread != PLAT_NULL_HANDLE) {
        PlatSetEvent(m_hQuitEvent);
        PlatJoinThread(m_hThread, nullptr);
        PlatCloseHandle(m_hThread);
        m_hThread = PLAT_NULL_HANDLE;
    }
    const PLAT_HANDLE hDataEvent = m_hDataEvent.exchange(PLAT_NULL_HANDLE, std::memory_order_acq_rel);
    if (hDataEvent != PLAT_NULL_HANDLE) {
        PlatCloseHandle(hDataEvent);
    }
    CloseEvent(m_hStartEvent);
    const PLAT_HANDLE hStopEvent = m_hStopEvent.exchange(PLAT_NULL_HANDLE, std::memory_order_acq_rel);
    if (hStopEvent != PLAT_NULL_HANDLE) {
        PlatCloseHandle(hStopEvent);
    }
    CloseEvent(m_hQuitEvent);
    CloseEvent(m_hAckEvent);
    return CCapComponent::OnEndup();
}

int CEThread::OnRun()
{
    // A stop in the event method is consumed only by a wait for data; one left over from the
    // last run would end this run's first wait at once.
    PlatResetEvent(GetStopEvent());
    PlatSetEvent(m_hStartEvent);
    return CCapComponent::OnRun();
}

int CEThread::OnStop()
{
    PlatSetEvent(GetStopEvent());
    PlatWaitForSingleObject(m_hAckEvent, PLAT_INFINITE);
    PlatResetEvent(m_hAckEvent);
    return CCapComponent::OnStop();
}

void CEThread::ResetDefaults()
{
    m_dwFlags = ETF_DEFAULT;
    m_dwAux1 = 0;
    m_dwAux2 = 0;
    m_dwWaitTimeout = PLAT_INFINITE;
    m_pUserData.store(nullptr, std::memory_order_release);
    CCapComponent::ResetDefaults();  // runs ClearSetup
}

int CEThread::CanSetup()
{
    if (m_hDevice == PLAT_NULL_HANDLE || m_dwFlags == 0 || m_dwEventId == 0) {
        return 0;
    }
    if ((m_dwFlags & ETF_CHECK_AUX) != 0 && (m_dwAux2 == 0 || m_dwAux1 == 0)) {
        return 0;
    }
    return CCapComponent::CanSetup();
}

// Forgets, without closing: it runs at the start of every set-up and after every end-up,
// when nothing is held any more. Callbacks registered before set-up are erased with it.
void CEThread::ClearSetup()
{
    m_hDataEvent.store(PLAT_NULL_HANDLE, std::memory_order_release);
    m_hStartEvent = PLAT_NULL_HANDLE;
    m_hStopEvent.store(PLAT_NULL_HANDLE, std::memory_order_release);
    m_hQuitEvent = PLAT_NULL_HANDLE;
    m_hAckEvent = PLAT_NULL_HANDLE;
    m_hThread = PLAT_NULL_HANDLE;
    SetCallbacks(nullptr, nullptr, nullptr, nullptr);
    CCapComponent::ClearSetup();
}

void CEThread::CloseEvent(PLAT_HANDLE& hEvent)
{
    if (hEvent != PLAT_NULL_HANDLE) {
        PlatCloseHandle(hEvent);
        hEvent = PLAT_NULL_HANDLE;
    }
}

// ---- Worker -------------------------------------------------------------------------------

void CEThread::OnThreadStart()
{
    const AUD3_ONSTART_CALLBACK pfnOnStart = m_pfnOnStart.load(std::memory_order_acquire);
    if (pfnOnStart != nullptr) {
        pfnOnStart(GetUserData());
    }
}

void CEThread::OnThreadStop()
{
    const AUD3_ONSTOP_CALLBACK pfnOnStop = m_pfnOnStop.load(std::memory_order_acquire);
    if (pfnOnStop != nullptr) {
        pfnOnStop(GetUserData());
    }
}

void CEThread::OnThreadData() {}

void CEThread::OnThreadTimeout() {}

std::uint32_t CEThread::ThreadProc(void* pThis)
{
    CEThread* pThread = static_cast<CEThread*>(pThis);
    pThread->m_dwWorkerThreadId.store(PlatCurrentThreadId(), std::memory_order_relaxed);
    const std::uint32_t dwExitCode = pThread->WorkerLoop();
    pThread->m_dwWorkerThreadId.store(0, std::memory_order_relaxed);
    return dwExitCode;
}

// The handles were created before the thread, so the worker reads them without a lock.
std::uint32_t CEThread::WorkerLoop()
{
    PLAT_HANDLE ahWait[3] = {m_hQuitEvent, m_hStartEvent, GetDataEvent()};
    for (;;) {
        const std::uint32_t dwIdle = PlatWaitForMultipleObjects(2, ahWait, PLAT_INFINITE);
        if (dwIdle != PLAT_WAIT_OBJECT_0 + WAIT_START_OR_STOP) {
            // Quit, or a failed wait.
            if (dwIdle == PLAT_WAIT_OBJECT_0 + WAIT_QUIT) {
                PlatResetEvent(m_hQuitEvent);
            }
            return 0;
        }
        PlatResetEvent(m_hStartEvent);
        if (GetCaptureMethod() == CAPTURE_METHOD_EVENT) {
            // The application collects the data itself; the acknowledgement also serves the
            // stop that ends this run.
            PlatSetEvent(m_hAckEvent);
            continue;
        }
        ahWait[WAIT_START_OR_STOP] = GetStopEvent();
        OnThreadStart();
        const bool bQuit = CaptureLoop(ahWait);
        ahWait[WAIT_START_OR_STOP] = m_hStartEvent;
        OnThreadStop();
        if (bQuit) {
            return 0;
        }
    }
}

bool CEThread::CaptureLoop(PLAT_HANDLE* phWait)
{
    for (;;) {
        const std::uint32_t dwResult = PlatWaitForMultipleObjects(3, phWait, m_dwWaitTimeout);
        switch (dwResult) {
            case PLAT_WAIT_OBJECT_0 + WAIT_DATA:
                // The auto-reset data event was consumed by the wait.
                if ((m_dwFlags & ETF_DATA_EVENT) != 0) {
                    OnThreadData();
                }
                break;
            case PLAT_WAIT_TIMEOUT:
                OnThreadTimeout();
                break;
            case PLAT_WAIT_OBJECT_0 + WAIT_START_OR_STOP:
                PlatResetEvent(GetStopEvent());
                PlatSetEvent(m_hAckEvent);
                return false;
            case PLAT_WAIT_OBJECT_0 + WAIT_QUIT:
                PlatResetEvent(m_hQuitEvent);
                PlatResetEvent(m_hStartEvent);
                return true;
            default:
                // A failed wait leaves like a stop, without acknowledging.
                return false;
        }
    }
}
