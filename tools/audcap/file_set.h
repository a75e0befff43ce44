// The files of a capture: one per channel (read apart by the stream straight into each file's
// pending block, or the frames taken apart) or one of all channels, named from a pattern and,
// with a segment length, started afresh every that many frames of audio counted from the
// capture's first frame, so that the segments of a channel put end to end are exactly its
// audio. Every file's time (name, broadcast-WAV chunk, report) follows from the first frame's
// by the frames before it. A segment's files are completed and closed as it ends and then reported, so that
// other programs can take them at once. No file is ever replaced unless asked for: a name of
// the first segment that is taken ends the capture before any file is made (bOverwrite
// replaces it instead); a later segment's name that is taken gets _1, _2 ... Two files of one
// segment under one name are refused before anything is made.
//
// Every second of audio the files write what they gather and refresh their headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "capture_time.h"
#include "file_output.h"
#include "frame_sink.h"
#include "name_pattern.h"
#include "options.h"
#include "output_folder.h"

struct FILE_SET_LAYOUT {
    std::vector<CAPTURE_CHANNEL> vecChannels;  // in frame order
    CAPTURE_FORMAT Format;
    EFileFormat eFormat;
    bool bInterleave;
    std::string strFolder;
    std::string strPattern;                    // a valid CNamePattern for the layout
    std::optional<std::uint64_t> optSegmentFrames;
    std::optional<std::uint64_t> optTotalFrames;  // frames the capture keeps, when it ends by itself
    bool bOverwrite = false;                      // the first segment replaces files of its names
};

// Why a file set failed.
enum class EFileSetFailure {
    None,
    Files,       // a file could not be made, written or completed
    NameTaken,   // a name of the first segment is taken, and nothing may be replaced
    NamesClash,  // the pattern gives two files of a segment one name
    Format,      // no file of the format holds the layout
};

// A completed file.
struct WRITTEN_FILE {
    std::string strPath;
    std::optional<CAPTURE_CHANNEL> optChannel;  // none: every channel, interleaved
    std::uint64_t qwSegment;
    std::uint64_t qwFirstFrame;  // its first frame, counted from the capture's first
    std::uint64_t qwFrames;
    std::int64_t llStartNs;      // the capture time of its first frame
};

class CFileSet : public CFrameSink {
public:
    using FN_FINISHED = std::function<void(const WRITTEN_FILE&)>;

    CFileSet(FILE_SET_LAYOUT layout, FN_FINISHED fnFinished);
    ~CFileSet() override;

    // Makes and opens the folder, and checks the names and the format, so that a capture that
    // cannot have its files ends before it starts.
    bool Prepare();

    bool Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs) override;
    // One file per channel: room in each file's pending block, within the segment open (the
    // first frames of a segment come through Write, which opens it at their capture time).
    CHANNEL_ROOM Room(std::uint32_t dwFrames) override;
    bool Commit(std::uint32_t dwFrames) override;
    bool Finish() override;
    const std::string& Error() const override { return m_strError; }
    EFileSetFailure Failure() const { return m_eFailure; }
    // The files made so far, those being written included, and those of them that could not
    // be completed (their headers cover what was written up to the last refresh).
    std::size_t FilesKept() const { return m_nFilesKept; }
    std::size_t FilesIncomplete() const { return m_nFilesIncomplete; }
    std::uint64_t FramesWritten() const override;

private:
    struct OPEN_FILE {
        std::unique_ptr<CAudioFile> pFile;
        WRITTEN_FILE Written;
    };

    // The files of a segment: one interleaved, or one per channel in frame order.
    std::vector<std::optional<CAPTURE_CHANNEL>> SegmentFiles() const;
    // A file's name in the folder, without its extension.
    std::string BaseName(const std::optional<CAPTURE_CHANNEL>& optChannel, std::int64_t llStartNs) const;
    // No two files of a segment under one name.
    bool CheckNames();
    // The first segment's names, for a start, are free unless they may be replaced.
    bool CheckFirstNamesFree(std::int64_t llStartNs);
    // The next segment, at the time of its first frame on the capture's time line.
    bool OpenSegment();
    // The file for a name without its extension: in the first segment, refused when it is
    // taken (replaced with bOverwrite); with a suffix of its own in a later one. Null after Fail.
    std::unique_ptr<CFileOutput> CreateOutput(const std::string& strBase, std::string& strName);
    bool OpenFile(const std::optional<CAPTURE_CHANNEL>& optChannel, std::int64_t llStartNs,
                  const BROADCAST_TIME& start);
    // Closes and removes the files a segment that could not open all of them made.
    void DiscardSegment();
    bool CloseSegment();
    bool WriteToFiles(const std::uint8_t* pbyFrames, std::uint32_t dwFrames);
    // Frames of the segment open still to come.
    std::uint64_t SegmentLeft() const;
    // qwFrames more are in the files: refreshes them every second, ends the segment when full.
    bool Count(std::uint64_t qwFrames);
    bool Fail(const std::string& strReason, EFileSetFailure eFailure = EFileSetFailure::Files);

    const FILE_SET_LAYOUT m_Layout;
    const FN_FINISHED m_fnFinished;
    CNamePattern m_Pattern;
    const std::size_t m_nSampleBytes;
    const std::size_t m_nFrameBytes;
    COutputFolder m_Folder;
    std::vector<OPEN_FILE> m_vecOpen;  // the current segment's files; empty between segments
    std::vector<std::string> m_vecOpenNames;  // their names in the folder
    std::vector<void*> m_vecRoom;       // per channel, the room of its file's pending block
    std::optional<CFrameTimeLine> m_optTimeLine;  // from the first frame's time on
    std::uint64_t m_qwFrames;           // frames written since the first
    std::uint64_t m_qwSegment;          // the number of the current or next segment
    std::uint64_t m_qwSinceRefresh;
    std::uint64_t m_qwClosedFrames;     // frames in the files of the segments closed
    std::size_t m_nFilesKept;
    std::size_t m_nFilesIncomplete = 0;
    std::string m_strError;
    EFileSetFailure m_eFailure;
};
