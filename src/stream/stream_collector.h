// The collector of the event method: one thread for the card, whichever streams it serves,
// that waits for the card's blocks with Aud3QueryWaitAudio and hands each to the dispatcher,
// telling it where a driver chain ends (dwMore 0). Started after the card runs; ended before
// the card is stopped.
#pragma once

#include <atomic>
#include <thread>

#include "stream/stream_dispatcher.h"

class CStreamCollector {
public:
    explicit CStreamCollector(CStreamDispatcher& dispatcher) : m_Dispatcher(dispatcher) {}
    ~CStreamCollector() { Join(); }
    CStreamCollector(const CStreamCollector&) = delete;
    CStreamCollector& operator=(const CStreamCollector&) = delete;

    // False when no thread could be started.
    bool Start();
    bool IsRunning() const { return m_Thread.joinable(); }
    // Asks the thread to end after its current wait (30 ms at most while no block comes).
    void Quit() { m_bQuit.store(true, std::memory_order_release); }
    // Waits for the thread to end; nothing when none runs.
    void Join();
    // In a child of fork(), where the thread does not exist: lets go of it without a wait.
    void Abandon()
    {
        if (m_Thread.joinable()) {
            m_Thread.detach();
        }
    }

private:
    void Run();

    CStreamDispatcher& m_Dispatcher;
    std::atomic<bool> m_bQuit{false};
    std::thread m_Thread;
};
