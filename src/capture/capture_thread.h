// The capture thread of the device object: the event thread component extended with the fetch
// and delivery of captured buffers, for the callback method (on the worker) and the event
// method (wait-for-data and fetch-event-data on the application's threads).
#pragma once

#include <atomic>
#include <cstdint>

#include "audcap/audcap.h"
#include "capture/data_delivery.h"
#include "capture/data_fetch.h"
#include "capture/ethread.h"
#include "platform/critical_section.h"
#include "platform/handles.h"

// Empty fetches one wait-for-data call accepts before it gives up.
inline constexpr std::uint32_t MAX_EMPTY_FETCHES = 11;

// Threads: the lifecycle runs on one application thread at a time; the worker fetches and
// delivers in the callback method; any number of application threads may collect in the event
// method. The collect lock serialises every fetch + deliver (+ copy-out) step, so each record
// goes to exactly one collector, whole; it is never held across a wait of the library's, but a
// worker given up may keep it for as long as the driver holds its request, so nothing takes it
// while a worker is given up.
class CEThreadCaptureAud : public CEThread {
public:
    CEThreadCaptureAud();
    ~CEThreadCaptureAud() override;
    CEThreadCaptureAud(const CEThreadCaptureAud&) = delete;
    CEThreadCaptureAud& operator=(const CEThreadCaptureAud&) = delete;

    // Event method: waits (each wait up to dwTimeout ms) for the driver's signal or a pending
    // record, fetches and copies the record to *pOut. 1 with a record; 0 with *pOut zeroed
    // when not set up, not in the event method, on a stop, a time-out, a failed wait, or after
    // MAX_EMPTY_FETCHES empty fetches, or while a worker is given up. A record with dwMore set
    // arms the pending event, so the next call returns without waiting for the driver.
    int WaitForData(AUDIO_CAPTURE_INFO* pOut, std::uint32_t dwTimeout);

    // Event method, never waits: at most two fetches. 1 with a record; 0 with *pOut zeroed.
    // Does not arm the pending event; the caller reads dwMore itself.
    int FetchEventData(AUDIO_CAPTURE_INFO* pOut);

    // Ends a wait for data in progress as a stop would, for a caller that stops nothing (the
    // module's unload). Nothing waits for data in the callback method.
    void WakeCollectors();

protected:
    int OnSetup() override;
    int OnEndup() override;
    int OnRun() override;
    void ClearSetup() override;
    void OnThreadData() override;

private:
    // One fetch and delivery in the event method, with the copy-out; the caller holds the
    // collect lock. Returns the fetch status.
    std::uint32_t CollectOne(AUDIO_CAPTURE_INFO* pOut, PLAT_HANDLE hPendingToArm);

    CDataFetchAud m_Fetch;        // guarded by the collect lock
    CDataDeliveryAud m_Delivery;  // guarded by the collect lock
    // Auto-reset; exists from set-up to end-up. Read by collectors on any thread.
    std::atomic<PLAT_HANDLE> m_hPendingEvent{PLAT_NULL_HANDLE};
    // Lock order: second, below the lifecycle lock and above the API lock (module/globals.h):
    // the worker holds it while the capture callback runs, and the callback may call the library.
    // A worker given up may hold it for good (a request the driver never returns, or the
    // process ending from the callback), so then it is left, not destroyed, with this object.
    CPlatCriticalSection* const m_pCollectLock = new CPlatCriticalSection();
};
