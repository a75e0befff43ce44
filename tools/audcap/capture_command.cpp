// `audcap capture`: the order of a capture and the loop that watches it.
#include "capture_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "audcap/audcap.h"
#include "callback_capture.h"
#include "capture_plan.h"
#include "capture_writer.h"
#include "device_choice.h"
#include "error_text.h"
#include "event_capture.h"
#include "progress_display.h"
#include "stop_signal.h"

namespace {

// One turn of the capture loop: how soon Ctrl-C is noticed and the progress line redrawn.
constexpr std::chrono::milliseconds TURN{100};
// A capture of a set duration gives up when the audio is this late beyond duration and
// three intervals.
constexpr double LATE_SECONDS = 5.0;
constexpr std::uint32_t INTERVAL_ASSUMED_MS = 1000;

enum class ECaptureEnd { Complete, Stopped, Failed, TimedOut };

// Stops a running capture once, on every way out of the capture loop, exceptions included:
// the callback's target must not go while the library can still deliver into it.
class CRunningCapture {
public:
    CRunningCapture() : m_bRunning(true) {}
    ~CRunningCapture() { Stop(); }
    CRunningCapture(const CRunningCapture&) = delete;
    CRunningCapture& operator=(const CRunningCapture&) = delete;

    bool Stop()
    {
        if (!m_bRunning) {
            return true;
        }
        m_bRunning = false;
        return Aud3Stop() != 0;
    }

private:
    bool m_bRunning;
};

std::string Seconds(double dblSeconds)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.2f s", dblSeconds);
    return szText;
}

}  // namespace

CCaptureCommand::CCaptureCommand(const CAPTURE_OPTIONS& options, const TOOL_CONTEXT& context)
    : m_Options(options), m_Context(context)
{
}

int CCaptureCommand::Run(CDeviceChoice& device)
{
    std::ostream& err = *m_Context.pErr;
    CStopSignal stop;
    CCapturePlan plan(m_Options, err);
    if (!plan.Prepare(device)) {
        return TOOL_EXIT_FAILED;
    }
    const std::vector<CAPTURE_CHANNEL>& vecChannels = plan.Channels();
    CCaptureWriter writer(vecChannels, m_Options.bInterleave, m_Options.optDuration);
    std::string strError;
    if (!writer.Open(m_Options.strOutDir, strError)) {
        err << "audcap: " << strError << "\n";
        return TOOL_EXIT_FAILED;
    }

    const std::uint32_t dwInterval = plan.IntervalMs() != 0 ? plan.IntervalMs() : INTERVAL_ASSUMED_MS;
    std::size_t nBlockBytes = 0;
    for (const CAPTURE_CHANNEL& channel : vecChannels) {
        const std::uint64_t qwBytes =
            static_cast<std::uint64_t>(channel.dwSampleFreq) * (channel.dwBitsPerSample / 8) * dwInterval / 1000;
        nBlockBytes = std::max(nBlockBytes, static_cast<std::size_t>(std::min<std::uint64_t>(qwBytes, 1u << 24)));
    }
    std::unique_ptr<CCallbackCapture> pCallback;
    std::unique_ptr<CEventCapture> pEvent;
    if (m_Options.eMethod == ECaptureMethod::Callback) {
        pCallback = std::make_unique<CCallbackCapture>(writer, plan.Map(), nBlockBytes);
        if (!pCallback->Start(err)) {
            return TOOL_EXIT_FAILED;
        }
    } else {
        pEvent = std::make_unique<CEventCapture>(writer, plan.Map());
        if (!pEvent->Start(err)) {
            return TOOL_EXIT_FAILED;
        }
    }
    if (!plan.EnableChannels()) {
        return TOOL_EXIT_FAILED;
    }
    if (stop.IsRequested()) {
        err << "audcap: stopped before the capture began\n";
        writer.Close(strError);
        return TOOL_EXIT_OK;
    }
    if (!Aud3Run()) {
        CErrorText::ReportFailure(err, "Aud3Run");
        return TOOL_EXIT_FAILED;
    }

    CRunningCapture running;
    CProgressDisplay progress(err, m_Context.bProgress && !m_Options.bQuiet, vecChannels);
    const auto start = std::chrono::steady_clock::now();
    const double dblLimit =
        m_Options.optDuration ? *m_Options.optDuration + 3.0 * dwInterval / 1000.0 + LATE_SECONDS : 0.0;
    ECaptureEnd eEnd = ECaptureEnd::Stopped;
    std::string strEventError;
    for (;;) {
        if (stop.IsRequested()) {
            eEnd = ECaptureEnd::Stopped;
            break;
        }
        if (writer.IsComplete()) {
            eEnd = ECaptureEnd::Complete;
            break;
        }
        if (!writer.Failure().empty()) {
            eEnd = ECaptureEnd::Failed;
            break;
        }
        const double dblElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (dblLimit != 0 && dblElapsed > dblLimit) {
            eEnd = ECaptureEnd::TimedOut;
            break;
        }
        if (pCallback) {
            writer.WaitForEnd(TURN);
        } else if (!pEvent->Pump(TURN)) {
            strEventError = "the data event cannot be waited on";
            eEnd = ECaptureEnd::Failed;
            break;
        }
        CAPTURE_STATS stats = writer.Snapshot();
        stats.dblElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stats.qwDropped = pCallback ? pCallback->Dropped() : 0;
        progress.Update(stats);
        if (m_Context.fnOnProgress) {
            m_Context.fnOnProgress(stats);
        }
    }
    const double dblElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool bStopped = running.Stop();
    if (!bStopped) {
        progress.Finish();
        CErrorText::ReportFailure(err, "Aud3Stop");
    }
    if (pCallback) {
        pCallback->Finish();
    }
    plan.DisableChannels();
    progress.Finish();

    CAPTURE_STATS stats = writer.Snapshot();
    stats.qwDropped = pCallback ? pCallback->Dropped() : 0;
    const bool bClosed = writer.Close(strError);
    int nExit = bStopped && bClosed ? TOOL_EXIT_OK : TOOL_EXIT_FAILED;
    if (!bClosed) {
        err << "audcap: " << strError << "\n";
    }
    if (!strEventError.empty()) {
        err << "audcap: " << strEventError << "\n";
        nExit = TOOL_EXIT_FAILED;
    }
    if (eEnd == ECaptureEnd::TimedOut) {
        err << "audcap: the audio stopped coming: after " << Seconds(dblElapsed);
        for (std::size_t i = 0; i < vecChannels.size(); ++i) {
            if (stats.vecFrames[i] < writer.TargetFrames(i)) {
                err << ", board " << vecChannels[i].dwBoard << " channel " << vecChannels[i].dwChannel << " has "
                    << Seconds(static_cast<double>(stats.vecFrames[i]) / vecChannels[i].dwSampleFreq) << " of "
                    << Seconds(*m_Options.optDuration);
            }
        }
        err << "\n";
        nExit = TOOL_EXIT_FAILED;
    }
    if (stats.qwDropped != 0) {
        err << "audcap: " << stats.qwDropped
            << " blocks were dropped: the files could not be written as fast as the audio came\n";
        nExit = TOOL_EXIT_FAILED;
    }
    if (!m_Options.bQuiet) {
        if (eEnd == ECaptureEnd::Stopped) {
            err << "audcap: stopped after " << Seconds(dblElapsed) << "\n";
        }
        if (stats.qwRestarted != 0) {
            err << "audcap: " << stats.qwRestarted
                << " blocks came from a restarted channel: the audio may have a gap there\n";
        }
        const std::vector<std::string> vecPaths = writer.Paths();
        err << "audcap: " << stats.qwRecords << " records, " << stats.qwBytes << " bytes; " << vecPaths.size()
            << (vecPaths.size() == 1 ? " file" : " files") << " in " << m_Options.strOutDir << "\n";
    }
    for (const std::string& strPath : writer.Paths()) {
        *m_Context.pOut << strPath << "\n";
    }
    return nExit;
}
