// One interleaved stream of the capture on standard output (or any descriptor): bare samples,
// or WAV whose sizes say "unknown length" as sox writes them for a pipe (0x7FFFF000 data
// bytes), so that `audcap capture -o - | sox -t wav - ...` reads it to its end. Each write goes
// out at once, so that a reader downstream hears the audio as it comes.
#pragma once

#include <vector>

#include "file_output.h"
#include "frame_sink.h"

class CStdoutSink : public CFrameSink {
public:
    CStdoutSink(int nFd, const CAPTURE_FORMAT& format, std::uint32_t dwChannels, bool bWavHeader);

    bool Write(const std::uint8_t* pbyFrames, std::uint32_t dwFrames, std::int64_t llFirstFrameNs) override;
    bool Finish() override;
    std::uint64_t FramesWritten() const override { return m_qwFramesWritten; }
    const std::string& Error() const override { return m_Output.Error(); }

    // The 44 bytes of a WAV header for a stream of unknown length.
    static std::vector<std::uint8_t> WavHeader(const CAPTURE_FORMAT& format, std::uint32_t dwChannels);

private:
    bool WriteHeaderIfDue();

    CFileOutput m_Output;
    CAPTURE_FORMAT m_Format;
    std::uint32_t m_dwChannels;
    bool m_bHeaderDue;
    std::uint64_t m_qwFramesWritten = 0;
};
