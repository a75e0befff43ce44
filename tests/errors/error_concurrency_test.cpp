// Several threads reporting, pushing, fetching and opening trace scopes at once: no record is
// torn, no name is mixed, and every stored record is fetched exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "errors/error_manager.h"
#include "errors/trace_scope.h"

namespace {

// Puts CErrorManager under load from many threads at once. In the first test reporters and a
// pusher store records that describe themselves, poppers take and check them, and scope threads
// keep changing the current function name; the second test sets and reads the name alone. A latch
// lets the threads of a test start together, atomics collect the results, and the totals are
// judged after the joins. A function name counts as whole only if it is in this set, which the
// threads only read.
const std::set<std::string> NAMES = {"",
                                     "x",
                                     "Aud3SetGain",
                                     "Aud3GetErrorCode",
                                     "Aud5GetBoardInfo",
                                     std::string(64, 'Q')};

// Counts offered lines; runs under the manager's lock, so plain counters suffice.
class CCountingSink : public CErrorSink {
public:
    int Output(const char* pszLine) override
    {
        ++m_nLines;
        // An empty line already fails on the prefix, so the index strlen - 1 is not evaluated for
        // it.
        if (std::strncmp(pszLine, "ERR: ", 5) != 0 || pszLine[std::strlen(pszLine) - 1] != '\n') {
            ++m_nMalformed;
        }
        return 1;
    }
    int m_nLines = 0;
    int m_nMalformed = 0;
};

constexpr int REPORTERS = 3;
constexpr int REPORTS_EACH = 1500;
constexpr int PUSHES = 1500;
constexpr int POPPERS = 2;
constexpr int SCOPE_THREADS = 2;
constexpr int SCOPES_EACH = 1500;
// Lies outside the reporters' numbers 0 to 2, so that Check can tell from it which code to expect.
constexpr std::uint32_t PUSHER_ID = 0xFF;

// Reads at most 65 characters, so a missing NUL does not lead it further. If the 64-character name
// lost its NUL, it would come out one character longer and not be found in the set.
bool WholeName(const char* pField) { return NAMES.count(std::string(pField, ::strnlen(pField, 65))) == 1; }

// Every record carries its producer and sequence number in its message, and both again in its
// code, so a record mixed from two reports cannot pass.
struct CHECKED_RECORD {
    bool bValid;
    std::uint32_t dwProducer;
    std::uint32_t dwSequence;
};

CHECKED_RECORD Check(const ERROR_RECORD& record)
{
    unsigned int uProducer = 0;
    unsigned int uSequence = 0;
    unsigned int uCode = 0;
    if (std::sscanf(record.szMessage, "producer %u seq %u code %x", &uProducer, &uSequence, &uCode) != 3) {
        return {false, 0, 0};
    }
    // Works out the code that the message calls for: reporter 2 must have 0x48000602, and push 300
    // must have 0x0400072C, since only the low byte of its number goes into the sub-code.
    const std::uint32_t dwExpected = uProducer == PUSHER_ID ? 0x04000700u | (uSequence & 0xFF)
                                                            : 0x48000600u | uProducer;
    // The stored code must match both the one printed in the message and the one worked out, so a
    // code and a message from two different reports do not pass together.
    const bool bValid = record.dwCode == uCode && record.dwCode == dwExpected && record.dwReserved == 0 &&
                        record.szMessage[128] == '\0' && record.szFunction[64] == '\0' &&
                        WholeName(record.szFunction);
    return {bValid, uProducer, uSequence};
}

TEST(ErrorManagerConcurrency, ReportsPushesPopsAndScopesKeepRecordsWholeAndCounted)
{
    auto pManager = std::make_unique<CErrorManager>(ERR_SOURCE_DLL);
    CCountingSink sink;
    pManager->AttachSink(&sink);

    std::atomic<int> nStored{0};
    // Refusals are allowed, since the producers may outrun the poppers. They are counted so that
    // stored and refused together can be checked against the 3 x 1500 + 1500 = 6000 records sent.
    std::atomic<int> nRefused{0};
    // Reporters and pusher count this down as they finish; at 0 an empty queue is final for the
    // poppers.
    std::atomic<int> nProducersLeft{REPORTERS + 1};
    std::atomic<int> nPopped{0};
    std::atomic<int> nBad{0};
    // The count must equal the number of threads started below, here 8. If it were higher, they
    // would all wait forever.
    std::latch start(REPORTERS + 1 + POPPERS + SCOPE_THREADS);
    std::vector<std::thread> threads;

    for (int r = 0; r < REPORTERS; ++r) {
        // The number r is captured by value, because the loop changes it while the thread is
        // already running.
        threads.emplace_back([&, r] {
            start.arrive_and_wait();
            const std::uint32_t dwProducer = static_cast<std::uint32_t>(r);
            for (int i = 0; i < REPORTS_EACH; ++i) {
                char szMessage[64];
                std::snprintf(szMessage, sizeof(szMessage), "producer %u seq %d code %x", dwProducer, i,
                              0x48000600u | dwProducer);
                // Half take the current name, which the scope threads keep changing.
                const int bStored = pManager->Report(ERR_INVALID_PARAMETER, dwProducer, szMessage,
                                                     (i % 2) != 0 ? "Aud3SetGain" : nullptr);
                (bStored ? nStored : nRefused).fetch_add(1);
            }
            nProducersLeft.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < PUSHES; ++i) {
            ERROR_RECORD record{};
            record.dwCode = 0x04000700u | static_cast<std::uint32_t>(i & 0xFF);
            std::snprintf(record.szMessage, sizeof(record.szMessage), "producer %u seq %d code %x", PUSHER_ID, i,
                          record.dwCode);
            std::strcpy(record.szFunction, "x");
            (pManager->PushRecord(&record) ? nStored : nRefused).fetch_add(1);
        }
        nProducersLeft.fetch_sub(1);
    });
    for (int p = 0; p < POPPERS; ++p) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            std::map<std::uint32_t, std::uint32_t> nextSequence;  // per producer, FIFO order
            for (;;) {
                // Must be read before the pop. If it were read after an empty pop, a producer
                // could store its last record and finish in between, and the popper would leave
                // with that record still queued.
                const bool bDone = nProducersLeft.load() == 0;
                ERROR_RECORD record;
                if (!pManager->PopRecord(&record)) {
                    if (bDone) {
                        break;
                    }
                    std::this_thread::yield();
                    continue;
                }
                nPopped.fetch_add(1);
                const CHECKED_RECORD checked = Check(record);
                auto it = nextSequence.find(checked.dwProducer);
                // Two poppers share the records, so one popper may see gaps in a producer's
                // numbers but no step back. After 7, both 8 and 10 pass, while a second 7 is
                // counted as bad.
                if (!checked.bValid || (it != nextSequence.end() && checked.dwSequence < it->second)) {
                    nBad.fetch_add(1);
                }
                nextSequence[checked.dwProducer] = checked.dwSequence + 1;
            }
        });
    }
    for (int s = 0; s < SCOPE_THREADS; ++s) {
        threads.emplace_back([&, s] {
            start.arrive_and_wait();
            auto it = NAMES.begin();
            for (int i = 0; i < SCOPES_EACH; ++i) {
                if (++it == NAMES.end()) {
                    it = NAMES.begin();
                }
                CTraceScope scope(pManager.get(), it->empty() ? nullptr : it->c_str(), 0);
                // Only wholeness can be checked: the other scope thread may have put its own name
                // in place by now.
                if (!WholeName(pManager->GetCurrentFunction())) {
                    nBad.fetch_add(1);
                }
                // The device object's unlocked build, with the name handed over or taken inside.
                ERROR_RECORD record;
                pManager->BuildRecord(&record, ERR_DRIVER_ERROR, 0, nullptr,
                                      (i + s) % 2 != 0 ? pManager->GetCurrentFunction() : nullptr);
                // 0x48000300 is severity FAIL, source DLL, code number 3 and sub-code 0. The null
                // message must give an empty text.
                if (record.dwCode != 0x48000300u || record.szMessage[0] != '\0' || !WholeName(record.szFunction)) {
                    nBad.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The sink was declared after the manager and is destroyed before it, so it is detached first.
    pManager->AttachSink(nullptr);

    ERROR_RECORD record;
    EXPECT_EQ(0, pManager->PopRecord(&record)) << "the poppers leave nothing behind";
    EXPECT_EQ(0, nBad.load());
    EXPECT_EQ(REPORTERS * REPORTS_EACH + PUSHES, nStored.load() + nRefused.load());
    // Together with the empty queue above, equal totals mean that no stored record was lost or
    // fetched twice.
    EXPECT_EQ(nStored.load(), nPopped.load());
    EXPECT_EQ(REPORTERS * REPORTS_EACH + PUSHES, sink.m_nLines) << "the sink sees refused records too";
    EXPECT_EQ(0, sink.m_nMalformed);
}

TEST(ErrorManagerConcurrency, CurrentNameIsAlwaysOneWholeNameUnderManyWriters)
{
    auto pManager = std::make_unique<CErrorManager>(ERR_SOURCE_DLL);
    constexpr int WRITERS = 3;
    constexpr int READERS = 3;
    constexpr int ROUNDS = 3000;
    std::atomic<int> nBad{0};
    std::latch start(WRITERS + READERS);
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            auto it = NAMES.begin();
            // Each writer starts one name further on, so that different names are written at the
            // same time. With six names in the set, WRITERS must not exceed six.
            std::advance(it, w);
            for (int i = 0; i < ROUNDS; ++i) {
                if (++it == NAMES.end()) {
                    it = NAMES.begin();
                }
                pManager->SetCurrentFunction(it->empty() ? nullptr : it->c_str());
            }
        });
    }
    for (int r = 0; r < READERS; ++r) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < ROUNDS; ++i) {
                const char* pszName = pManager->GetCurrentFunction();
                ERROR_RECORD record;
                pManager->BuildRecord(&record, ERR_INVALID_STATE, 0, "m", nullptr);
                // The name is checked only after BuildRecord, so the text behind the pointer has
                // to stay whole even if writers have set other names in the meantime.
                if (!WholeName(pszName) || !WholeName(record.szFunction)) {
                    nBad.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, nBad.load());
    // After the contention every write lands again.
    for (const std::string& name : NAMES) {
        // With the other threads gone, the exact name is expected back and not just a whole one.
        // The empty name is passed here as an empty string, not as null.
        pManager->SetCurrentFunction(name.c_str());
        EXPECT_EQ(name, pManager->GetCurrentFunction());
    }
}

}  // namespace
