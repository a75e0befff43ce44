// The collector of the event method: a thread of the stream's own that waits for the card's
// blocks with Aud3QueryWaitAudio and hands each to the assembler, telling it where a driver
// chain ends (dwMore 0). Started after the card runs; ended before the card is stopped.
#pragma once

#include <atomic>
#include <thread>

#include "stream/stream_assembler.h"

class CStreamCollector {
public:
    explicit CStreamCollector(CStreamAssembler& assembler) : m_Assembler(assembler) {}
    ~CStreamCollector() { Join(); }
    CStreamCollector(const CStreamCollector&) = delete;
    CStreamCollector& operator=(const CStreamCollector&) = delete;

    // False when no thread could be started.
    bool Start();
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

    CStreamAssembler& m_Assembler;
    std::atomic<bool> m_bQuit{false};
    std::thread m_Thread;
};
