// The capture's parts that bound its memory and keep frames whole: the block queue never
// holds more than its buffers and never keeps the worker waiting past its limit; the
// interleaver refuses a channel that runs away instead of buffering it; the WAV writer
// joins samples split between two blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "block_queue.h"
#include "interleaver.h"
#include "tool_run.h"
#include "wav_writer.h"

namespace {

using namespace std::chrono_literals;

TEST(BlockQueue, HoldsAtMostItsBuffersAndKeepsTheirOrder)
{
    CBlockQueue queue(2, 4);
    const std::uint8_t abData[3] = {1, 2, 3};
    ASSERT_TRUE(queue.Push(0, 0, abData, 1, 0ms));
    ASSERT_TRUE(queue.Push(1, 2, abData, 3, 0ms));
    EXPECT_FALSE(queue.Push(0, 0, abData, 1, 10ms)) << "a full queue gives the block up";

    QUEUED_BLOCK* pFirst = queue.Pop();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->nIndex, 0u);
    EXPECT_EQ(pFirst->vecData, std::vector<std::uint8_t>({1}));
    queue.Release(pFirst);
    EXPECT_TRUE(queue.Push(2, 0, abData, 2, 0ms)) << "a released buffer is used again";

    QUEUED_BLOCK* pSecond = queue.Pop();
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->nIndex, 1u);
    EXPECT_EQ(pSecond->dwStatus, 2u);
    EXPECT_EQ(pSecond->vecData, std::vector<std::uint8_t>({1, 2, 3}));
    queue.Release(pSecond);

    queue.Close();
    QUEUED_BLOCK* pThird = queue.Pop();
    ASSERT_NE(pThird, nullptr) << "what was queued before the close is still handed out";
    EXPECT_EQ(pThird->nIndex, 2u);
    queue.Release(pThird);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_FALSE(queue.Push(0, 0, abData, 1, 0ms));
}

TEST(BlockQueue, CloseWakesAWaitingWriter)
{
    CBlockQueue queue(1, 4);
    QUEUED_BLOCK* pPopped = reinterpret_cast<QUEUED_BLOCK*>(1);
    std::thread writer([&] { pPopped = queue.Pop(); });
    queue.Close();
    writer.join();
    EXPECT_EQ(pPopped, nullptr);
}

TEST(Interleaver, MergesWholeFramesAndRefusesARunawayChannel)
{
    CInterleaver interleaver(2, 2, 4);
    std::vector<std::uint8_t> vecFrames;
    const std::uint8_t abLeft[6] = {'A', 'a', 'B', 'b', 'C', 'c'};
    const std::uint8_t abRight[3] = {'X', 'x', 'Y'};
    ASSERT_TRUE(interleaver.Add(0, abLeft, 4));
    EXPECT_EQ(interleaver.TakeFrames(vecFrames), 0u) << "nothing until the other channel has a sample";
    EXPECT_FALSE(interleaver.Add(0, abLeft + 4, 2)) << "6 bytes ahead of the other channel, 4 allowed";
    ASSERT_TRUE(interleaver.Add(1, abRight, 3));
    ASSERT_EQ(interleaver.TakeFrames(vecFrames), 1u);
    EXPECT_EQ(vecFrames, std::vector<std::uint8_t>({'A', 'a', 'X', 'x'}));
    // Channel 1 holds half a sample: channel 0's second sample waits for it.
    ASSERT_TRUE(interleaver.Add(1, abRight, 1));
    ASSERT_EQ(interleaver.TakeFrames(vecFrames), 1u);
    EXPECT_EQ(vecFrames, std::vector<std::uint8_t>({'B', 'b', 'Y', 'X'}));
}

TEST(WavWriter, JoinsASampleSplitBetweenBlocks)
{
    CScratchFolder folder;
    const std::filesystem::path path = folder.Path() / "split.wav";
    std::string strError;
    {
        CWavWriter writer;
        ASSERT_TRUE(writer.Open(path.string(), 8000, 16, 1, strError)) << strError;
        const std::uint8_t abData[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
        ASSERT_TRUE(writer.Write(abData, 3, strError)) << strError;
        EXPECT_EQ(writer.Frames(), 1u);
        ASSERT_TRUE(writer.Write(abData + 3, 2, strError)) << strError;
        EXPECT_EQ(writer.Frames(), 2u) << "the sample 03 04 spans the two blocks";
        ASSERT_TRUE(writer.Close(strError)) << strError;  // the lone 05 is no whole sample
    }
    const WAV_CONTENT wav = ReadWav(path);
    ASSERT_TRUE(wav.bOpened);
    EXPECT_EQ(wav.llFrames, 2);
    EXPECT_EQ(wav.vecData, std::vector<std::uint8_t>({0x01, 0x02, 0x03, 0x04}));
}

}  // namespace
