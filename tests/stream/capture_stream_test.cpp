// The stream end to end, through its public functions: the card's set-up, frames from the
// blocks a scripted card delivers in both capture methods, stop, overruns, time-outs, the
// descriptor's level, one reader at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "stream_fixture.h"

namespace stream_test {
namespace {

// Runs a capture stream against a scripted card and checks what comes out of it: samples,
// counters, times, the driver commands sent and the texts of refusals. A test opens the fixture's
// stream, queues stamped blocks on the card, and waits in Flush until they have been served, so
// that reads with a zero timeout give a repeatable result instead of racing the delivery. Sample
// values encode channel and period, so a frame that lands in the wrong place shows at once. The
// stream must be open before blocks are delivered, and a replacement card must be put in before
// the open. Later tests add frame times, a read into separate channel buffers, and failed opens.
constexpr std::uint32_t PERIOD = 160;  // frames: 10 ms at 16000 Hz
// Stamps of successive periods must step by exactly this much. A step of two leaves a period
// between them that the stream fills with silence and counts as a gap.
constexpr std::int64_t TICKS = 100000;  // 10 ms in FILETIME units

// Two 16-bit channels make a frame of 4 bytes, which is where the factor 4 in the tests' buffer
// sizes comes from.
const std::vector<AUDCAP_STREAM_CHANNEL> TWO = {{0, 0}, {0, 1}};

// The 16-bit samples of a frame of channels.
std::vector<std::uint16_t> Frame(const std::vector<std::uint8_t>& frames, std::uint32_t dwFrame, std::uint32_t dwChannels)
{
    std::vector<std::uint16_t> samples(dwChannels);
    // The offset is in bytes: frame 161 of two channels starts at 161 * 2 * 2 = 644. The copy
    // avoids reading 16-bit values through a byte pointer. Nothing checks the index, so the caller
    // must have a buffer that holds the frame.
    std::memcpy(samples.data(), &frames[static_cast<std::size_t>(dwFrame) * dwChannels * 2], dwChannels * 2);
    return samples;
}

// Every frame of a period holds these samples.
void ExpectPeriod(const std::vector<std::uint8_t>& frames, std::uint32_t dwPeriod, const std::vector<std::uint16_t>& samples)
{
    // The frame width is taken from the expected samples, so the list must name one value for each
    // channel of the stream.
    const auto dwChannels = static_cast<std::uint32_t>(samples.size());
    for (std::uint32_t f = 0; f < PERIOD; ++f) {
        // The period counts from the start of the buffer, not from the open: after a drop, period
        // 0 of the buffer may hold the card's period 5. A failed ASSERT leaves this helper at the
        // first wrong frame, but the calling test goes on.
        ASSERT_EQ(samples, Frame(frames, dwPeriod * PERIOD + f, dwChannels)) << "period " << dwPeriod << " frame " << f;
    }
}

// Gives each test a card with one board and the means to feed it. Deliver covers the regular case
// of two complete channels; tests that need missing, short or repeated blocks queue them on
// m_pCard themselves and then call Flush.
class ScriptedStreamTest : public StreamTest {
protected:
    // The card of the test; replaced before the stream opens.
    void UseCard(std::uint32_t dwBoards)
    {
        // The old card is destroyed first. Assigning straight away would construct the new one
        // while the old one still exists.
        m_pCard.reset();
        m_pCard = std::make_unique<CScriptedCard>(dwBoards);
    }

    // Queues both channels' blocks of period n (sample values 0x100 + n and 0x200 + n), then a
    // marker, signals, and waits until all of it has been delivered.
    void Deliver(std::uint32_t dwFrom, std::uint32_t dwTo)
    {
        // The range is half open: Deliver(0, 5) queues periods 0 to 4. Channel 1 is stamped 20
        // units (2 microseconds) after channel 0, and the stream must still put both into the same
        // period.
        for (std::uint32_t n = dwFrom; n < dwTo; ++n) {
            m_pCard->Block(0, 0, T0 + n * TICKS, static_cast<std::uint16_t>(0x100 + n), PERIOD);
            m_pCard->Block(0, 1, T0 + n * TICKS + 20, static_cast<std::uint16_t>(0x200 + n), PERIOD);
        }
        Flush();
    }
    // Signals what is queued, behind a marker, and waits until the library has delivered it.
    void Flush()
    {
        m_pCard->Marker();
        // The target is a running total, blocks still queued plus those served earlier. Counting
        // the new ones alone would let a second Flush return at once, on a number that the first
        // had already reached.
        m_dwQueued = static_cast<std::uint32_t>(m_pCard->Feed().Remaining()) + m_pCard->Feed().Served();
        ASSERT_TRUE(m_pCard->SignalData());
        ASSERT_TRUE(m_pCard->Feed().WaitServed(m_dwQueued));
    }

    std::vector<std::uint32_t> Lifecycle() const
    {
        // Keeps the order of the recorded commands but drops all other requests, such as the
        // property settings, so a test can compare the whole sequence. The record covers the
        // card's life, not the last open: a close and a second open add to the same list.
        std::vector<std::uint32_t> codes;
        for (std::uint32_t code : m_pCard->Driver().Codes()) {
            for (std::uint32_t dwCommand : {AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_STOP, AUD_CMD_ENDUP}) {
                if (code == AUD_IOCTL(dwCommand)) {
                    codes.push_back(dwCommand);
                }
            }
        }
        return codes;
    }

    std::unique_ptr<CScriptedCard> m_pCard = std::make_unique<CScriptedCard>(1);
    std::uint32_t m_dwQueued = 0;
};

// The list is in neither board nor channel order, and the blocks later arrive in the reverse of
// it. A stream that sorted its channels, or placed them by arrival, would fail here.
TEST_F(ScriptedStreamTest, TheCardIsSetUpForTheListedChannelsAndFramesFollowTheList)
{
    UseCard(2);
    const std::vector<AUDCAP_STREAM_CHANNEL> channels = {{1, 2}, {0, 5}, {0, 0}};
    std::string strError;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(channels), &strError)) << strError;

    AUDCAP_STREAM_INFO info{};
    info.dwSize = sizeof(info);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetInfo(&info));
    EXPECT_EQ(3u, info.dwChannelCount);
    EXPECT_EQ(16000u, info.dwSampleFreq);
    EXPECT_EQ(16u, info.dwBitsPerSample);
    // Three channels of 2 bytes each. The period below is 16000 Hz * 10 ms = 160 frames, and 8
    // periods give a ring of 1280 frames.
    EXPECT_EQ(6u, info.dwBytesPerFrame);
    EXPECT_EQ(10u, info.dwIntervalMs);
    EXPECT_EQ(PERIOD, info.dwPeriodFrames);
    EXPECT_EQ(8u, info.dwPeriods);
    EXPECT_EQ(8 * PERIOD, info.dwBufferFrames);
    EXPECT_EQ(CAPTURE_METHOD_CALLBACK, info.dwMethod);

    // Every channel of both boards is set: exactly the listed ones enabled.
    std::map<std::uint32_t, std::uint32_t> enables;
    std::vector<std::uint32_t> properties;
    for (const REQUEST& request : m_pCard->Driver().Requests()) {
        if (request.dwCode == AUD_IOCTL(AUD_CMD_SET_CAPTURE_ENABLE)) {
            AUD3_CAPTURE_ENABLE block;
            std::memcpy(&block, request.In.data(), sizeof(block));
            // Keyed by channel id, so a channel set twice keeps its last value. The size of 32
            // checked below therefore means that 2 boards * 16 channels were each set at least
            // once.
            enables[AUD_CHANNEL_ID(block.dwBoard, block.dwChannel)] = block.dwEnable;
        } else if (request.dwCode == AUD_IOCTL(AUD_CMD_SET_PROPERTY)) {
            AUD3_PROPERTY block;
            std::memcpy(&block, request.In.data(), sizeof(block));
            properties.push_back(block.dwMask);
        }
    }
    ASSERT_EQ(32u, enables.size());
    for (const auto& [dwId, dwEnable] : enables) {
        // The conditional applies to the whole chain of comparisons: the three listed channels
        // expect 1, the other 29 expect 0. Id 0 stands for the listed channel 0 of board 0.
        EXPECT_EQ(dwId == AUD_CHANNEL_ID(1, 2) || dwId == AUD_CHANNEL_ID(0, 5) || dwId == 0 ? 1u : 0u, dwEnable) << dwId;
    }
    // The boards' every channel takes the rate and bits (a later stream of the process joins a
    // running card, which takes no new format), then the card the interval.
    std::vector<std::uint32_t> vecExpected;
    for (int i = 0; i < 32; ++i) {
        // Comparing vectors pins the order as well as the number: 32 pairs, the rate before the
        // bits, and one last entry for the interval make 65 requests.
        vecExpected.insert(vecExpected.end(), {8, 4});
    }
    vecExpected.push_back(1);
    EXPECT_EQ(vecExpected, properties) << "rate and bits per channel, then the interval";
    EXPECT_EQ((std::vector<std::uint32_t>{AUD_CMD_SETUP, AUD_CMD_RUN}), Lifecycle());

    // The card's order is not the list's; the frames are.
    m_pCard->Block(0, 0, T0, 0x0A0A, PERIOD);
    m_pCard->Block(0, 5, T0 + 10, 0x0505, PERIOD);
    m_pCard->Block(1, 2, T0 + 20, 0x1212, PERIOD);
    Flush();
    ExpectPeriod(ReadFrames(PERIOD, 6), 0, {0x1212, 0x0505, 0x0A0A});

    m_Stream.Close();
    EXPECT_EQ((std::vector<std::uint32_t>{AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_STOP, AUD_CMD_ENDUP}), Lifecycle());
}

// Both methods feed the same assembler: the callback sees only the channel id and the stamp,
// the collector also the board, the channel and the chain's end.
class StreamMethodTest : public ScriptedStreamTest, public ::testing::WithParamInterface<std::uint32_t> {};

// Feeds four periods with one fault of each kind in between. A fault must cost samples of its own
// channel and no others: if the stream closed up over a missing block, channel 1 would run ahead
// of channel 0 from there on.
TEST_P(StreamMethodTest, MissingDuplicateAndShortBlocksKeepTheChannelsAligned)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO, 16000, 16, 10, GetParam())));
    m_pCard->Block(0, 0, T0, 0x100, PERIOD);
    m_pCard->Block(0, 1, T0 + 20, 0x200, PERIOD);
    m_pCard->Block(0, 0, T0 + TICKS, 0x101, PERIOD);
    // The first block of a period wins. The value 0x1FF must not show up in the frames, and the
    // repeat counts neither as a gap nor as extra frames.
    m_pCard->Block(0, 0, T0 + TICKS, 0x1FF, PERIOD);      // the same block again
    m_pCard->Block(0, 1, T0 + TICKS + 20, 0x201, 100);     // short
    // Nothing marks channel 1 as missing at this point. The blocks of period 3 that follow are
    // what show that period 2 will get no more.
    m_pCard->Block(0, 0, T0 + 2 * TICKS, 0x102, PERIOD);  // channel 1 missing
    m_pCard->Block(0, 0, T0 + 3 * TICKS, 0x103, PERIOD);
    m_pCard->Block(0, 1, T0 + 3 * TICKS + 20, 0x203, PERIOD);
    Flush();
    const std::vector<std::uint8_t> frames = ReadFrames(4 * PERIOD, 4);
    ExpectPeriod(frames, 0, {0x100, 0x200});
    for (std::uint32_t f = 0; f < PERIOD; ++f) {
        // The short block supplies samples 0 to 99, and the remaining 60 of the period are zero.
        ASSERT_EQ((std::vector<std::uint16_t>{0x101, static_cast<std::uint16_t>(f < 100 ? 0x201 : 0)}),
                  Frame(frames, PERIOD + f, 2))
            << f;
    }
    ExpectPeriod(frames, 2, {0x102, 0});
    ExpectPeriod(frames, 3, {0x103, 0x203});

    const AUDCAP_STREAM_STATUS status = StatusOf(m_Stream);
    EXPECT_EQ(AUDCAP_STREAM_STATE_RUNNING, status.dwState);
    EXPECT_EQ(4 * PERIOD, status.qwFramesCaptured);
    EXPECT_EQ(4 * PERIOD, status.qwFramesRead);
    EXPECT_EQ(0u, status.dwFramesAvailable);
    EXPECT_EQ(2u, status.dwChannelCount);
    EXPECT_EQ(0u, status.aqwGaps[0]);
    EXPECT_EQ(2u, status.aqwGaps[1]);
    // The short block lacks 160 - 100 = 60 frames and the missing one 160, so two gaps make 220
    // frames. Silence put in their place still counts as captured, hence the full 4 * 160 frames
    // above.
    EXPECT_EQ(PERIOD - 100 + PERIOD, status.aqwGapFrames[1]);
    EXPECT_EQ(0u, status.qwFramesDropped + status.qwOverruns);
}

// The reader asks for three periods without a time limit, but less than two complete ones are
// delivered, so nothing but the stop can end its wait. The stop also has to finish the period that
// is still waiting for channel 1, with silence in its place.
TEST_P(StreamMethodTest, AStopCutsTheChainShortAndWakesTheBlockedReader)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO, 16000, 16, 10, GetParam())));
    std::vector<std::uint8_t> frames(3 * PERIOD * 4);
    std::uint32_t dwRead = 0;
    auto reader = std::async(std::launch::async, [&] {
        return m_Stream.Read(frames.data(), 3 * PERIOD, 0xFFFFFFFFu, &dwRead);
    });
    Deliver(0, 1);
    m_pCard->Block(0, 0, T0 + TICKS, 0x101, PERIOD);  // the stop comes before channel 1's block
    Flush();
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
    // Data captured before the stop comes out as a normal result with fewer frames than asked, 320
    // of 480; STOPPED follows on the next read. Waiting for the future also makes it valid to look
    // at dwRead and the frames, which the other thread wrote.
    EXPECT_EQ(AUDCAP_STREAM_OK, reader.get()) << "the frames captured before the stop";
    ASSERT_EQ(2 * PERIOD, dwRead);
    ExpectPeriod(frames, 0, {0x100, 0x200});
    ExpectPeriod(frames, 1, {0x101, 0});

    // An unlimited wait is used on purpose: a stopped stream has to answer at once, since no frame
    // will come to wake this read.
    EXPECT_EQ(AUDCAP_STREAM_STOPPED, m_Stream.Read(frames.data(), 1, 0xFFFFFFFFu, &dwRead));
    EXPECT_EQ(0u, dwRead);
    EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop()) << "again";
    const AUDCAP_STREAM_STATUS status = StatusOf(m_Stream);
    EXPECT_EQ(AUDCAP_STREAM_STATE_STOPPED, status.dwState);
    EXPECT_EQ(1u, status.aqwGaps[1]);
    EXPECT_TRUE(Readable(m_Stream)) << "a stopped stream stays readable";
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamMethodTest, ::testing::Values(CAPTURE_METHOD_CALLBACK, CAPTURE_METHOD_EVENT),
                         [](const auto& info) { return info.param == CAPTURE_METHOD_EVENT ? "Event" : "Callback"; });

// Period 0 must be published with silence for channel 1 although no later signal arrives, while
// period 1 stays held back because its second block could still come.
TEST_F(ScriptedStreamTest, TheEventMethodPublishesWhatTheEndOfAChainMakesFinal)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO, 16000, 16, 10, CAPTURE_METHOD_EVENT)));
    // Channel 1 delivers nothing; once the driver has nothing more, only the newest period
    // may still be waiting for it.
    m_pCard->Block(0, 0, T0, 0x100, PERIOD);
    m_pCard->Block(0, 0, T0 + TICKS, 0x101, PERIOD);
    // No Flush here: its marker would be one more delivery, and the case is about the driver
    // running dry after these two blocks. The read that follows does the waiting.
    ASSERT_TRUE(m_pCard->SignalData());
    ExpectPeriod(ReadFrames(PERIOD, 4), 0, {0x100, 0});
    std::uint32_t dwRead = 0;
    std::vector<std::uint8_t> frames(PERIOD * 4);
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.Read(frames.data(), PERIOD, 0, &dwRead));
}

// Follows two drops through a ring of two periods. The report has to come at the place in the data
// where the frames are missing, not as soon as the drop happens, so a reader knows which frames
// are not adjacent.
TEST_F(ScriptedStreamTest, AnOverrunIsReportedOnceWhereFramesWereDroppedThenDataResumes)
{
    ASSERT_EQ(AUDCAP_STREAM_OK,
              m_Stream.Open(Config(TWO, 16000, 16, 10, CAPTURE_METHOD_CALLBACK, AUDCAP_STREAM_STAMPS_TIME, 2)));
    Deliver(0, 5);  // periods 2 to 4 find every slot unread
    AUDCAP_STREAM_STATUS status = StatusOf(m_Stream);
    EXPECT_EQ(2 * PERIOD, status.qwFramesCaptured);
    EXPECT_EQ(3 * PERIOD, status.qwFramesDropped);
    // Periods 2, 3 and 4 are lost in a row, so their 480 frames make a single overrun.
    EXPECT_EQ(1u, status.qwOverruns);
    EXPECT_EQ(2 * PERIOD, status.dwFramesAvailable);
    EXPECT_EQ(0u, status.aqwGaps[0] + status.aqwGaps[1]) << "drops are not gaps";

    // The frames before the drop, then the report, then the frames after it.
    std::vector<std::uint8_t> frames(3 * PERIOD * 4);
    std::uint32_t dwRead = 0;
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), 2 * PERIOD, 0, &dwRead));
    ASSERT_EQ(2 * PERIOD, dwRead);
    ExpectPeriod(frames, 0, {0x100, 0x200});
    ExpectPeriod(frames, 1, {0x101, 0x201});
    Deliver(5, 7);
    // The report takes a read of its own and delivers no frames. It is used up by that, so the
    // next read goes on with period 5.
    ASSERT_EQ(AUDCAP_STREAM_OVERRUN, m_Stream.Read(frames.data(), 3 * PERIOD, 0, &dwRead));
    EXPECT_EQ(0u, dwRead);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), 2 * PERIOD, 0, &dwRead));
    ExpectPeriod(frames, 0, {0x105, 0x205});
    ExpectPeriod(frames, 1, {0x106, 0x206});
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.Read(frames.data(), 1, 0, &dwRead)) << "reported once";

    // A read that reaches a drop returns what came before it; the next one reports it.
    Deliver(7, 10);
    // Periods 7 and 8 fill the ring and 9 is dropped. Reading period 7 frees one slot, which
    // period 10 then takes, so the drop lies between two stored periods when the larger read
    // comes.
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), PERIOD, 0, &dwRead));
    Deliver(10, 11);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), 3 * PERIOD, 0, &dwRead));
    EXPECT_EQ(PERIOD, dwRead);
    ExpectPeriod(frames, 0, {0x108, 0x208});
    EXPECT_EQ(AUDCAP_STREAM_OVERRUN, m_Stream.Read(frames.data(), 3 * PERIOD, 0, &dwRead));
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), PERIOD, 0, &dwRead));
    ExpectPeriod(frames, 0, {0x10A, 0x20A});
    status = StatusOf(m_Stream);
    EXPECT_EQ(2u, status.qwOverruns);
    EXPECT_EQ(4 * PERIOD, status.qwFramesDropped);
    // Read were periods 0, 1, 5, 6, 7, 8 and 10, which is seven; dropped were 2, 3, 4 and 9, which
    // is four, in two separate overruns.
    EXPECT_EQ(7 * PERIOD, status.qwFramesRead);
}

TEST_F(ScriptedStreamTest, AReadTimesOutWithWhatHadCome)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO)));
    std::vector<std::uint8_t> frames(2 * PERIOD * 4);
    // Starts at a value no read here returns, so that the zero expected below proves the count is
    // written on a timeout too.
    std::uint32_t dwRead = 99;
    for (std::uint32_t dwTimeout : {0u, 20u}) {
        EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.Read(frames.data(), 1, dwTimeout, &dwRead)) << dwTimeout;
        EXPECT_EQ(0u, dwRead);
    }
    Deliver(0, 1);
    // A timeout does not mean that nothing was read: one of the two periods asked for is there,
    // and it is handed over along with the timeout result. Callers must look at the count.
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.Read(frames.data(), 2 * PERIOD, 20, &dwRead));
    EXPECT_EQ(PERIOD, dwRead);
    ExpectPeriod(frames, 0, {0x100, 0x200});
}

// Two threads read without a time limit while nothing is there. The test waits until one of them
// has been turned away, which proves that the other is inside its read; without that, the Discard
// below could run before either had started.
TEST_F(ScriptedStreamTest, OneReaderAtATime)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO)));
    std::vector<std::uint8_t> first(PERIOD * 4);
    std::vector<std::uint8_t> second(PERIOD * 4);
    std::promise<void> returned;
    auto Reader = [&](std::vector<std::uint8_t>& frames) {
        const std::int32_t nResult = m_Stream.Read(frames.data(), PERIOD, 0xFFFFFFFFu);
        if (nResult == AUDCAP_STREAM_BUSY) {
            // A promise can be set once, and a second call throws. Were both readers refused, the
            // exception would come out of the later one's future and fail the test.
            returned.set_value();
        }
        return nResult;
    };
    // Nothing to read: whichever comes second is turned away while the first waits.
    auto a = std::async(std::launch::async, Reader, std::ref(first));
    auto b = std::async(std::launch::async, Reader, std::ref(second));
    returned.get_future().wait();
    EXPECT_EQ(AUDCAP_STREAM_BUSY, m_Stream.Discard()) << "the reader still waits";
    Deliver(0, 1);
    const std::int32_t nA = a.get();
    const std::int32_t nB = b.get();
    // Which thread gets in first is up to the scheduler, so both outcomes are accepted, but
    // exactly one reader must have the data.
    EXPECT_TRUE((nA == AUDCAP_STREAM_OK && nB == AUDCAP_STREAM_BUSY) || (nA == AUDCAP_STREAM_BUSY && nB == AUDCAP_STREAM_OK))
        << nA << " " << nB;
    ExpectPeriod(nA == AUDCAP_STREAM_OK ? first : second, 0, {0x100, 0x200});
    EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Discard());
}

// The level depends on whole periods, not on single frames: with 80 frames left the descriptor is
// quiet although Available reports them. A program that polls has to expect such a remainder.
TEST_F(ScriptedStreamTest, TheDescriptorIsReadableExactlyWhileAPeriodWaitsOrTheStreamIsStopped)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO)));
    std::vector<std::uint8_t> frames(3 * PERIOD * 4);
    std::uint32_t dwRead = 0;
    EXPECT_FALSE(Readable(m_Stream)) << "open";
    Deliver(0, 1);
    EXPECT_TRUE(Readable(m_Stream)) << "a period";
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), PERIOD / 2, 0, &dwRead));
    EXPECT_FALSE(Readable(m_Stream)) << "half a period";
    EXPECT_EQ(PERIOD / 2, m_Stream.Available());
    // 80 frames are left over and 320 arrive, which makes 400. Reading 160 leaves 240, still more
    // than a period, and the read of 240 after it empties the ring.
    Deliver(1, 3);
    EXPECT_TRUE(Readable(m_Stream)) << "two and a half";
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), PERIOD, 0, &dwRead));
    EXPECT_TRUE(Readable(m_Stream)) << "one and a half";
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), PERIOD * 3 / 2, 0, &dwRead));
    EXPECT_FALSE(Readable(m_Stream)) << "all read";
    Deliver(3, 5);
    EXPECT_TRUE(Readable(m_Stream)) << "two more";
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Discard());
    EXPECT_FALSE(Readable(m_Stream)) << "discarded";
    EXPECT_EQ(0u, m_Stream.Available());
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
    EXPECT_TRUE(Readable(m_Stream)) << "stopped";
    EXPECT_EQ(AUDCAP_STREAM_STOPPED, m_Stream.Read(frames.data(), PERIOD, 0, &dwRead));
    EXPECT_TRUE(Readable(m_Stream)) << "stopped and read";
}

TEST_F(ScriptedStreamTest, TheStatusGivesTheCaptureTimeOfTheNextFrame)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO)));
    EXPECT_EQ(0, StatusOf(m_Stream).llNextFrameTimeNs) << "nothing waits";
    Deliver(0, 2);
    // A block's stamp is the capture time of its end: the first frame came one period earlier.
    const std::int64_t llStart = (T0 - TICKS - FILETIME_1970) * 100;
    EXPECT_NEAR(llStart, StatusOf(m_Stream).llNextFrameTimeNs, 1000);
    std::vector<std::uint8_t> frames(2 * PERIOD * 4);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Read(frames.data(), PERIOD + 40, 0));
    // The read took 200 frames: one period of 10000000 ns and 40 frames of 62500 ns, 2500000 ns
    // more. The time must move with the reading position inside a period as well.
    EXPECT_NEAR(llStart + 10000000 + 40 * 1000000000ll / 16000, StatusOf(m_Stream).llNextFrameTimeNs, 1000);
    m_Stream.Close();

    ASSERT_EQ(AUDCAP_STREAM_OK,
              m_Stream.Open(Config(TWO, 16000, 16, 10, CAPTURE_METHOD_CALLBACK, AUDCAP_STREAM_STAMPS_SEQUENCE)));
    m_pCard->Block(0, 0, 0, 1, PERIOD);
    m_pCard->Block(0, 1, 0, 2, PERIOD);
    Flush();
    EXPECT_EQ(PERIOD, m_Stream.Available());
    EXPECT_EQ(0, StatusOf(m_Stream).llNextFrameTimeNs) << "sequence stamps tell no time";
}

// The read's record: the index of its first frame (counted from the open, dropped frames and
// silence included) and that frame's capture time; an overrun tells where its drop starts and
// how many frames it took.
struct TIMED_READ {
    // Bundles the results of one timed read, so that a test can check result, count, index and
    // times together.
    std::int32_t nResult;
    std::uint32_t dwRead;
    AUDCAP_STREAM_READ_INFO info;
};

TIMED_READ ReadTimed(audcap::CStream& stream, std::uint32_t dwFrames)
{
    // Sized for two 16-bit channels, so it suits streams opened on TWO. One spare frame keeps the
    // buffer from being empty.
    std::vector<std::uint8_t> frames(static_cast<std::size_t>(dwFrames) * 4 + 4);
    TIMED_READ read{};
    // The caller states the size of the structure before the call; the initialisation above has
    // left it zero.
    read.info.dwSize = sizeof(read.info);
    read.nResult = stream.ReadTimed(frames.data(), dwFrames, 0, &read.dwRead, &read.info);
    return read;
}

// The model converts each stamp to the monotonic clock with the offset measured as it arrives:
// its times may differ from the stamps by the tens of nanoseconds those measurements differ.
constexpr std::int64_t SLACK_NS = 1000;

// Capture time in UTC nanoseconds of the start of period n: block n is stamped T0 + n intervals,
// the capture time of its end.
std::int64_t PeriodStartNs(std::int64_t n) { return (T0 + (n - 1) * TICKS - FILETIME_1970) * 100; }

// Indices count periods whether or not they can be read, so dropped and silent ones leave no jump
// in the relation of index to time. The test takes reads that end inside a period, a drop, a
// timeout and an interval without blocks, and checks both values after each.
TEST_F(ScriptedStreamTest, EveryReadTellsItsFirstFramesIndexAndCaptureTimeThroughDropsAndGaps)
{
    ASSERT_EQ(AUDCAP_STREAM_OK,
              m_Stream.Open(Config(TWO, 16000, 16, 10, CAPTURE_METHOD_CALLBACK, AUDCAP_STREAM_STAMPS_TIME, 2)));
    TIMED_READ read = ReadTimed(m_Stream, 1);
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, read.nResult);
    EXPECT_EQ(0u, read.info.qwFirstFrame);
    EXPECT_EQ(0u, read.info.dwFlags) << "no stamp yet";

    Deliver(0, 5);  // periods 2 to 4 find every slot unread
    read = ReadTimed(m_Stream, PERIOD + 10);
    ASSERT_EQ(AUDCAP_STREAM_OK, read.nResult);
    EXPECT_EQ(0u, read.info.qwFirstFrame);
    ASSERT_EQ(AUDCAP_STREAM_TIME_VALID, read.info.dwFlags);
    EXPECT_NEAR(PeriodStartNs(0), read.info.llFirstFrameUtcNs, SLACK_NS);
    EXPECT_EQ(0u, read.info.qwFramesDropped);
    read = ReadTimed(m_Stream, PERIOD - 10);
    EXPECT_EQ(PERIOD + 10, read.info.qwFirstFrame);
    // The first read took 170 frames, so this one starts 10 frames into period 1, which is 625000
    // ns after its start.
    EXPECT_NEAR(PeriodStartNs(1) + 10 * 62500, read.info.llFirstFrameUtcNs, SLACK_NS);

    Deliver(5, 7);
    read = ReadTimed(m_Stream, 3 * PERIOD);
    ASSERT_EQ(AUDCAP_STREAM_OVERRUN, read.nResult);
    // The overrun names the frames that are gone: index 320 and a count of 480. Their sum, 800, is
    // the index of the next frame that can be read, the start of period 5.
    EXPECT_EQ(2 * PERIOD, read.info.qwFirstFrame) << "the first frame dropped";
    EXPECT_EQ(3 * PERIOD, read.info.qwFramesDropped);
    EXPECT_NEAR(PeriodStartNs(2), read.info.llFirstFrameUtcNs, SLACK_NS);
    read = ReadTimed(m_Stream, 2 * PERIOD);
    ASSERT_EQ(AUDCAP_STREAM_OK, read.nResult);
    EXPECT_EQ(5 * PERIOD, read.info.qwFirstFrame) << "after the drop";
    EXPECT_NEAR(PeriodStartNs(5), read.info.llFirstFrameUtcNs, SLACK_NS);
    EXPECT_EQ(0u, read.info.qwFramesDropped);
    read = ReadTimed(m_Stream, 1);
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, read.nResult);
    EXPECT_EQ(7 * PERIOD, read.info.qwFirstFrame) << "the next frame to read";

    // An interval without blocks is silence that takes its indices.
    Deliver(7, 8);
    ASSERT_EQ(PERIOD, ReadTimed(m_Stream, PERIOD).dwRead);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // Period 8 is skipped for both channels. The blocks of period 9 reveal this, and the next
        // read gets 320 frames from index 1280 on, the first half of them silence.
        m_pCard->Block(0, c, T0 + 9 * TICKS, 0x109, PERIOD);
    }
    Flush();
    read = ReadTimed(m_Stream, 2 * PERIOD);
    ASSERT_EQ(2 * PERIOD, read.dwRead);
    EXPECT_EQ(8 * PERIOD, read.info.qwFirstFrame);
    EXPECT_NEAR(PeriodStartNs(8), read.info.llFirstFrameUtcNs, SLACK_NS);
    EXPECT_EQ(1u, StatusOf(m_Stream).aqwGaps[0]);

    // The monotonic time is the same instant.
    EXPECT_EQ(read.info.llFirstFrameUtcNs - read.info.llFirstFrameMonotonicNs,
              [&] {
                  // The offset is taken from the stream's own clock, not the system's, and
                  // compared exactly: a read's two times must lie as far apart as the clock
                  // reports.
                  AUDCAP_STREAM_CLOCK clock{};
                  clock.dwSize = sizeof(clock);
                  EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.GetClock(&clock));
                  return clock.llUtcNs - clock.llMonotonicNs;
              }());
}

TEST_F(ScriptedStreamTest, TheClockMapsFramesToTimesAndBack)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO)));
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetClock(&clock));
    EXPECT_EQ(0u, clock.dwFlags);
    EXPECT_EQ(0u, clock.qwStamps);

    Deliver(0, 3);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetClock(&clock));
    ASSERT_EQ(AUDCAP_STREAM_TIME_VALID, clock.dwFlags);
    // Six blocks were delivered in three periods, so the stamps are counted per period and not per
    // block.
    EXPECT_EQ(3u, clock.qwStamps);
    EXPECT_EQ(3 * PERIOD, clock.qwFrame) << "the frame after the newest block";
    EXPECT_NEAR(PeriodStartNs(3), clock.llUtcNs, SLACK_NS);
    // A tolerance of 20 ppm on 62500 ns is 1.25 ns.
    EXPECT_NEAR(62500.0, clock.dblFrameNs, 1.25);  // 20 ppm: three stamps 20 ms apart
    EXPECT_NEAR(0.0, clock.dblRatePpm, 20.0);

    // Frame 1600 lies beyond the 480 delivered, so its time is extrapolated at the measured rate.
    // Frame 167 lies inside a period.
    for (const std::uint64_t qwFrame : {std::uint64_t{0}, std::uint64_t{PERIOD + 7}, std::uint64_t{10 * PERIOD}}) {
        std::int64_t llMonotonic = 0;
        std::int64_t llUtc = 0;
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.FrameTime(qwFrame, &llMonotonic, &llUtc));
        EXPECT_NEAR(PeriodStartNs(0) + static_cast<std::int64_t>(qwFrame) * 62500, llUtc, SLACK_NS) << qwFrame;
        EXPECT_EQ(clock.llUtcNs - clock.llMonotonicNs, llUtc - llMonotonic);
        std::uint64_t qwAt = 0;
        // A time maps to the frame that is running at that moment: half a frame (31250 ns) later
        // is still the same one, and 1 ns earlier is the one before. Before frame 0 the answer
        // stays 0 instead of wrapping around.
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.FrameAt(llMonotonic + 31250, &qwAt));
        EXPECT_EQ(qwFrame, qwAt) << "half a frame in";
        ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.FrameAt(llMonotonic - 1, &qwAt));
        EXPECT_EQ(qwFrame == 0 ? 0 : qwFrame - 1, qwAt) << "just before it";
    }
    m_Stream.Close();

    // Sequence stamps tell no time; the frames still have their indices.
    ASSERT_EQ(AUDCAP_STREAM_OK,
              m_Stream.Open(Config(TWO, 16000, 16, 10, CAPTURE_METHOD_CALLBACK, AUDCAP_STREAM_STAMPS_SEQUENCE)));
    // Sequence stamps step by 1 from period to period, where time stamps step by TICKS.
    for (std::int64_t n = 0; n < 2; ++n) {
        m_pCard->Block(0, 0, n, 1, PERIOD);
        m_pCard->Block(0, 1, n, 2, PERIOD);
    }
    Flush();
    ASSERT_EQ(PERIOD, ReadTimed(m_Stream, PERIOD).dwRead);
    const TIMED_READ read = ReadTimed(m_Stream, PERIOD);
    EXPECT_EQ(PERIOD, read.info.qwFirstFrame);
    EXPECT_EQ(0u, read.info.dwFlags);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.GetClock(&clock));
    EXPECT_EQ(0u, clock.dwFlags);
    std::int64_t llNs = 0;
    // One variable serves both outputs, because no time is expected and neither value is looked
    // at.
    EXPECT_EQ(AUDCAP_STREAM_TIMEOUT, m_Stream.FrameTime(0, &llNs, &llNs));
}

// The read that takes the channels apart against the interleaved one: the same script of
// deliveries, reads and a stop, run once with each, gives the same results, counts and samples
// (the channels' buffers put back into frames), and nothing is written past the frames read.
enum class EStep {
    Deliver,   // periods dwA to dwB of every channel
    Gapped,    // the same, with channel 1 missing and channel 2 short in period dwA
    Read,      // dwA frames, no wait
    Stop,
};

// For Deliver and Gapped the two numbers are a half-open range of periods. Read uses dwA as its
// frame count, and Stop uses neither.
struct STEP {
    EStep eStep;
    std::uint32_t dwA;
    std::uint32_t dwB;
};

struct CHANNELS_CASE {
    const char* pszWhat;
    // 0 leaves the choice to the stream, which takes 8.
    std::uint32_t dwPeriods;  // of the ring
    std::vector<STEP> vecSteps;
};

// The first case reads 420 of 480 frames, so periods 3 and 4 go into the two slots that are free
// again; then 60 + 320 frames are read as 190 and 190, across the end of the ring. The second
// leaves the reader in the middle of a period ahead of a drop. In the third, periods 0 and 2 have
// gaps and 1 and 3 are complete. The fourth stops with 280 frames unread.
const CHANNELS_CASE CHANNELS_CASES[] = {
    {"CrossingPeriodsAndTheRingsEnd",
     3,
     {{EStep::Deliver, 0, 3}, {EStep::Read, 100, 0}, {EStep::Read, 2 * PERIOD, 0}, {EStep::Deliver, 3, 5},
      {EStep::Read, PERIOD + 30, 0}, {EStep::Read, 3 * PERIOD, 0}, {EStep::Deliver, 5, 8}, {EStep::Read, 3 * PERIOD, 0},
      {EStep::Read, 1, 0}}},
    {"Overrun",
     2,
     {{EStep::Deliver, 0, 5}, {EStep::Read, PERIOD / 2, 0}, {EStep::Read, 3 * PERIOD, 0}, {EStep::Deliver, 5, 7},
      {EStep::Read, 3 * PERIOD, 0}, {EStep::Read, 3 * PERIOD, 0}, {EStep::Read, 1, 0}}},
    {"Gaps", 0, {{EStep::Gapped, 0, 2}, {EStep::Gapped, 2, 4}, {EStep::Read, 4 * PERIOD, 0}}},
    {"Stop",
     0,
     {{EStep::Deliver, 0, 2}, {EStep::Read, 40, 0}, {EStep::Stop, 0, 0}, {EStep::Read, 3 * PERIOD, 0},
      {EStep::Read, 1, 0}}},
};

// Runs a script twice on the same card, once with interleaved reads and once with a buffer per
// channel, and records both in one layout. The interleaved run is the reference, so scripts need
// no expected samples of their own.
class StreamChannelsTest : public ScriptedStreamTest,
                           public ::testing::WithParamInterface<std::tuple<CHANNELS_CASE, std::uint32_t>> {
protected:
    static constexpr std::uint32_t CHANNELS = 3;
    // Differs from every byte the scripts deliver: their largest value is 0x88, for channel 2 in
    // period 7, and the upper byte of a 16-bit sample is 0.
    static constexpr std::uint8_t UNTOUCHED = 0xEE;

    struct READ {
        std::int32_t nResult;
        std::uint32_t dwRead;
        std::vector<std::uint8_t> Frames;  // those read, interleaved
        bool operator==(const READ&) const = default;
    };

    // Sample values small enough for 8 bits, different per channel and period.
    static std::uint16_t Value(std::uint32_t dwChannel, std::uint32_t dwPeriod)
    {
        // Channels lie 0x40 apart, so values stay distinct for the few periods used, and the 1
        // added keeps channel 0 of period 0 from looking like silence. Longer scripts must keep
        // the result within 8 bits.
        return static_cast<std::uint16_t>(dwChannel * 0x40 + dwPeriod + 1);
    }

    void DeliverPeriods(const STEP& step, std::uint32_t dwSampleBytes)
    {
        for (std::uint32_t n = step.dwA; n < step.dwB; ++n) {
            for (std::uint32_t c = 0; c < CHANNELS; ++c) {
                // A Gapped step spoils its first period alone: for 2 to 4, period 2 has the gaps
                // and period 3 is complete.
                const bool bGap = step.eStep == EStep::Gapped && n == step.dwA;
                if (!(bGap && c == 1)) {
                    m_pCard->Block(0, c, T0 + n * TICKS + c * 20, Value(c, n), bGap && c == 2 ? 100 : PERIOD,
                                   dwSampleBytes);
                }
            }
        }
        Flush();
    }

    // The script's reads, each as it came out.
    std::vector<READ> Run(const CHANNELS_CASE& c, std::uint32_t dwBits, bool bApart)
    {
        const std::uint32_t dwSampleBytes = dwBits / 8;
        const std::vector<AUDCAP_STREAM_CHANNEL> channels = {{0, 0}, {0, 1}, {0, 2}};
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that has to return one.
        EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(channels, 16000, dwBits, 10, CAPTURE_METHOD_CALLBACK,
                                                         AUDCAP_STREAM_STAMPS_TIME, c.dwPeriods)));
        std::vector<READ> reads;
        for (const STEP& step : c.vecSteps) {
            if (step.eStep == EStep::Deliver || step.eStep == EStep::Gapped) {
                DeliverPeriods(step, dwSampleBytes);
            } else if (step.eStep == EStep::Stop) {
                EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
            } else {
                reads.push_back(Read(step.dwA, dwSampleBytes, bApart));
            }
        }
        // The second run opens the same stream object again and starts over at T0, so the first
        // must have closed it.
        m_Stream.Close();
        return reads;
    }

    READ Read(std::uint32_t dwFrames, std::uint32_t dwSampleBytes, bool bApart)
    {
        const std::size_t nFrameBytes = CHANNELS * dwSampleBytes;
        READ read{0, 0, std::vector<std::uint8_t>(dwFrames * nFrameBytes, UNTOUCHED)};
        if (!bApart) {
            read.nResult = m_Stream.Read(read.Frames.data(), dwFrames, 0, &read.dwRead);
            // Cuts off what was not read, so that buffers of equal size but different filling do
            // not make the comparison fail.
            read.Frames.resize(read.dwRead * nFrameBytes);
            return read;
        }
        std::vector<std::vector<std::uint8_t>> rows(CHANNELS,
                                                    std::vector<std::uint8_t>(dwFrames * dwSampleBytes, UNTOUCHED));
        // Lists its rows by hand, so a change of CHANNELS has to be made here too.
        void* apRows[CHANNELS] = {rows[0].data(), rows[1].data(), rows[2].data()};
        read.nResult = m_Stream.ReadChannels(apRows, dwFrames, 0, &read.dwRead);
        read.Frames.resize(read.dwRead * nFrameBytes);
        for (std::uint32_t c = 0; c < CHANNELS; ++c) {
            for (std::uint32_t f = 0; f < read.dwRead; ++f) {
                // Puts one sample back into its frame. With 16 bits, frame 2 of channel 1 goes
                // from byte 4 of its row to byte 2 * 6 + 2 = 14.
                std::memcpy(&read.Frames[f * nFrameBytes + c * dwSampleBytes], &rows[c][f * dwSampleBytes],
                            dwSampleBytes);
            }
            for (std::size_t i = read.dwRead * dwSampleBytes; i < rows[c].size(); ++i) {
                EXPECT_EQ(UNTOUCHED, rows[c][i]) << "channel " << c << " byte " << i << " past the frames read";
            }
        }
        return read;
    }
};

TEST_P(StreamChannelsTest, TheChannelsApartAreTheFramesOfTheInterleavedRead)
{
    const auto& [c, dwBits] = GetParam();
    const std::vector<READ> interleaved = Run(c, dwBits, false);
    const std::vector<READ> apart = Run(c, dwBits, true);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(interleaved.size(), apart.size());
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        EXPECT_EQ(interleaved[i].nResult, apart[i].nResult) << "read " << i;
        EXPECT_EQ(interleaved[i].dwRead, apart[i].dwRead) << "read " << i;
        EXPECT_TRUE(interleaved[i].Frames == apart[i].Frames) << "read " << i;
    }
    // The script meets what it is about: data read, and where it says so, the overrun or stop.
    std::set<std::int32_t> results;
    for (const READ& read : interleaved) {
        results.insert(read.nResult);
    }
    EXPECT_TRUE(results.count(AUDCAP_STREAM_OK));
    // Checks both directions: the overrun has to occur in the case named for it and must not occur
    // in the others. Otherwise two runs that both missed it would agree and pass.
    EXPECT_EQ(std::string(c.pszWhat) == "Overrun", results.count(AUDCAP_STREAM_OVERRUN) == 1);
    EXPECT_EQ(std::string(c.pszWhat) == "Stop", results.count(AUDCAP_STREAM_STOPPED) == 1);
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamChannelsTest,
                         ::testing::Combine(::testing::ValuesIn(CHANNELS_CASES), ::testing::Values(8u, 16u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).pszWhat) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "bit";
                         });

// Three periods are asked for and two are delivered, so the reader sleeps until the stop wakes it
// and then returns the 320 frames it has.
TEST_F(ScriptedStreamTest, AReadOfTheChannelsApartWaitsAndWakesAsTheInterleavedOne)
{
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO)));
    std::vector<std::uint16_t> first(3 * PERIOD);
    std::vector<std::uint16_t> second(3 * PERIOD);
    void* const apRows[] = {first.data(), second.data()};
    std::uint32_t dwRead = 0;
    auto reader = std::async(std::launch::async,
                             [&] { return m_Stream.ReadChannels(apRows, 3 * PERIOD, 0xFFFFFFFFu, &dwRead); });
    Deliver(0, 2);
    ASSERT_EQ(AUDCAP_STREAM_OK, m_Stream.Stop());
    EXPECT_EQ(AUDCAP_STREAM_OK, reader.get());
    ASSERT_EQ(2 * PERIOD, dwRead);
    for (std::uint32_t f = 0; f < 2 * PERIOD; ++f) {
        // The division gives the period, 0 for frames 0 to 159 and 1 for 160 to 319, so the
        // expected value changes from 0x100 to 0x101 at frame 160.
        ASSERT_EQ(0x100 + f / PERIOD, first[f]) << f;
        ASSERT_EQ(0x200 + f / PERIOD, second[f]) << f;
    }
    EXPECT_EQ(AUDCAP_STREAM_STOPPED, m_Stream.ReadChannels(apRows, 1, 0xFFFFFFFFu, &dwRead));
    EXPECT_EQ(0u, dwRead);
}

// The stream's own refusals, before or after it set the card up; either way the card is left
// ended up.
struct REFUSAL_CASE {
    // One way to spoil a valid configuration, with the exact text expected. pfnBreak is a plain
    // function pointer, so its lambdas cannot capture anything; those that change a channel do it
    // through g_Channels.
    const char* pszWhat;
    void (*pfnBreak)(AUDCAP_STREAM_CONFIG& config);
    std::int32_t nResult;
    const char* pszText;
    bool bSetUp;  // refused after the card was set up
};

// The configuration refers to this list instead of holding a copy, so a case can change an entry
// after the configuration was made. Entries may be replaced in place, but growing the vector could
// move them and leave the pointer behind.
std::vector<AUDCAP_STREAM_CHANNEL> g_Channels;  // what a case's configuration lists

const REFUSAL_CASE REFUSALS[] = {
    {"Size", [](AUDCAP_STREAM_CONFIG& c) { c.dwSize -= 4; }, AUDCAP_STREAM_INVALID,
     "configuration size (dwSize) 44, expected 48 (or 40, without dwCard)", false},
    {"Card", [](AUDCAP_STREAM_CONFIG& c) { c.dwCard = 3; }, AUDCAP_STREAM_INVALID,
     "card 3 (dwCard): AUDCAP_STREAM_CARD_BOARD (0), AUDCAP_STREAM_CARD_ANY (1) or AUDCAP_STREAM_CARD_VIRTUAL (2)",
     false},
    {"VirtualBoards", [](AUDCAP_STREAM_CONFIG& c) { c.dwVirtualBoards = 5; }, AUDCAP_STREAM_INVALID,
     "5 virtual boards (dwVirtualBoards): 1 to 4 (0 for $AUDCAP_VIRTUAL_BOARDS, else 1)", false},
    {"NoChannel", [](AUDCAP_STREAM_CONFIG& c) { c.dwChannelCount = 0; }, AUDCAP_STREAM_INVALID,
     "0 channels listed: a stream takes 1 to 64", false},
    {"TooMany", [](AUDCAP_STREAM_CONFIG& c) { c.dwChannelCount = 65; }, AUDCAP_STREAM_INVALID,
     "65 channels listed: a stream takes 1 to 64", false},
    {"NullList", [](AUDCAP_STREAM_CONFIG& c) { c.pChannels = nullptr; }, AUDCAP_STREAM_INVALID,
     "null channel list (pChannels)", false},
    {"Channel16", [](AUDCAP_STREAM_CONFIG&) { g_Channels[1] = {0, 16}; }, AUDCAP_STREAM_INVALID,
     "channel 16 of board 0: a board has channels 0 to 15", false},
    {"Twice", [](AUDCAP_STREAM_CONFIG&) { g_Channels[1] = {0, 0}; }, AUDCAP_STREAM_INVALID,
     "board 0 channel 0 is listed twice (entries 0 and 1)", false},
    {"Bits", [](AUDCAP_STREAM_CONFIG& c) { c.dwBitsPerSample = 24; }, AUDCAP_STREAM_INVALID,
     "24 bits per sample: a stream takes 8 or 16 (0 keeps the boards')", false},
    {"OnePeriod", [](AUDCAP_STREAM_CONFIG& c) { c.dwPeriods = 1; }, AUDCAP_STREAM_INVALID,
     "dwPeriods 1: a ring holds 2 to 1024 periods (0 for 8)", false},
    {"Method", [](AUDCAP_STREAM_CONFIG& c) { c.dwMethod = 1; }, AUDCAP_STREAM_INVALID,
     "capture method 1: CAPTURE_METHOD_CALLBACK (0) or CAPTURE_METHOD_EVENT (2)", false},
    {"StampMode", [](AUDCAP_STREAM_CONFIG& c) { c.dwStampMode = 2; }, AUDCAP_STREAM_INVALID,
     "stamp mode 2: AUDCAP_STREAM_STAMPS_TIME (0) or AUDCAP_STREAM_STAMPS_SEQUENCE (1)", false},
    {"Board", [](AUDCAP_STREAM_CONFIG&) { g_Channels[1] = {1, 0}; }, AUDCAP_STREAM_INVALID,
     "board 1 is not on this system, which reports 1 board", true},
    {"MixedFormats",
     [](AUDCAP_STREAM_CONFIG& c) {
         // Zero for both asks for the format the channels already have. That needs one common
         // format, and the test has preset channel 1 to 8000 Hz.
         c.dwSampleFreq = 0;
         c.dwBitsPerSample = 0;
     },
     AUDCAP_STREAM_INVALID,
     "mixed formats: board 0 channel 0 runs at 16000 Hz with 16 bits, board 0 channel 1 at 8000 Hz with 16 bits; "
     "give the rate and bits to set",
     true},
};

class StreamRefusalTest : public ScriptedStreamTest, public ::testing::WithParamInterface<REFUSAL_CASE> {};

TEST_P(StreamRefusalTest, IsExplainedAndLeavesTheCardEndedUp)
{
    const REFUSAL_CASE& c = GetParam();
    m_pCard->Preset(AUD_PROP_SAMPLE_FREQ, 0, 1, 8000);
    // An earlier case may have changed an entry, so the list is restored before the configuration
    // is built on it.
    g_Channels = TWO;
    AUDCAP_STREAM_CONFIG config = Config(g_Channels);
    c.pfnBreak(config);
    std::string strError;
    EXPECT_EQ(c.nResult, m_Stream.Open(config, &strError));
    EXPECT_EQ(c.pszText, strError);
    EXPECT_FALSE(m_Stream.IsOpen());
    // A configuration that is wrong in itself is refused before any of these commands goes out.
    // One that the card must be asked about gets as far as the set-up, which then has to be
    // undone, without a run in between.
    const std::vector<std::uint32_t> expected =
        c.bSetUp ? std::vector<std::uint32_t>{AUD_CMD_SETUP, AUD_CMD_ENDUP} : std::vector<std::uint32_t>{};
    EXPECT_EQ(expected, Lifecycle());
    // Nothing of the failed stream stays: the next open succeeds.
    EXPECT_EQ(AUDCAP_STREAM_OK, m_Stream.Open(Config(TWO), &strError)) << strError;
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.pszWhat); });

TEST_F(ScriptedStreamTest, AConfigurationIsNeeded)
{
    char szError[64];
    // Any non-null value will do, since it is not dereferenced. It makes the null expected below
    // prove that a failed open clears the caller's pointer.
    AUDCAP_STREAM* pStream = reinterpret_cast<AUDCAP_STREAM*>(&szError);
    EXPECT_EQ(AUDCAP_STREAM_INVALID, AudcapStreamOpen(nullptr, &pStream, szError, sizeof(szError)));
    EXPECT_EQ(nullptr, pStream);
    EXPECT_STREQ("null configuration", szError);
    EXPECT_TRUE(Lifecycle().empty());
}

TEST_F(ScriptedStreamTest, ARefusalOfTheLibraryIsReportedWithItsRecords)
{
    // The driver refuses the run with a record of its own.
    m_pCard->Driver().Script(AUD_IOCTL(AUD_CMD_RUN), audcap_test::ANSWER{false, {}, std::nullopt});
    m_pCard->Driver().QueueError(0x44010300u, "Run refused in state ODD");
    std::string strError;
    EXPECT_EQ(AUDCAP_STREAM_FAILED, m_Stream.Open(Config(TWO), &strError));
    // Position 0 means that the text begins with the name of the failed call; the driver's own
    // record may stand anywhere after it.
    EXPECT_EQ(0u, strError.find("Aud3Run failed: ")) << strError;
    EXPECT_NE(std::string::npos, strError.find(": 0x44010300 Run refused in state ODD")) << strError;
    // The refused run is followed by a stop as well as the end-up, the same sequence as for a
    // stream that ran and was closed.
    EXPECT_EQ((std::vector<std::uint32_t>{AUD_CMD_SETUP, AUD_CMD_RUN, AUD_CMD_STOP, AUD_CMD_ENDUP}), Lifecycle());
}

}  // namespace
}  // namespace stream_test
