// `audcap capture`: set-up, loop, report.
#include "capture_command.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio_file.h"
#include "capture_report.h"
#include "device_choice.h"
#include "progress_display.h"
#include "stdout_sink.h"
#include "stop_signal.h"

namespace {

// Frames of audio in a number of seconds, at least one.
std::uint64_t SecondsToFrames(double dblSeconds, std::uint32_t dwSampleFreq)
{
    // Rounds to the nearest frame: 0.5 s at 44100 Hz gives 22050. A time of 0.00001 s at 8000 Hz
    // is 0.08 frames, which rounds to 0 and is raised to 1, so a duration or a segment cannot
    // become empty.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(dblSeconds * dwSampleFreq)));
}

// The two naming failures have exit codes of their own; the rest share the general one. The cases
// are listed without a default, so that a compiler that checks switches over enums can point at an
// enumerator added later.
int FilesExitCode(EFileSetFailure eFailure)
{
    switch (eFailure) {
    case EFileSetFailure::NameTaken:
        return TOOL_EXIT_NAME_TAKEN;
    case EFileSetFailure::NamesClash:
        return TOOL_EXIT_NAMES_CLASH;
    case EFileSetFailure::None:
    case EFileSetFailure::Files:
    case EFileSetFailure::Format:
        break;
    }
    return TOOL_EXIT_FAILED;
}

}  // namespace

// The options and the context are held by reference and must outlive the command. m_nSetUpExit
// starts as the general failure, so a step of SetUp that fails without choosing a code still ends
// in an error.
CCaptureCommand::CCaptureCommand(const CAPTURE_OPTIONS& options, bool bQuiet, const TOOL_CONTEXT& context)
    : m_Options(options), m_bQuiet(bQuiet), m_Context(context), m_Plan(options, *context.pErr), m_Info{},
      m_pFiles(nullptr), m_nSetUpExit(TOOL_EXIT_FAILED)
{
}

void CCaptureCommand::OnFileWritten(const WRITTEN_FILE& file)
{
    // With --json standard output has to hold one JSON document, so the paths wait in m_vecFiles
    // until Report prints them.
    if (m_Options.bJson) {
        m_vecFiles.push_back(file);
        return;
    }
    // At once, so that a program reading the paths can take each file as it is completed.
    *m_Context.pOut << file.strPath << "\n" << std::flush;
}

// Needs m_Info and, for a capture with a duration, m_optTotalFrames, so SetUp calls it last. Null
// means that the reason has been printed and m_nSetUpExit set.
std::unique_ptr<CFrameSink> CCaptureCommand::MakeSink()
{
    const CAPTURE_FORMAT format{m_Info.dwSampleFreq, m_Info.dwBitsPerSample};
    if (m_Options.ToStdout()) {
        return std::make_unique<CStdoutSink>(m_Context.nAudioOut, format, m_Info.dwChannelCount,
                                             m_Options.eFormat == EFileFormat::Wav);
    }
    FILE_SET_LAYOUT layout{m_Plan.Channels(), format, m_Options.eFormat, m_Options.bInterleave, m_Options.strOutDir,
                           m_Options.strName, {}, m_optTotalFrames, m_Options.bOverwrite};
    if (m_Options.optSegment) {
        layout.optSegmentFrames = SecondsToFrames(*m_Options.optSegment, m_Info.dwSampleFreq);
    }
    auto pFiles = std::make_unique<CFileSet>(std::move(layout), [this](const WRITTEN_FILE& file) { OnFileWritten(file); });
    if (!pFiles->Prepare()) {
        *m_Context.pErr << "audcap: " << pFiles->Error() << "\n";
        m_nSetUpExit = FilesExitCode(pFiles->Failure());
        return nullptr;
    }
    // Taken before the ownership passes to the caller, and valid as long as m_pSink holds the
    // sink. It stays null for standard output, which is how Report knows that there are no files
    // to count.
    m_pFiles = pFiles.get();
    return pFiles;
}

CCaptureCommand::ESetUp CCaptureCommand::SetUp(CDeviceChoice& device, const CStopSignal& stop)
{
    std::ostream& err = *m_Context.pErr;
    // The stream sets the card up itself: the library is handed over ended up.
    if (!m_Plan.Prepare(device) || !device.Close()) {
        return ESetUp::Failed;
    }
    // A stop requested while the plan was made ends here, before the stream is opened or a file
    // prepared; Run turns it into TOOL_EXIT_OK.
    if (stop.IsRequested()) {
        if (!m_bQuiet) {
            err << "audcap: stopped before the capture began\n";
        }
        return ESetUp::Stopped;
    }
    std::string strError;
    if (m_Stream.Open(m_Plan.StreamConfig(), &strError) != AUDCAP_STREAM_OK) {
        err << "audcap: the capture cannot start: " << strError << "\n";
        return ESetUp::Failed;
    }
    m_Info.dwSize = sizeof(m_Info);
    if (m_Stream.GetInfo(&m_Info) != AUDCAP_STREAM_OK) {
        err << "audcap: the stream does not describe itself\n";
        return ESetUp::Failed;
    }
    // The rate has to come from the open stream, because the options may leave it to the channels'
    // current setting.
    if (m_Options.optDuration) {
        m_optTotalFrames = SecondsToFrames(*m_Options.optDuration, m_Info.dwSampleFreq);
    }
    m_pSink = MakeSink();
    return m_pSink ? ESetUp::Ready : ESetUp::Failed;
}

int CCaptureCommand::Run(CDeviceChoice& device)
{
    // Made before the set-up, so that SetUp can see an early stop, and declared before the
    // recorder, whose stop test refers to it.
    CStopSignal stop;
    const ESetUp eSetUp = SetUp(device, stop);
    if (eSetUp != ESetUp::Ready) {
        return eSetUp == ESetUp::Stopped ? TOOL_EXIT_OK : m_nSetUpExit;
    }
    CProgressDisplay progress(*m_Context.pErr, m_Context.bProgress && !m_bQuiet, m_Plan.Channels(), m_Context.fnColumns);
    CRecorder recorder(m_Stream, m_Info, *m_pSink, &progress, m_Plan.Channels(),
                       {m_optTotalFrames, [&stop] { return stop.IsRequested(); }, m_Context.fnOnProgress});
    const ECaptureEnd eEnd = recorder.Run();
    progress.Finish();
    m_Stream.Close();
    return Report(eEnd, recorder, device.IsVirtual());
}

int CCaptureCommand::Report(ECaptureEnd eEnd, const CRecorder& recorder, bool bVirtual)
{
    CAPTURE_RESULT result{&m_Options, bVirtual, &m_Info, &m_Plan.Channels(), &recorder, eEnd, {}, &m_vecFiles};
    // A failure the recorder ended on is told once, as its reason.
    if (!m_pSink->Finish() && (eEnd != ECaptureEnd::Failed || m_pSink->Error() != recorder.Failure())) {
        result.strSinkError = m_pSink->Error();
    }
    // The counts are read after Finish, so that they take in what finishing the sink did.
    result.qwFramesWritten = m_pSink->FramesWritten();
    if (m_pFiles != nullptr) {
        result.nFilesKept = m_pFiles->FilesKept();
        result.nFilesIncomplete = m_pFiles->FilesIncomplete();
    }
    ReportCapture(*m_Context.pErr, result, m_bQuiet);
    if (m_Options.bJson) {
        PrintCaptureJson(*m_Context.pOut, result);
    }
    const int nExit = CaptureExitCode(result);
    // A set-up that failed on a taken name never gets here, so this is a name found taken later in
    // the capture; its code replaces the one worked out from the result.
    return m_pFiles != nullptr && m_pFiles->Failure() == EFileSetFailure::NameTaken ? TOOL_EXIT_NAME_TAKEN : nExit;
}
