// Shared parts of the stream's end-to-end tests: a scripted card (the scripted driver answering
// as a card of some boards, with a feed of audio blocks), the virtual card, configurations,
// and a fixture that proves each test gives back every handle and descriptor it took.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/stream.h"
#include "audcap/virtual_card.h"
#include "capture/capture_feed.h"
#include "module/globals.h"
#include "platform/handles.h"
#include "support/generous_bound.h"
#include "support/scripted_driver.h"

namespace stream_test {

using audcap_test::CScopedDevice;
using audcap_test::CScriptedDriver;
using audcap_test::REQUEST;

constexpr std::int64_t FILETIME_1970 = 116444736000000000;
constexpr std::int64_t T0 = 133000000000000000;  // a FILETIME in 2022

inline AUDCAP_STREAM_CONFIG Config(const std::vector<AUDCAP_STREAM_CHANNEL>& channels, std::uint32_t dwFreq = 16000,
                                   std::uint32_t dwBits = 16, std::uint32_t dwIntervalMs = 10,
                                   std::uint32_t dwMethod = CAPTURE_METHOD_CALLBACK,
                                   std::uint32_t dwStampMode = AUDCAP_STREAM_STAMPS_TIME, std::uint32_t dwPeriods = 0)
{
    AUDCAP_STREAM_CONFIG config{};
    config.dwSize = sizeof(config);
    config.dwChannelCount = static_cast<std::uint32_t>(channels.size());
    config.pChannels = channels.data();
    config.dwSampleFreq = dwFreq;
    config.dwBitsPerSample = dwBits;
    config.dwIntervalMs = dwIntervalMs;
    config.dwPeriods = dwPeriods;
    config.dwMethod = dwMethod;
    config.dwStampMode = dwStampMode;
    return config;
}

inline int OpenDescriptors()
{
    int nCount = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr) {
            ++nCount;
        }
        closedir(pDir);
    }
    return nCount;
}

// What poll(2) with no time-out says of the stream's descriptor.
inline bool Readable(const audcap::CStream& stream)
{
    pollfd entry{stream.Descriptor(), POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

inline AUDCAP_STREAM_STATUS StatusOf(const audcap::CStream& stream)
{
    AUDCAP_STREAM_STATUS status{};
    status.dwSize = sizeof(status);
    EXPECT_EQ(AUDCAP_STREAM_OK, stream.GetStatus(&status));
    return status;
}

// Every test starts and ends with the library ended up and its device closed, and gives back
// the handles and descriptors it took.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        m_dwHandles = PlatLiveHandleCount();
        m_nDescriptors = OpenDescriptors();
    }

    void TearDown() override
    {
        m_Stream.Close();
        Reset();
        EXPECT_EQ(m_dwHandles, PlatLiveHandleCount()) << "handles";
        EXPECT_EQ(m_nDescriptors, OpenDescriptors()) << "descriptors";
    }

    static void Reset()
    {
        Aud3Endup();
        g_DvrAud.CloseDevice();
    }

    // Reads exactly dwFrames frames (waiting within the generous bound) of dwFrameBytes bytes.
    std::vector<std::uint8_t> ReadFrames(std::uint32_t dwFrames, std::uint32_t dwFrameBytes)
    {
        std::vector<std::uint8_t> frames(static_cast<std::size_t>(dwFrames) * dwFrameBytes);
        std::uint32_t dwRead = 0;
        EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), dwFrames, audcap_test::GENEROUS_MS, &dwRead));
        EXPECT_EQ(dwFrames, dwRead);
        return frames;
    }

    std::uint32_t m_dwHandles = 0;
    int m_nDescriptors = 0;
    audcap::CStream m_Stream;
};

// The scripted driver as a card of dwBoards boards: it keeps the properties set and answers
// them back (16000 Hz, 16 bits and 10 ms until set), and serves GET_DATA from a feed of blocks
// whose bytes it keeps.
class CScriptedCard {
public:
    explicit CScriptedCard(std::uint32_t dwBoards = 1)
    {
        m_pDriver->AllowLifecycle();
        m_pDriver->Allow(AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE));
        AUD3_SYSTEM_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.dwDriverWord0 = sizeof(info);
        info.dwBoardCount = dwBoards;
        m_pDriver->SetDefault(AUD_IOCTL(AUD_CMD_GET_SYSTEM_INFO),
                              audcap_test::ANSWER{true, audcap_test::Bytes(&info, sizeof(info)), std::nullopt});
        m_pDriver->SetHandler(AUD_IOCTL(AUD_CMD_SET_PROPERTY), [this](const REQUEST& request, void*, std::uint32_t* pdwReturned) {
            *pdwReturned = 0;
            AUD3_PROPERTY block;
            std::memcpy(&block, request.In.data(), sizeof(block));
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Properties[Key(block)] = ValueOf(block);
            return true;
        });
        m_pDriver->SetHandler(AUD_IOCTL(AUD_CMD_GET_PROPERTY), [this](const REQUEST& request, void* pOut, std::uint32_t* pdwReturned) {
            AUD3_PROPERTY block;
            std::memcpy(&block, request.In.data(), sizeof(block));
            std::lock_guard<std::mutex> lock(m_Mutex);
            const auto it = m_Properties.find(Key(block));
            const std::uint32_t dwValue = it != m_Properties.end() ? it->second
                                          : block.dwMask == AUD_PROP_SAMPLE_FREQ ? 16000u
                                          : block.dwMask == AUD_PROP_BITS_PER_SAMPLE ? 16u
                                                                                     : 10u;
            switch (block.dwMask) {
            case AUD_PROP_SAMPLE_FREQ:
                block.dwSampleFreq = dwValue;
                break;
            case AUD_PROP_BITS_PER_SAMPLE:
                block.dwBitsPerSample = dwValue;
                break;
            default:
                block.dwInterval = dwValue;
                break;
            }
            std::memcpy(pOut, &block, sizeof(block));
            *pdwReturned = sizeof(block);
            return true;
        });
    }

    CScriptedDriver& Driver() { return *m_pDriver; }

    // A property as the card holds it before anything is set.
    void Preset(std::uint32_t dwMask, std::uint32_t dwBoard, std::uint32_t dwChannel, std::uint32_t dwValue)
    {
        AUD3_PROPERTY block{};
        block.dwMask = dwMask;
        block.dwBoard = dwBoard;
        block.dwChannel = dwChannel;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Properties[Key(block)] = dwValue;
    }

    // Queues one block of dwFrames 16-bit samples of wValue (bytes: 8-bit samples when
    // dwSampleBytes is 1); SignalData hands what is queued to the library.
    void Block(std::uint32_t dwBoard, std::uint32_t dwChannel, std::int64_t llStamp, std::uint16_t wValue,
               std::uint32_t dwFrames, std::uint32_t dwSampleBytes = 2)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Buffers.emplace_back(static_cast<std::size_t>(dwFrames) * dwSampleBytes);
        std::vector<std::uint8_t>& bytes = m_Buffers.back();
        for (std::uint32_t f = 0; f < dwFrames; ++f) {
            std::memcpy(&bytes[static_cast<std::size_t>(f) * dwSampleBytes], &wValue, dwSampleBytes);
        }
        m_Feed.Push(audcap_test::MakeAudio(dwBoard, dwChannel, 1, static_cast<std::uint32_t>(bytes.size()),
                                                   bytes.data(), llStamp));
    }
    // Queues a block of a channel no stream lists, which the stream ignores: once the library
    // has fetched it, every block queued before it has been delivered.
    void Marker() { Block(3, 15, 0, 0, 1); }
    bool SignalData() { return m_pDriver->SignalData(); }
    audcap_capture_test::CRecordFeed& Feed() { return m_Feed; }

private:
    static std::uint64_t Key(const AUD3_PROPERTY& block)
    {
        // The interval is one value for the card.
        return block.dwMask == AUD_PROP_INTERVAL
                   ? AUD_PROP_INTERVAL
                   : (static_cast<std::uint64_t>(block.dwMask) << 32) | AUD_CHANNEL_ID(block.dwBoard, block.dwChannel);
    }
    static std::uint32_t ValueOf(const AUD3_PROPERTY& block)
    {
        switch (block.dwMask) {
        case AUD_PROP_SAMPLE_FREQ:
            return block.dwSampleFreq;
        case AUD_PROP_BITS_PER_SAMPLE:
            return block.dwBitsPerSample;
        case AUD_PROP_INTERVAL:
            return block.dwInterval;
        default:
            return block.dwGain;
        }
    }

    std::shared_ptr<CScriptedDriver> m_pDriver = std::make_shared<CScriptedDriver>();
    CScopedDevice m_Device{m_pDriver};
    audcap_capture_test::CRecordFeed m_Feed{*m_pDriver, true};
    std::mutex m_Mutex;
    std::map<std::uint64_t, std::uint32_t> m_Properties;  // guarded by m_Mutex
    std::deque<std::vector<std::uint8_t>> m_Buffers;       // guarded by m_Mutex; never moved
};

// The virtual card under the library's device name for the scope of a test.
class CVirtualCardScope {
public:
    explicit CVirtualCardScope(const audcap::VirtualCardConfig& config = {})
    {
        EXPECT_TRUE(audcap::InstallVirtualCard(config, AUD_DEVICE_NAME));
    }
    ~CVirtualCardScope() { audcap::UninstallVirtualCard(AUD_DEVICE_NAME); }
    CVirtualCardScope(const CVirtualCardScope&) = delete;
    CVirtualCardScope& operator=(const CVirtualCardScope&) = delete;

    // One interval's blocks at once (the card must be running).
    static bool Generate()
    {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_GENERATE, {0, 0, 0}, 0};
        return Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), nullptr, 0, nullptr) != 0;
    }
    // The card's last run's start on CLOCK_MONOTONIC, in nanoseconds: interval k of the run ends
    // k intervals later (at the card's clock rate).
    static std::int64_t RunStartNs()
    {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_SCHEDULE, {0, 0, 0}, 0};
        EXPECT_NE(0, Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), &block, sizeof(block), nullptr));
        return static_cast<std::int64_t>(block.dwArg[0] | static_cast<std::uint64_t>(block.dwArg[1]) << 32) * 1000;
    }
    // Records generated and dropped by the card since installation.
    static std::pair<std::uint32_t, std::uint32_t> Stats()
    {
        audcap::VCARD_DIRECT_BLOCK block{audcap::VCARD_DIRECT_STATS, {0, 0, 0}, 0};
        EXPECT_NE(0, Aud3Control(AUD_CMD_DIRECT, &block, sizeof(block), &block, sizeof(block), nullptr));
        return {block.dwArg[0], block.dwArg[1]};
    }
};

// A child of fork() that runs a function given the writing end of a pipe and exits with what it
// returns (0: all held); the parent reads the lines it writes. A child still there at the end
// is killed. The child may use the stream and the library as the process had them at the fork,
// and must not use the test framework.
class CForkedChild {
public:
    template <typename FUNCTION>
    explicit CForkedChild(FUNCTION&& function)
    {
        int anPipe[2] = {-1, -1};
        EXPECT_EQ(0, pipe(anPipe));
        m_Pid = fork();
        EXPECT_NE(-1, m_Pid);
        if (m_Pid == 0) {
            close(anPipe[0]);
            _exit(function(anPipe[1]));
        }
        close(anPipe[1]);
        m_pFrom = fdopen(anPipe[0], "r");
    }
    ~CForkedChild()
    {
        if (m_pFrom != nullptr) {
            std::fclose(m_pFrom);
        }
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    CForkedChild(const CForkedChild&) = delete;
    CForkedChild& operator=(const CForkedChild&) = delete;

    // In the child: writes a line (the newline added); false when the pipe took less.
    static bool WriteLine(int nOut, const std::string& strLine)
    {
        const std::string strText = strLine + "\n";
        return write(nOut, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
    }

    pid_t Pid() const { return m_Pid; }
    // The child's next line without its newline; "<end>" when it wrote no more.
    std::string ReadLine()
    {
        char szLine[1024];
        if (m_pFrom == nullptr || std::fgets(szLine, sizeof(szLine), m_pFrom) == nullptr) {
            return "<end>";
        }
        std::string strLine = szLine;
        if (!strLine.empty() && strLine.back() == '\n') {
            strLine.pop_back();
        }
        return strLine;
    }
    // Waits for the child to end: its exit status, or -1 when a signal ended it.
    int Wait()
    {
        int nStatus = 0;
        const pid_t pid = waitpid(m_Pid, &nStatus, 0);
        m_Pid = -1;
        return pid > 0 && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

private:
    pid_t m_Pid = -1;
    FILE* m_pFrom = nullptr;
};

}  // namespace stream_test
