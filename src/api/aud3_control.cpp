// The library's single command entry.
#include "api/api_frame.h"
#include "audcap/audcap.h"
#include "module/globals.h"

namespace {

// The commands that move the component tree, and with it may wait for the capture worker:
// serialised among themselves and refused on the worker, whoever sends them.
bool IsLifecycleCommand(std::uint32_t dwCommand)
{
    switch (dwCommand) {
    case AUD_CMD_SETUP:
    case AUD_CMD_ENDUP:
    case AUD_CMD_RUN:
    case AUD_CMD_STOP: return true;
    default: return false;
    }
}

}  // namespace

extern "C" AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Control(uint32_t dwCommand, const void* pIn,
                                                            uint32_t dwInSize, void* pOut,
                                                            uint32_t dwOutSize,
                                                            uint32_t* pdwReturned)
{
    const CGatedCall call;
    if (!call.IsAdmitted()) {
        return 0;
    }
    auto dispatch = [&] { return g_DvrAud.Control(dwCommand, pIn, dwInSize, pOut, dwOutSize, pdwReturned); };
    if (IsLifecycleCommand(dwCommand)) {
        return InLifecycle("Aud3Control", dispatch);
    }
    // A wait for data sent here waits outside the lifecycle lock, so that a stop from another
    // thread wakes it at once (its stop event ends the wait) instead of queueing behind it. It
    // needs no serialisation with set-up or end-up: it collects under the capture thread's
    // collect lock, and end-up wakes it before the handles it waits on close. On the worker it
    // is refused like the lifecycle commands, as Aud3QueryWaitAudio is.
    if (dwCommand == AUD_CMD_QUERY_WAIT_AUDIO && IsCaptureWorkerThread()) {
        return RefuseOnCaptureWorker("Aud3Control");
    }
    return dispatch();
}
