// A stream across fork(): the child's calls on the parent's stream answer at once that it is the
// parent's, its close frees without touching the card, its own open is refused with the reason,
// and the parent's stream runs on; so is an open in a child forked while another thread of the
// parent was inside an open.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream_fixture.h"
#include "support/hang_guard.h"

namespace stream_test {
namespace {

const std::vector<AUDCAP_STREAM_CHANNEL> PAIR = {{0, 0}, {0, 1}};

// What the child finds; empty when everything answered as it should.
std::string CheckInChild(audcap::CStream& stream)
{
    std::vector<std::uint8_t> frames(160 * 4);
    void* const apChannels[] = {frames.data(), frames.data() + 320};
    AUDCAP_STREAM_READ_INFO readInfo{};
    readInfo.dwSize = sizeof(readInfo);
    AUDCAP_STREAM_STATUS status{};
    status.dwSize = sizeof(status);
    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    std::int64_t llNs = 0;
    std::uint64_t qwFrame = 0;
    const struct {
        const char* pszCall;
        std::int32_t nResult;
    } calls[] = {
        {"Read", stream.Read(frames.data(), 160, 0xFFFFFFFFu)},
        {"ReadTimed", stream.ReadTimed(frames.data(), 160, 0xFFFFFFFFu, nullptr, &readInfo)},
        {"ReadChannels", stream.ReadChannels(apChannels, 160, 0xFFFFFFFFu)},
        {"Discard", stream.Discard()},
        {"Stop", stream.Stop()},
        {"GetStatus", stream.GetStatus(&status)},
        {"GetInfo", stream.GetInfo(&info)},
        {"GetClock", stream.GetClock(&clock)},
        {"FrameTime", stream.FrameTime(0, &llNs)},
        {"FrameAt", stream.FrameAt(0, &qwFrame)},
    };
    for (const auto& call : calls) {
        if (call.nResult != AUDCAP_STREAM_FORKED) {
            return std::string(call.pszCall) + " gave " + AudcapStreamResultText(call.nResult);
        }
    }
    if (stream.Available() != 0 || stream.Descriptor() != -1) {
        return "frames or a descriptor offered";
    }
    stream.Close();  // would wait for the parent's threads
    for (int i = 0; i < 2; ++i) {
        audcap::CStream other;
        std::string strError;
        const std::int32_t nResult = other.Open(Config(PAIR), &strError);
        if (nResult != AUDCAP_STREAM_FORKED || strError.find("fork") == std::string::npos) {
            return "open in the child: " + std::string(AudcapStreamResultText(nResult)) + ": " + strError;
        }
    }
    return "";
}

class StreamForkTest : public StreamTest, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    CVirtualCardScope m_Card;
};

TEST_P(StreamForkTest, TheChildIsToldTheStreamIsTheParentsAndTheParentsGoesOn)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(PAIR, 16000, 16, 10, GetParam())));
    ReadFrames(160, 4);
    std::string strAnswer;
    {
        audcap_test::CHangGuard guard("the child's calls on the parent's stream");
        CForkedChild child([this](int nOut) {
            const std::string strFailure = CheckInChild(m_Stream);
            return CForkedChild::WriteLine(nOut, strFailure.empty() ? "ok" : strFailure) && strFailure.empty() ? 0 : 1;
        });
        strAnswer = child.ReadLine();
        EXPECT_EQ(0, child.Wait());
    }
    EXPECT_EQ("ok", strAnswer);
    // The parent's stream is as it was.
    ReadFrames(160, 4);
    EXPECT_EQ(0u, StatusOf(m_Stream).qwOverruns);
}

// Forked while another thread is inside an open (held in the card's set-up here), the child has
// the open's lock locked by a thread it does not have: its own open is refused at once instead
// of waiting for ever, and the parent's open completes.
TEST(StreamForkDuringOpen, AnOpenInTheChildIsRefusedAtOnceAndTheParentsCompletes)
{
    CScriptedCard card;
    std::mutex mutex;
    std::condition_variable changed;
    bool bInSetup = false;
    bool bRelease = false;
    card.Driver().SetHandler(AUD_IOCTL(AUD_CMD_SETUP), [&](const REQUEST&, void*, std::uint32_t* pdwReturned) {
        *pdwReturned = 0;
        std::unique_lock<std::mutex> lock(mutex);
        bInSetup = true;
        changed.notify_all();
        changed.wait(lock, [&] { return bRelease; });
        return true;
    });
    audcap::CStream stream;
    std::int32_t nOpened = AUDCAP_STREAM_FAILED;
    std::thread opener([&] { nOpened = stream.Open(Config(PAIR)); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return bInSetup; });
    }
    std::string strAnswer;
    {
        audcap_test::CHangGuard guard("an open in a child forked during an open");
        CForkedChild child([](int nOut) {
            audcap::CStream other;
            std::string strError;
            const std::int32_t nResult = other.Open(Config(PAIR), &strError);
            const bool bRight = nResult == AUDCAP_STREAM_FORKED && strError.find("fork") != std::string::npos;
            const std::string strLine = bRight ? "ok" : std::string(AudcapStreamResultText(nResult)) + ": " + strError;
            return CForkedChild::WriteLine(nOut, strLine) && bRight ? 0 : 1;
        });
        strAnswer = child.ReadLine();
        EXPECT_EQ(0, child.Wait());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        bRelease = true;
    }
    changed.notify_all();
    opener.join();
    EXPECT_EQ("ok", strAnswer);
    EXPECT_EQ(AUDCAP_STREAM_OK, nOpened);
    stream.Close();
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamForkTest, ::testing::Values(CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT),
                         [](const auto& info) { return info.param == CAPTURE_METHOD_EVENT ? "Event" : "Callback"; });

}  // namespace
}  // namespace stream_test
