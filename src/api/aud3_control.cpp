// The library's single command entry.
#include "api/api_frame.h"
#include "audcap/audcap.h"
#include "module/globals.h"

namespace {

// The commands that move the component tree or wait for data, and with them may wait for the
// capture worker: serialised among themselves and refused on the worker, whoever sends them.
bool IsLifecycleCommand(std::uint32_t dwCommand)
{
    switch (dwCommand) {
    case AUD_CMD_SETUP:
    case AUD_CMD_ENDUP:
    case AUD_CMD_RUN:
    case AUD_CMD_STOP:
    case AUD_CMD_QUERY_WAIT_AUDIO: return true;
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
    return IsLifecycleCommand(dwCommand) ? InLifecycle("Aud3Control", dispatch) : dispatch();
}
