// The logger's files: blocks of frames in, segments out. A segment begins on the clock grid
// (the first, and the first after a gap, begin where their frames do and end on the grid),
// is written under its final name plus ".part" and renamed when complete, so that a reader
// never sees a half file under a final name; its bext time is its first frame's capture time.
// Frames are placed by their index on the frame line: a frame missing between blocks ends
// the segment and is journaled as a gap; no frame is written twice.
//
// When writing fails (a full disk, an I/O error, the folder removed), the segment's files are
// closed valid (their headers made to cover what reached the disk, which is read back) and
// kept, and the writer refuses blocks until a new segment can be written again, from the
// frame after what reached the disk (the caller keeps the blocks from DurableFrame on and offers
// them again); frames it can no longer get are journaled as a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_file.h"
#include "block_queue.h"
#include "frame_sink.h"
#include "log_journal.h"
#include "log_name_pattern.h"
#include "options.h"
#include "output_folder.h"
#include "segment_grid.h"

struct SEGMENT_LAYOUT {
    std::vector<CAPTURE_CHANNEL> vecChannels;  // in frame order
    CAPTURE_FORMAT Format;
    EFileFormat eFormat;
    bool bInterleave;
    std::string strFolder;
    CLogNamePattern Pattern;
    CSegmentGrid Grid;
};

// A finished file of a segment, as the journal gives it.
struct FINISHED_SEGMENT {
    std::string strPath;
    std::optional<CAPTURE_CHANNEL> optChannel;  // none: every channel, interleaved
    std::uint64_t qwFirstFrame;
    std::uint64_t qwFrames;
    std::int64_t llStartUtcNs;                  // the capture time of its first frame
    const char* pszEnd;                         // "complete", "gap", "stop", "write_failed"
};

// Frames a file holds as a reader sees them; a WAV file's header is first brought to what
// reached the disk (after a failed write or a kill it may claim more, or less).
std::uint64_t ReadBackFrames(const std::string& strPath, EFileFormat eFormat);

class CSegmentWriter {
public:
    using FN_FINISHED = std::function<void(const FINISHED_SEGMENT&)>;

    CSegmentWriter(SEGMENT_LAYOUT layout, CLogJournal& journal, FN_FINISHED fnFinished);
    ~CSegmentWriter();
    CSegmentWriter(const CSegmentWriter&) = delete;
    CSegmentWriter& operator=(const CSegmentWriter&) = delete;

    // Writes the block's frames. False when writing failed (now, or still): the block is to be
    // offered again later; the frames of it already written are not written twice.
    bool Write(const LOG_BLOCK& block);
    // Closes the segment open, as ended by a stop.
    void Finish();
    // Frames the writer gave up on at the end (the disk still refused them): journaled as a gap.
    void GiveUp(std::uint64_t qwUpTo);

    bool IsFailing() const { return m_bFailing; }
    // Every frame below this is on the disk (headers refreshed or files closed): the audio
    // before it need not be kept for a failed write to go back to.
    std::uint64_t DurableFrame() const { return m_qwDurable; }
    std::uint64_t Segments() const { return m_qwSegments; }
    std::uint64_t Gaps() const { return m_qwGaps; }
    std::uint64_t GapFrames() const { return m_qwGapFrames; }

private:
    struct OPEN_FILE {
        std::unique_ptr<CAudioFile> pFile;
        std::string strTemp;   // where it is written
        std::string strFinal;  // the name it gets when complete
        std::optional<CAPTURE_CHANNEL> optChannel;
    };

    bool OpenSegment(std::uint64_t qwFrame, std::int64_t llFrameNs, std::int64_t llNominalNs, double dblFrameNs);
    bool OpenFile(const std::optional<CAPTURE_CHANNEL>& optChannel, const std::tm& fields, unsigned nHundredths);
    bool WriteFrames(const LOG_BLOCK& block, std::uint32_t dwOffset, std::uint32_t dwFrames);
    bool Refresh();
    bool CloseSegment(const char* pszEnd);
    void FailSegment(const std::string& strWhy);
    void NoteGap(std::uint64_t qwUpTo);
    void Report(const OPEN_FILE& file, std::uint64_t qwFrames, const char* pszEnd);

    const SEGMENT_LAYOUT m_Layout;
    CLogJournal& m_Journal;
    const FN_FINISHED m_fnFinished;
    const std::size_t m_nSampleBytes;
    std::unique_ptr<COutputFolder> m_pFolder;  // where the files are made
    std::vector<OPEN_FILE> m_vecOpen;  // the segment's files; empty between segments
    std::vector<std::uint8_t> m_vecInterleaved;
    bool m_bHaveNext = false;          // a frame has been placed: m_qwNext is known
    std::uint64_t m_qwNext = 0;        // the next frame the files expect
    std::int64_t m_llNextNs = 0;       // its capture time
    std::uint64_t m_qwSegFirst = 0;
    std::uint64_t m_qwSegEnd = 0;      // the first frame of the next segment (on the grid)
    std::int64_t m_llSegStartNs = 0;
    std::int64_t m_llSegEndGridNs = 0; // the grid instant m_qwSegEnd begins
    double m_dblFrameNs = 0;
    bool m_bContinuesGrid = false;     // the next segment begins on m_llSegEndGridNs
    std::uint64_t m_qwSinceRefresh = 0;
    bool m_bFailing = false;
    bool m_bRefreshed = false;        // the files were refreshed in the last WriteFrames
    std::uint64_t m_qwDurable = 0;
    std::string m_strFailure;
    std::uint64_t m_qwSegments = 0;
    std::uint64_t m_qwGaps = 0;
    std::uint64_t m_qwGapFrames = 0;
};
