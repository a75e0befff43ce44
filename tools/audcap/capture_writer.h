// Where captured blocks go: one WAV file per channel, or one interleaved file. Counts what
// arrived, keeps each channel's level and, for a capture of a set duration, cuts every
// channel at exactly that many frames and says when all of them are complete.
//
// Write is called by one thread at a time (the writer thread of the callback method, the
// main thread of the event method); the counters and the end state may be read from any.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interleaver.h"
#include "wav_writer.h"

struct CAPTURE_CHANNEL {
    std::uint32_t dwBoard;
    std::uint32_t dwChannel;
    std::uint32_t dwSampleFreq;
    std::uint32_t dwBitsPerSample;
};

struct CAPTURE_STATS {
    double dblElapsed = 0;         // seconds since run
    std::uint64_t qwRecords = 0;   // blocks received for the captured channels
    std::uint64_t qwBytes = 0;     // audio bytes in them
    std::uint64_t qwRestarted = 0; // blocks flagged as coming from a restarted channel
    std::uint64_t qwNotices = 0;   // blocks flagged with a notice
    std::uint64_t qwDropped = 0;   // blocks that could not be handed to the writer in time
    std::vector<float> vecLevels;  // per channel: peak of its last block, 0-1
    std::vector<std::uint64_t> vecFrames;  // per channel: frames kept
};

class CCaptureWriter {
public:
    // optDuration: seconds of audio to keep per channel; none keeps everything.
    CCaptureWriter(std::vector<CAPTURE_CHANNEL> vecChannels, bool bInterleave, std::optional<double> optDuration);

    // Creates the folder if needed and opens the files, replacing files of the same names.
    bool Open(const std::string& strFolder, std::string& strError);

    // One block of channel nIndex (an index into the channels given at construction) with the
    // status the library gave it.
    void Write(std::size_t nIndex, const std::uint8_t* pbyData, std::size_t nBytes, std::uint32_t dwStatus);

    // Completes every file. False, with the first reason, when a write or a close failed.
    bool Close(std::string& strError);

    // True once every channel holds its duration; never without a duration.
    bool IsComplete() const;
    // The reason writing stopped, empty while all is well.
    std::string Failure() const;
    // Waits up to the time given for completion or a failure; true when either happened.
    bool WaitForEnd(std::chrono::milliseconds wait) const;

    CAPTURE_STATS Snapshot() const;
    const std::vector<CAPTURE_CHANNEL>& Channels() const { return m_vecChannels; }
    std::vector<std::string> Paths() const;
    // Frames kept per channel for the duration, 0 without one.
    std::uint64_t TargetFrames(std::size_t nIndex) const;

    static std::string FileName(const CAPTURE_CHANNEL& channel);
    static constexpr const char* INTERLEAVED_FILE_NAME = "capture.wav";

private:
    void WriteBlock(std::size_t nIndex, const std::uint8_t* pbyData, std::size_t nBytes, std::uint32_t dwStatus);
    void Fail(const std::string& strReason);
    bool AllComplete() const;

    const std::vector<CAPTURE_CHANNEL> m_vecChannels;
    const bool m_bInterleave;
    std::vector<std::uint64_t> m_vecTargetBytes;  // per channel; 0 without a duration
    std::vector<std::uint64_t> m_vecKeptBytes;    // per channel, written only by the writing thread
    std::vector<std::unique_ptr<CWavWriter>> m_vecFiles;
    std::unique_ptr<CInterleaver> m_pInterleaver;
    std::vector<std::uint8_t> m_vecFrames;        // interleaved frames on their way to the file

    mutable std::mutex m_Lock;  // guards what follows
    mutable std::condition_variable m_EndChanged;
    CAPTURE_STATS m_Stats;
    bool m_bComplete;
    std::string m_strFailure;
};
