// What a capture says when it ends.
#include "capture_report.h"

#include <cstdio>

#include "capture_time.h"
#include "json_writer.h"

namespace {

// snprintf cuts the text at the buffer's size, so a huge value is shortened rather than written
// past the end. 90 seconds reads "90.00 s".
std::string Seconds(double dblSeconds)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.2f s", dblSeconds);
    return szText;
}

// The cast comes before the division, which would otherwise be one of integers: 12000 frames at
// 48000 Hz are 0.25 s, not 0.
double AudioSeconds(const CAPTURE_RESULT& result, std::uint64_t qwFrames)
{
    return static_cast<double>(qwFrames) / result.pInfo->dwSampleFreq;
}

// Counts the samples as the stream delivers them, so it is not the size on disk: headers are left
// out, and a flac file is compressed.
std::uint64_t BytesWritten(const CAPTURE_RESULT& result)
{
    return result.qwFramesWritten * result.pInfo->dwBytesPerFrame;
}

// These words are the values of "end" in the JSON summary, so programs that read it depend on
// their spelling.
const char* EndName(ECaptureEnd eEnd)
{
    switch (eEnd) {
    case ECaptureEnd::Complete:
        return "complete";
    case ECaptureEnd::Stopped:
        return "stopped";
    case ECaptureEnd::Failed:
        return "failed";
    case ECaptureEnd::Stalled:
        break;
    }
    return "stalled";
}

// Used for "format" in the JSON summary; here too a changed word changes what readers of the
// summary see.
const char* FormatName(EFileFormat eFormat)
{
    switch (eFormat) {
    case EFileFormat::Wav:
        return "wav";
    case EFileFormat::Rf64:
        return "rf64";
    case EFileFormat::W64:
        return "w64";
    case EFileFormat::Flac:
        return "flac";
    case EFileFormat::Caf:
        return "caf";
    case EFileFormat::Raw:
        break;
    }
    return "raw";
}

// The capture time of a first frame and its index in the stream (counted from the open, as the
// stream counts its frames), so that files of several runs or devices can be put on one time line.
void TimeMembers(CJsonWriter& json, std::int64_t llTimeNs, std::uint64_t qwFrameIndex)
{
    // A time of 0 stands for no known time. The object then has a null startTime, and both
    // startTimeNs and firstFrameIndex are absent, so a reader should test startTime first.
    if (llTimeNs == 0) {
        json.Key("startTime").Null();
        return;
    }
    json.Key("startTime").Value(IsoUtcTime(llTimeNs));
    json.Key("startTimeNs").Value(llTimeNs);
    json.Key("firstFrameIndex").Value(qwFrameIndex);
}

}  // namespace

// A capture that the user stopped counts as a success, but one that ran to its end with a single
// overrun does not, because audio was lost on the tool's side. Gaps that the card itself reported
// do not change the code.
int CaptureExitCode(const CAPTURE_RESULT& result)
{
    const bool bEnded = result.eEnd == ECaptureEnd::Complete || result.eEnd == ECaptureEnd::Stopped;
    return bEnded && result.strSinkError.empty() && result.pRecorder->Stats().qwOverruns == 0 ? TOOL_EXIT_OK
                                                                                              : TOOL_EXIT_FAILED;
}

// Problems come first and are told even with bQuiet; the return in the middle divides them from
// the gaps and the closing summary, which quiet runs leave out. A new error message belongs above
// that return.
void ReportCapture(std::ostream& err, const CAPTURE_RESULT& result, bool bQuiet)
{
    const CRecorder& recorder = *result.pRecorder;
    const CAPTURE_STATS& stats = recorder.Stats();
    if (result.eEnd == ECaptureEnd::Failed) {
        err << "audcap: " << recorder.Failure() << "\n";
    }
    if (result.eEnd == ECaptureEnd::Stalled) {
        err << "audcap: the audio stopped coming: after " << Seconds(stats.dblElapsed) << ", "
            << Seconds(AudioSeconds(result, stats.qwFrames)) << " of audio had come";
        // Without a duration there is no total to compare with, and the sentence ends after what
        // had come.
        if (result.pOptions->optDuration) {
            err << " of " << Seconds(*result.pOptions->optDuration);
        }
        err << "\n";
    }
    if (!result.strSinkError.empty()) {
        err << "audcap: " << result.strSinkError << "\n";
    }
    // The frames are turned into time at the stream's rate: 4800 lost frames at 48000 Hz read
    // "0.10 s".
    if (stats.qwOverruns != 0) {
        err << "audcap: the tool fell behind the card " << stats.qwOverruns << " times: " << stats.qwFramesDropped
            << " frames (" << Seconds(AudioSeconds(result, stats.qwFramesDropped))
            << ") were lost and are kept as silence\n";
    }
    if (bQuiet) {
        return;
    }
    const std::vector<CAPTURE_CHANNEL>& vecChannels = *result.pChannels;
    for (std::size_t i = 0; i < vecChannels.size(); ++i) {
        // The recorder's gap counts follow the order of the plan's channels, so one index serves
        // all three lists. Channels without gaps are passed over.
        if (recorder.Gaps()[i] != 0) {
            err << "audcap: board " << vecChannels[i].dwBoard << " channel " << vecChannels[i].dwChannel
                << ": the card missed " << recorder.Gaps()[i] << " blocks, kept as " << recorder.GapFrames()[i]
                << " frames of silence\n";
        }
    }
    if (result.eEnd == ECaptureEnd::Stopped) {
        err << "audcap: stopped after " << Seconds(stats.dblElapsed) << "\n";
    }
    // This counts the frames the sink wrote, while the message about a stall counts those that had
    // come from the stream; the two can differ.
    err << "audcap: " << Seconds(AudioSeconds(result, result.qwFramesWritten)) << " of audio ("
        << result.qwFramesWritten << " frames, " << BytesWritten(result) << " bytes); ";
    // Returns before the file counts, which CCaptureCommand::Report fills in only when the capture
    // has a file set.
    if (result.pOptions->ToStdout()) {
        err << "one stream on standard output\n";
        return;
    }
    err << result.nFilesKept << (result.nFilesKept == 1 ? " file" : " files") << " in " << result.pOptions->strOutDir;
    if (result.nFilesIncomplete != 0) {
        err << ", " << result.nFilesIncomplete << " of them not completed (each holds what was written up to the "
            << "second before the failure)";
    }
    err << "\n";
}

// Writes one object, its keys in the order of the calls, so each BeginObject and BeginArray needs
// its matching end before the next key of the outer level.
void PrintCaptureJson(std::ostream& out, const CAPTURE_RESULT& result)
{
    const CRecorder& recorder = *result.pRecorder;
    const CAPTURE_STATS& stats = recorder.Stats();
    const AUDCAP_STREAM_INFO& info = *result.pInfo;
    CJsonWriter json(out);
    json.BeginObject();
    json.Key("device").Value(result.bVirtual ? "virtual" : "board");
    json.Key("end").Value(EndName(result.eEnd));
    if (result.eEnd == ECaptureEnd::Failed) {
        json.Key("error").Value(recorder.Failure());
    }
    // Report leaves this text empty when the sink's error is the one the recorder failed on, so
    // "error" and "fileError" do not repeat each other.
    if (!result.strSinkError.empty()) {
        json.Key("fileError").Value(result.strSinkError);
    }
    json.Key("format").Value(FormatName(result.pOptions->eFormat));
    // The rate, bits, interval and method are taken from the open stream, not from the options,
    // which may hold no value for them.
    json.Key("sampleRateHz").Value(info.dwSampleFreq);
    json.Key("bitsPerSample").Value(info.dwBitsPerSample);
    json.Key("intervalMs").Value(info.dwIntervalMs);
    json.Key("method").Value(info.dwMethod == CAPTURE_METHOD_EVENT ? "event" : "callback");
    TimeMembers(json, recorder.FirstFrameNs(), recorder.FirstFrameIndex());
    json.Key("frames").Value(result.qwFramesWritten);
    json.Key("seconds").Value(AudioSeconds(result, result.qwFramesWritten));
    json.Key("bytes").Value(BytesWritten(result));
    json.Key("overruns").Value(stats.qwOverruns);
    json.Key("framesDropped").Value(stats.qwFramesDropped);
    json.Key("channels").BeginArray();
    const std::vector<CAPTURE_CHANNEL>& vecChannels = *result.pChannels;
    for (std::size_t i = 0; i < vecChannels.size(); ++i) {
        json.BeginObject();
        json.Key("board").Value(vecChannels[i].dwBoard);
        json.Key("channel").Value(vecChannels[i].dwChannel);
        json.Key("gaps").Value(recorder.Gaps()[i]);
        json.Key("gapFrames").Value(recorder.GapFrames()[i]);
        json.EndObject();
    }
    json.EndArray();
    json.Key("files").BeginArray();
    // OnFileWritten fills this list as files are completed, and only for a JSON run.
    for (const WRITTEN_FILE& file : *result.pFiles) {
        json.BeginObject();
        json.Key("path").Value(file.strPath);
        // A file that is not tied to one channel has no "board" and "channel" keys.
        if (file.optChannel) {
            json.Key("board").Value(file.optChannel->dwBoard);
            json.Key("channel").Value(file.optChannel->dwChannel);
        }
        json.Key("segment").Value(file.qwSegment);
        json.Key("firstFrame").Value(file.qwFirstFrame);
        json.Key("frames").Value(file.qwFrames);
        // firstFrame counts from the start of the capture, the index from the opening of the
        // stream. If the capture began at index 1000, a file whose first frame is 48000 has index
        // 49000.
        TimeMembers(json, file.llStartNs, recorder.FirstFrameIndex() + file.qwFirstFrame);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}
