// Test support of the capture tests: a queue of driver records served to AUD_CMD_GET_DATA by
// the scripted driver, and a log of capture callback calls that a test can wait on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "audcap/audcap.h"
#include "platform/threads.h"
#include "support/generous_bound.h"
#include "support/scripted_driver.h"

namespace audcap_capture_test {

using audcap_test::MakeAudio;

// What one GET_DATA request is answered with.
struct FEED_ENTRY {
    bool bAccept = true;  // false: the request fails
    DRIVER_AUDIO_DATA Record{};
};

// Serves queued entries to GET_DATA, oldest first; an empty queue answers a record with
// dwState 3 (no audio). With bAutoMore each served record's dwMore says whether entries remain.
// Optionally sets the data event again after each of the first N requests, so that every wait
// of a collector finds a signal.
class CRecordFeed {
public:
    CRecordFeed(audcap_test::CScriptedDriver& driver, bool bAutoMore) : m_pDriver(&driver), m_bAutoMore(bAutoMore)
    {
        driver.SetHandler(AUD_IOCTL(AUD_CMD_GET_DATA),
                          [this](const audcap_test::REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
                              return Serve(request, pOut, pdwReturned);
                          });
    }
    CRecordFeed(const CRecordFeed&) = delete;
    CRecordFeed& operator=(const CRecordFeed&) = delete;

    void Push(const DRIVER_AUDIO_DATA& record) { PushEntry(FEED_ENTRY{true, record}); }
    void PushRefusal() { PushEntry(FEED_ENTRY{false, {}}); }
    void PushEmpty() { Push(MakeAudio(0, 0, 3)); }
    void PushEntry(const FEED_ENTRY& entry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(entry);
    }
    void SetAutoMore(bool bAutoMore)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bAutoMore = bAutoMore;
    }
    void ResignalFor(std::uint32_t dwRequests)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_dwResignals = dwRequests;
    }
    std::uint32_t Served() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_dwServed;
    }
    // Waits, within the generous bound, until at least n requests have been answered.
    bool WaitServed(std::uint32_t n)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_ServedChanged.wait_for(lock, audcap_test::GENEROUS, [&] { return m_dwServed >= n; });
    }
    std::size_t Remaining() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries.size();
    }

private:
    bool Serve(const audcap_test::REQUEST& request, void* pOut, std::uint32_t* pdwReturned)
    {
        FEED_ENTRY entry{true, MakeAudio(0, 0, 3)};
        bool bResignal = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_dwServed;
            if (!m_Entries.empty()) {
                entry = m_Entries.front();
                m_Entries.pop_front();
                if (m_bAutoMore) {
                    entry.Record.dwMore = m_Entries.empty() ? 0 : 1;
                }
            }
            if (m_dwResignals != 0) {
                --m_dwResignals;
                bResignal = true;
            }
        }
        *pdwReturned = 0;
        if (entry.bAccept) {
            audcap_test::ReplyAudio(request, entry.Record, pOut, pdwReturned);
        }
        if (bResignal) {
            m_pDriver->SignalData();
        }
        m_ServedChanged.notify_all();
        return entry.bAccept;
    }

    audcap_test::CScriptedDriver* m_pDriver;
    mutable std::mutex m_Mutex;
    std::condition_variable m_ServedChanged;
    bool m_bAutoMore;
    std::deque<FEED_ENTRY> m_Entries;
    std::uint32_t m_dwServed = 0;
    std::uint32_t m_dwResignals = 0;
};

struct CAPTURE_CALL {
    std::uint32_t dwChannelId;
    AUDIO_CAPTURE_INFO Info;
    std::uint32_t dwThreadId;
};

// The user value of LogCapture: every call is recorded, with the calling thread.
class CCaptureLog {
public:
    static std::int32_t AUDCAP_STDCALL LogCapture(std::uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo,
                                                  void* pUserData)
    {
        static_cast<CCaptureLog*>(pUserData)->Add(dwChannelId, *pInfo);
        return 1;
    }

    void Add(std::uint32_t dwChannelId, const AUDIO_CAPTURE_INFO& info)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(CAPTURE_CALL{dwChannelId, info, PlatCurrentThreadId()});
        m_Changed.notify_all();
    }
    // Waits, within the generous bound, until at least n calls have been made.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, audcap_test::GENEROUS, [&] { return m_Calls.size() >= n; });
    }
    std::vector<CAPTURE_CALL> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<CAPTURE_CALL> m_Calls;
};

}  // namespace audcap_capture_test
