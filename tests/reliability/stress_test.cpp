// Stress with a watchdog: application threads call exported functions of all three generations
// at random while one thread cycles set-up / run / stop / end-up and a driver thread pumps
// records and error records through the virtual card; and threads that all send the lifecycle
// commands straight to Aud3Control. A thread that makes no progress within the tests' generous
// bound aborts the run with a report of every thread's last operation, so no hang passes.
// AUDCAP_STRESS_CYCLES sets the number of cycles (CI default small; 100000 for release checks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "lifecycle/cap_states.h"
#include "errors/error_report.h"
#include "module/globals.h"
#include "platform/handles.h"
#include "support/generous_bound.h"

namespace {

// Puts the library under concurrent load in two tests and judges it by what is left afterwards: no
// stalled thread, no failed lifecycle call, a device back in its ended state and a handle count
// equal to the starting one. Every watched thread owns one CProgress, enters and leaves it around
// each operation, and the CWatchdog polls these from a thread of its own. The fixture takes its
// baseline with the device closed and compares under the same condition. In the first test a
// single thread owns the lifecycle while others call around it; in the second all senders issue
// lifecycle commands, so individual results are ignored.
constexpr std::uint32_t DEFAULT_CYCLES = 300;

// An unset or empty variable, text without leading digits and a plain 0 all give the default, so a
// run is not emptied by a mistyped setting. The first test takes the figure as cycles, the second
// multiplies it by 8 for each sender.
std::uint32_t CyclesToRun()
{
    const char* pszCycles = std::getenv("AUDCAP_STRESS_CYCLES");
    if (pszCycles != nullptr && *pszCycles != '\0') {
        // strtoul stops at the first character that is no digit: "500x" gives 500, while "x500"
        // gives 0 and so falls through to the default.
        const unsigned long dwValue = std::strtoul(pszCycles, nullptr, 10);
        if (dwValue != 0) {
            return static_cast<std::uint32_t>(dwValue);
        }
    }
    return DEFAULT_CYCLES;
}

// One thread's heartbeat: a count of finished operations and the one it is in.
struct CProgress {
    std::string m_Name;
    // Relaxed order is enough: the watchdog only looks for a change of value and reads no other
    // data on the strength of it. The final sum is taken after the joins, which order everything
    // before them.
    std::atomic<std::uint64_t> m_nDone{0};
    // Keeps the pointer, not a copy of the text, so a name must outlive the watchdog; the callers
    // here pass string literals.
    std::atomic<const char*> m_pszOp{"start"};
    // Set once a thread has left its loop, so that it is not taken for stalled while the others
    // are still working.
    std::atomic<bool> m_bFinished{false};

    // Entering does not count as progress; only Leave moves the count. An operation that loops
    // inside one Enter and Leave pair is therefore timed as a whole.
    void Enter(const char* pszOp) { m_pszOp.store(pszOp, std::memory_order_relaxed); }
    void Leave() { m_nDone.fetch_add(1, std::memory_order_relaxed); }
};

// Aborts the process when a thread that has not finished stops making progress.
class CWatchdog {
public:
    explicit CWatchdog(std::vector<CProgress*> threads) : m_Threads(std::move(threads)), m_Thread([this] { Watch(); }) {}
    // The flag changes under the mutex, so the watching thread cannot test it, miss the
    // notification and sleep on. The join means no CProgress is read after this destructor, which
    // lets the tests keep those objects on their stack.
    ~CWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bDone = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }

private:
    void Watch()
    {
        // No thread can have finished this many operations, so the first pass sees a change for
        // each thread and starts its clock there.
        std::vector<std::uint64_t> last(m_Threads.size(), ~0ull);
        std::vector<std::chrono::steady_clock::time_point> since(m_Threads.size(), std::chrono::steady_clock::now());
        std::unique_lock<std::mutex> lock(m_Mutex);
        // wait_for returns false when half a second passes with the flag still clear, which gives
        // one pass over the threads, and true once the destructor has set it. A stall is thus
        // reported up to about half a second after the bound has run out.
        while (!m_Wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_bDone; })) {
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < m_Threads.size(); ++i) {
                const std::uint64_t nDone = m_Threads[i]->m_nDone.load(std::memory_order_relaxed);
                // A finished thread has its clock renewed on each pass, just as if it had moved
                // on.
                if (nDone != last[i] || m_Threads[i]->m_bFinished.load()) {
                    last[i] = nDone;
                    since[i] = now;
                } else if (now - since[i] > audcap_test::GENEROUS) {
                    Report(i);
                }
            }
        }
    }

    // Runs on the watchdog's thread while the others carry on, so the counts are read one by one
    // and need not belong to the same instant. It ends with abort because a stuck thread cannot be
    // joined, which rules out an orderly return from the test.
    [[noreturn]] void Report(std::size_t nStalled)
    {
        std::fprintf(stderr, "\nWATCHDOG: thread '%s' made no progress for %u ms, stuck in %s\n",
                     m_Threads[nStalled]->m_Name.c_str(), audcap_test::GENEROUS_MS,
                     m_Threads[nStalled]->m_pszOp.load());
        for (const CProgress* pThread : m_Threads) {
            std::fprintf(stderr, "  %-12s %10llu operations, last: %s%s\n", pThread->m_Name.c_str(),
                         static_cast<unsigned long long>(pThread->m_nDone.load()), pThread->m_pszOp.load(),
                         pThread->m_bFinished.load() ? " (finished)" : "");
        }
        // abort need not flush open streams, so the report is pushed out first.
        std::fflush(stderr);
        std::abort();
    }

    // Not owned: the CProgress objects must outlive the watchdog, so the tests declare them
    // outside the block that holds it.
    std::vector<CProgress*> m_Threads;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bDone = false;
    // Must stay the last member. Members are initialised in the order of declaration, and the new
    // thread uses the list, the mutex, the condition variable and the flag at once.
    std::thread m_Thread;
};

// Totals for the process: no test resets them, so when both tests run in one process the second
// prints the deliveries of the first as well.
std::atomic<std::uint64_t> g_nDelivered{0};
std::atomic<std::uint64_t> g_nStarts{0};

// The comma expression counts the start and then yields 1. Only the Aud3 and Aud5 cycles and the
// direct senders register this callback, so AudRun cycles do not show in the number of starts.
int32_t AUDCAP_STDCALL OnStart(void*) { return g_nStarts.fetch_add(1), 1; }
int32_t AUDCAP_STDCALL OnStop(void*) { return 1; }
// A null record returns 0 and is not counted, so the total stands for callbacks that really
// carried a record.
int32_t AUDCAP_STDCALL OnCapture3(uint32_t, AUDIO_CAPTURE_INFO* pInfo, void*)
{
    return pInfo != nullptr ? (g_nDelivered.fetch_add(1), 1) : 0;
}
int32_t AUDCAP_STDCALL OnCapture5(AUD5_EVENT_DATA* pData, void*)
{
    return pData != nullptr ? (g_nDelivered.fetch_add(1), 1) : 0;
}
int32_t AUDCAP_CDECL OnCaptureLegacy(uint32_t, AUD_CAPTURE_DATA* pData, uint32_t)
{
    return pData != nullptr ? (g_nDelivered.fetch_add(1), 1) : 0;
}

// One list serves all application threads at once, so the callables must not keep changing state
// of their own; each gets its randomness from the calling thread's generator.
struct OPERATION {
    const char* pszName;
    std::function<void(std::mt19937&)> Run;
};

// What the application threads call: everything but the lifecycle, which one thread owns.
std::vector<OPERATION> ApplicationOperations()
{
    // One past the last channel is bad.
    auto Channel = [](std::mt19937& rng) { return static_cast<std::uint32_t>(rng() % (AUD_CHANNELS_PER_BOARD + 1)); };
    // The results are dropped on purpose: with random channels, boards and moments a refusal is
    // normal, and what counts is that nothing hangs or upsets the lifecycle thread. Channel is
    // captured by value because the returned functions outlive this one; a reference to it would
    // dangle.
    return {
        {"Aud3GetSystemState", [](std::mt19937&) { std::uint32_t dwState = 0; Aud3GetSystemState(&dwState); }},
        {"Aud3GetGain", [=](std::mt19937& rng) { std::uint32_t dwGain = 0; Aud3GetGain(0, Channel(rng), &dwGain); }},
        {"Aud3SetGain", [=](std::mt19937& rng) { Aud3SetGain(rng() % 2, Channel(rng), rng() % 300); }},
        {"Aud3GetSampleFreq", [=](std::mt19937& rng) { std::uint32_t dwFreq = 0; Aud3GetSampleFreq(0, Channel(rng), &dwFreq); }},
        {"Aud3SetSampleFreq", [=](std::mt19937& rng) { Aud3SetSampleFreq(0, Channel(rng), rng() % 2 ? 16000 : 12345); }},
        {"Aud3GetErrorCode", [](std::mt19937&) { ERROR_RECORD record; Aud3GetErrorCode(&record); }},
        {"Aud3GetSystemInfoEx", [](std::mt19937&) {
             AUD3_SYSINFO_REQUEST request = {sizeof(AUD3_SYSTEM_INFO), AUDC_MAGIC, 3, 0};
             AUD3_SYSTEM_INFO info;
             Aud3GetSystemInfoEx(&request, &info);
         }},
        {"Aud3ReadUserEEPROM", [](std::mt19937& rng) { std::uint8_t ab[16]; Aud3ReadUserEEPROM(0, (rng() % 20) * 16, ab); }},
        {"Aud3WriteUserEEPROM", [](std::mt19937& rng) {
             // The remaining 13 bytes are zero. The offsets run from 0 to 304 in steps of 16, the
             // size of the buffer.
             const std::uint8_t ab[16] = {1, 2, 3};
             Aud3WriteUserEEPROM(0, (rng() % 20) * 16, ab);
         }},
        {"Aud3QueryWaitAudio", [](std::mt19937&) { AUDIO_CAPTURE_INFO info; Aud3QueryWaitAudio(&info); }},
        {"Aud5GetLastErrorCode", [](std::mt19937&) { AUD5_ERROR_INFO info; Aud5GetLastErrorCode(&info); }},
        {"Aud5GetSystemInfo", [](std::mt19937&) { AUD5_SYSTEM_INFO info; Aud5GetSystemInfo(&info); }},
        {"Aud5GetBoardInfo", [](std::mt19937& rng) {
             AUD5_BOARD_INFO_DESC desc;
             std::memset(&desc, 0, sizeof(desc));
             desc.dwVersion = 1;
             AUD5_BOARD_INFO info;
             Aud5GetBoardInfo(rng() % 5, &desc, &info);
         }},
        {"Aud5GetAudioProperty", [=](std::mt19937& rng) {
             std::uint32_t dwValue = 0;
             Aud5GetAudioProperty(0, Channel(rng), AUD5_PROPERTY_SAMPLE_FREQ, &dwValue, 0, 0, 0);
         }},
        {"Aud5GetMultiAudioProperties", [](std::mt19937&) {
             AUD5_AUDIO_COMMAND acmd[2];
             // Zeroing leaves the first command on channel 0 while the second asks for channel 3,
             // so one call mixes two properties and two channels.
             std::memset(acmd, 0, sizeof(acmd));
             acmd[0].dwCommand = AUD5_PROPERTY_SAMPLE_FREQ;
             acmd[1].dwCommand = AUD5_PROPERTY_BITS_PER_SAMPLE;
             acmd[1].dwChannel = 3;
             Aud5GetMultiAudioProperties(2, acmd);
         }},
        {"Aud5GetEventHandle", [](std::mt19937&) { std::uint32_t hEvent = 0; Aud5GetEventHandle(0, &hEvent); }},
        {"Aud5GetEventData", [](std::mt19937&) {
             AUD5_EVENT_DATA data;
             std::memset(&data, 0, sizeof(data));
             data.dwSize = sizeof(data);
             Aud5GetEventData(0, &data);
         }},
        {"Aud5GetNotificationPeriod", [](std::mt19937&) { std::uint32_t dwInterval = 0; Aud5GetNotificationPeriod(0, &dwInterval); }},
        {"AudGetErrorCode", [](std::mt19937&) { AUD_ERROR_INFO info; AudGetErrorCode(&info); }},
        {"AudGetSystemInfo", [](std::mt19937&) { AUD_SYSTEM_INFO info; AudGetSystemInfo(&info); }},
        {"AudGetDeviceOemId", [](std::mt19937&) { std::uint32_t dwOemId = 0; AudGetDeviceOemId(&dwOemId); }},
        {"AudIsDeviceInstalled", [](std::mt19937&) { AudIsDeviceInstalled(); }},
        {"AudSetGain", [=](std::mt19937& rng) { AudSetGain(Channel(rng), static_cast<int32_t>(rng() % 300)); }},
    };
}

// The driver's side: records whenever the card runs, refusals (queued error records) otherwise.
void PumpOnce(std::mt19937& rng)
{
    audcap::VCARD_DIRECT_BLOCK block = {audcap::VCARD_DIRECT_GENERATE, {0, 0, 0}, 0};
    // About one call in four takes this branch, so error records keep queueing up in between the
    // generated audio.
    if (rng() % 4 == 0) {
        AUD3_PROPERTY property;
        std::memset(&property, 0, sizeof(property));
        property.dwMask = AUD_PROP_SAMPLE_FREQ;
        property.dwSampleFreq = 1;  // refused: queues an error record in the card
        Aud3Control(AUD_CMD_SET_PROPERTY, &property, sizeof(property), nullptr, 0, nullptr);
        return;
    }
    Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), nullptr, 0, nullptr);
}

// Touched only by the thread that runs the cycles, hence no atomics. nRetries is the sum of the
// values in RetriesByCall, as both are raised together.
struct CYCLE_COUNTS {
    std::uint64_t nRetries = 0;  // set-ups and runs tried again
    std::map<std::string, std::uint64_t> RetriesByCall;
    int nFailed = 0;             // calls that must not fail and did
};

// One set-up / run / stop / end-up cycle in the generation the cycle number picks. A set-up or
// run may find the device still held by a request another thread made on it without the API
// lock (the device opens exclusively); it is tried again until it succeeds, the watchdog
// watching. Everything else must succeed at the first call.
void RunCycle(std::uint32_t dwCycle, CProgress& progress, std::mt19937& rng, CYCLE_COUNTS& counts)
{
    // A failure is counted and printed but does not end the cycle: the stop and end-up still
    // follow, so one failed call does not leave a running device to the next cycle. The test
    // checks the count at the end.
    auto Step = [&](const char* pszOp, auto&& call) {
        progress.Enter(pszOp);
        if (!call()) {
            ++counts.nFailed;
            std::fprintf(stderr, "cycle %u: %s failed\n", dwCycle, pszOp);
        }
        progress.Leave();
    };
    // Leave comes only after success, so the watchdog sees no progress during the retries. A
    // set-up or run that never succeeds therefore ends in its report and not in an endless loop.
    auto Retried = [&](const char* pszOp, auto&& call) {
        progress.Enter(pszOp);
        while (!call()) {
            ++counts.nRetries;
            ++counts.RetriesByCall[pszOp];
            // Gives the thread that holds the device a chance to run and let go of it.
            std::this_thread::yield();
        }
        progress.Leave();
    };
    // The channel moves on with the cycle number, so successive runs do not enable the same one:
    // cycle 4 is an Aud5 cycle on channel 4, cycle 5 an Aud one on channel 5.
    const std::uint32_t dwChannel = dwCycle % AUD_CHANNELS_PER_BOARD;
    switch (dwCycle % 3) {
        case 0:
            Retried("Aud3Setup", [] { return Aud3Setup(); });
            Step("Aud3SetOnCallBacks", [] {
                return Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, &OnStart, &OnCapture3, &OnStop, nullptr);
            });
            // Cycles reaching this case are multiples of 3, so the even ones are 0, 6, 12 and so
            // on; 3, 9 and 15 leave the capture method alone.
            if (dwCycle % 2 == 0) {
                Step("Aud3SetCaptureMethod", [] { return Aud3SetCaptureMethod(CAPTURE_METHOD_EVENT); });
            }
            Step("Aud3SetCaptureEnable", [&] { return Aud3SetCaptureEnable(0, dwChannel, 1); });
            Retried("Aud3Run", [] { return Aud3Run(); });
            // Sends a driver request from this thread between run and stop, so that one falls
            // there even if the pump thread gets no time in between.
            progress.Enter("pump while running");
            PumpOnce(rng);
            progress.Leave();
            Step("Aud3Stop", [] { return Aud3Stop(); });
            Step("Aud3Endup", [] { return Aud3Endup(); });
            break;
        case 1:
            Retried("Aud5Setup", [] { return Aud5Setup(); });
            Step("Aud5SetCallback", [] {
                return Aud5SetCallback(CMN5_CAPTURE_CALLBACK_ONCAPTURE, &OnStart, &OnCapture5, &OnStop, nullptr);
            });
            Step("Aud5ChannelEnable", [&] { return Aud5ChannelEnable(0, dwChannel, 1); });
            Retried("Aud5Run", [] { return Aud5Run(); });
            // Follows the run at once, so a stop may come before anything has been captured.
            Step("Aud5Stop", [] { return Aud5Stop(); });
            Step("Aud5Endup", [] { return Aud5Endup(); });
            break;
        default:
            Retried("AudSetup", [] { return AudSetup(); });
            // This generation gets a capture callback only, with no start or stop callback beside
            // it.
            Step("AudSetFuncOnCaptureAudio", [] { return AudSetFuncOnCaptureAudio(&OnCaptureLegacy); });
            Step("AudStartRecording", [&] { return AudStartRecording(dwChannel); });
            Retried("AudRun", [] { return AudRun(); });
            Step("AudStop", [] { return AudStop(); });
            Step("AudEndup", [] { return AudEndup(); });
            break;
    }
}

// A one-board virtual card at the shortest interval, so its own generator feeds the runs too;
// at the end nothing may be left of what the test's threads made.
class StressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ends up whatever an earlier test left. The result is ignored, since there may be nothing
        // to end.
        Aud3Endup();
        g_DvrAud.CloseDevice();
        audcap::VirtualCardConfig config;
        config.dwBoardCount = 1;
        ASSERT_TRUE(audcap::InstallVirtualCard(config, AUD_DEVICE_NAME));
        ASSERT_TRUE(Aud3SetCallbackInterval(audcap::VCARD_INTERVAL_MIN));
        // Setting the interval may have opened the device, so it is closed again before counting;
        // otherwise its handles would be part of the baseline, and TearDown compares with the
        // device closed.
        g_DvrAud.CloseDevice();
        m_dwStartHandles = PlatLiveHandleCount();
    }

    void TearDown() override
    {
        // Comes before the close so that it judges the state the test itself left behind.
        EXPECT_EQ(g_DvrAud.GetState(), static_cast<std::uint32_t>(CAP_STATE_NONE));
        g_DvrAud.CloseDevice();  // the application threads' last calls may have opened it again
        EXPECT_EQ(PlatLiveHandleCount(), m_dwStartHandles) << "a worker or its events were left behind";
        // The pump's refused requests leave error records, which must not reach the next test.
        g_pErrorManager->Clear();
        EXPECT_TRUE(audcap::UninstallVirtualCard(AUD_DEVICE_NAME));
    }

    std::uint32_t m_dwStartHandles = 0;
};

TEST_F(StressTest, AllGenerationsAtOnceWithoutHangOrLeak)
{

    const std::uint32_t dwCycles = CyclesToRun();
    constexpr int APP_THREADS = 3;
    CProgress lifecycle;
    lifecycle.m_Name = "lifecycle";
    CProgress pump;
    pump.m_Name = "driver pump";
    // A plain array: CProgress holds atomics and can be neither copied nor moved, and the pointers
    // put in the list must stay valid.
    CProgress apps[APP_THREADS];
    std::vector<CProgress*> all = {&lifecycle, &pump};
    for (int i = 0; i < APP_THREADS; ++i) {
        apps[i].m_Name = "app " + std::to_string(i);
        all.push_back(&apps[i]);
    }
    const std::vector<OPERATION> operations = ApplicationOperations();
    std::atomic<bool> bStop{false};
    CYCLE_COUNTS counts;
    std::uint64_t nOperations = 0;
    {
        // Created before the threads and destroyed after their joins, so a thread that never
        // returns from its last call is caught as well.
        CWatchdog watchdog(all);
        std::vector<std::thread> threads;
        for (int i = 0; i < APP_THREADS; ++i) {
            threads.emplace_back([&, i] {
                // Fixed seeds give each thread the same sequence of choices in every run; how the
                // threads interleave still varies.
                std::mt19937 rng(1000 + i);
                while (!bStop.load(std::memory_order_relaxed)) {
                    const OPERATION& op = operations[rng() % operations.size()];
                    apps[i].Enter(op.pszName);
                    op.Run(rng);
                    apps[i].Leave();
                }
                apps[i].m_bFinished = true;
            });
        }
        threads.emplace_back([&] {
            std::mt19937 rng(7);
            while (!bStop.load(std::memory_order_relaxed)) {
                pump.Enter("PumpOnce");
                PumpOnce(rng);
                pump.Leave();
                std::this_thread::yield();
            }
            pump.m_bFinished = true;
        });
        // The lifecycle runs on the test's own thread, which is why it has a CProgress in the list
        // like the others.
        std::mt19937 rng(99);
        for (std::uint32_t dwCycle = 0; dwCycle < dwCycles; ++dwCycle) {
            RunCycle(dwCycle, lifecycle, rng, counts);
        }
        // Marked before the joins, since this thread does no more operations while it waits for
        // the rest.
        lifecycle.m_bFinished = true;
        bStop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const CProgress* pThread : all) {
            nOperations += pThread->m_nDone.load();
        }
    }
    // Retries are printed and not checked, because their number depends on timing.
    std::printf("stress: %u cycles, %llu operations, %llu records delivered, %llu starts, %llu retried set-ups/runs\n",
                dwCycles, static_cast<unsigned long long>(nOperations),
                static_cast<unsigned long long>(g_nDelivered.load()), static_cast<unsigned long long>(g_nStarts.load()),
                static_cast<unsigned long long>(counts.nRetries));
    for (const auto& [name, nTimes] : counts.RetriesByCall) {
        std::printf("  %s tried again %llu times\n", name.c_str(), static_cast<unsigned long long>(nTimes));
    }
    // Nothing the other threads do may make any other lifecycle call of the owning thread fail.
    EXPECT_EQ(counts.nFailed, 0);
}

// Every thread sends lifecycle commands straight to Aud3Control, in any order, beside the
// commands that meet them without the lifecycle lock; the callbacks call back into the library.
// Serialised at the command entry, they leave the device object in one of its states, no
// worker behind and nothing for the thread sanitizer to report.
int32_t AUDCAP_STDCALL OnCaptureCallingBack(uint32_t, AUDIO_CAPTURE_INFO*, void*)
{
    // Re-enters the library from inside a callback. A lock held across the callback and needed
    // here too could block it, which would show as a stall once a watched sender waits for the
    // same lock. Unlike OnCapture3 this one counts without looking at the record.
    std::uint32_t dwGain = 0;
    Aud3GetGain(0, 0, &dwGain);
    return g_nDelivered.fetch_add(1), 1;
}

// The blocks for all commands are built before one is drawn, each on the stack of the calling
// thread, so the senders share nothing but the library itself.
void SendDirect(std::mt19937& rng)
{
    const AUD3_WAIT_REQUEST wait = {static_cast<std::uint32_t>(rng() % 3)};
    AUDIO_CAPTURE_INFO info;
    PLAT_HANDLE hEvent = PLAT_NULL_HANDLE;
    AUD3_CALLBACKS callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.pfnOnStart = &OnStart;
    callbacks.pfnOnCapture = &OnCaptureCallingBack;
    callbacks.pfnOnStop = &OnStop;
    callbacks.dwCallbackType = CMN5_CAPTURE_CALLBACK_ONCAPTURE;
    const AUD3_CAPTURE_ENABLE enable = {0, static_cast<std::uint32_t>(rng() % 16), 1};
    // Results are ignored: in random order many commands meet a state that refuses them. What must
    // hold is checked once all threads are joined.
    switch (rng() % 10) {
        case 0: Aud3Control(AUD_CMD_SETUP, nullptr, 0, nullptr, 0, nullptr); break;
        case 1: Aud3Control(AUD_CMD_RUN, nullptr, 0, nullptr, 0, nullptr); break;
        case 2: Aud3Control(AUD_CMD_STOP, nullptr, 0, nullptr, 0, nullptr); break;
        case 3: Aud3Control(AUD_CMD_ENDUP, nullptr, 0, nullptr, 0, nullptr); break;
        case 4: Aud3Control(AUD_CMD_QUERY_WAIT_AUDIO, &wait, sizeof(wait), &info, sizeof(info), nullptr); break;
        case 5: Aud3Control(AUD_CMD_SET_CALLBACKS, &callbacks, sizeof(callbacks), nullptr, 0, nullptr); break;
        case 6: Aud3Control(AUD_CMD_GET_EVENT_DATA, nullptr, 0, &info, sizeof(info), nullptr); break;
        case 7: Aud3Control(AUD_CMD_GET_EVENT_HANDLE, nullptr, 0, &hEvent, sizeof(hEvent), nullptr); break;
        case 8: Aud3Control(AUD_CMD_SET_CAPTURE_ENABLE, &enable, sizeof(enable), nullptr, 0, nullptr); break;
        default: Aud3SetCaptureMethod(rng() % 2 ? CAPTURE_METHOD_EVENT : CAPTURE_METHOD_CALLBACK); break;
    }
}

TEST_F(StressTest, DirectLifecycleCommandsFromEveryThreadLeaveNoWorkerBehind)
{

    constexpr int THREADS = 4;
    // With the default of 300 this is 2400 commands for each sender, 9600 in all. The cast comes
    // before the multiplication so that a large setting does not wrap at 32 bits.
    const std::uint64_t nCommands = static_cast<std::uint64_t>(CyclesToRun()) * 8;
    CProgress senders[THREADS];
    CProgress pump;
    pump.m_Name = "driver pump";
    std::vector<CProgress*> all = {&pump};
    for (int i = 0; i < THREADS; ++i) {
        senders[i].m_Name = "sender " + std::to_string(i);
        all.push_back(&senders[i]);
    }
    // Starts at the full number before any thread exists, so the pump cannot see 0 too early; it
    // goes on until the last sender is done.
    std::atomic<int> nSending{THREADS};
    {
        CWatchdog watchdog(all);
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                std::mt19937 rng(500 + i);
                for (std::uint64_t n = 0; n < nCommands; ++n) {
                    senders[i].Enter("a direct command");
                    SendDirect(rng);
                    senders[i].Leave();
                }
                senders[i].m_bFinished = true;
                --nSending;
            });
        }
        threads.emplace_back([&] {
            std::mt19937 rng(8);
            while (nSending.load() != 0) {
                pump.Enter("PumpOnce");
                PumpOnce(rng);
                pump.Leave();
                std::this_thread::yield();
            }
            pump.m_bFinished = true;
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::printf("direct stress: %llu commands on %d threads, %llu records delivered\n",
                static_cast<unsigned long long>(nCommands * THREADS), THREADS,
                static_cast<unsigned long long>(g_nDelivered.load()));
    // Whatever state the last random command left, one end-up must succeed from it. It also brings
    // the device to the state that TearDown expects.
    EXPECT_EQ(1, Aud3Endup());
}

}  // namespace
