// The audio between the logger's capture thread and its writer: a fixed pool of blocks, made
// at the start (nothing is allocated while capturing), that the capture thread fills and the
// writer takes in order. A block the writer has taken stays until its frames are known to be
// on the disk (Release), so that after a failed write the writer can go back to them
// (Rewind). The pool is the memory audio may wait in while the disk refuses it; when every
// block waits, the capture thread has nowhere to put audio and drops it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Frames of the stream, from qwFirstFrame on: with the channels apart (the samples of listed
// channel c at Channel(c)) for one file per channel, interleaved for one file of all.
struct LOG_BLOCK {
    std::uint64_t qwFirstFrame = 0;  // on the logger's frame line (see CLogCapture)
    std::int64_t llFirstUtcNs = 0;   // the capture time of the first frame
    double dblFrameNs = 0;           // the length of a frame, as the clock model has it
    std::uint32_t dwFrames = 0;
    bool bEnd = false;               // the last block: the capture has ended
    std::size_t nChannelBytes = 0;   // room of one channel's samples (planar)
    std::unique_ptr<std::uint8_t[]> pbyData;

    std::uint8_t* Channel(std::size_t nChannel) const { return pbyData.get() + nChannel * nChannelBytes; }
    std::int64_t FrameUtcNs(std::uint64_t qwFrame) const
    {
        return llFirstUtcNs + static_cast<std::int64_t>(static_cast<double>(qwFrame - qwFirstFrame) * dblFrameNs);
    }
};

class CBlockQueue {
public:
    // nBlocks blocks of nBytes each (nChannels x nChannelBytes).
    CBlockQueue(std::size_t nBlocks, std::size_t nChannels, std::size_t nChannelBytes);

    // A free block for the capture thread, or null when every block waits for the writer.
    LOG_BLOCK* TakeFree();
    // A block taken and not filled, back to the pool.
    void ReturnFree(LOG_BLOCK* pBlock);
    // A filled block into the queue (order kept).
    void Push(LOG_BLOCK* pBlock);
    // The end mark after the last block (never short of room).
    void PushEnd();
    // The next block the writer has not taken, waiting up to nWaitMs for one; null when none
    // came.
    LOG_BLOCK* Front(std::uint32_t nWaitMs);
    // The writer has taken the front block.
    void Advance();
    // The blocks taken whose frames all lie below qwUpTo (the end mark with them) go back to
    // the pool.
    void Release(std::uint64_t qwUpTo);
    // The blocks taken and not released are to be taken again.
    void Rewind();

    std::size_t Blocks() const { return m_vecBlocks.size(); }

private:
    std::mutex m_Lock;  // guards the two rings
    std::condition_variable m_Filled;
    std::vector<LOG_BLOCK> m_vecBlocks;
    LOG_BLOCK m_End;
    std::vector<LOG_BLOCK*> m_vecFree;   // a stack
    std::vector<LOG_BLOCK*> m_vecQueue;  // a ring with room for every block and the end mark
    std::size_t m_nHead = 0;   // the oldest block not released
    std::size_t m_nCount = 0;  // blocks not released
    std::size_t m_nTaken = 0;  // of them, taken by the writer
};
