// The exported functions of the stream: argument checks, then the stream object.
#include <cstring>

#include "audcap/stream.h"
#include "stream/capture_stream.h"
#include "stream/stream_error.h"

namespace {

// An AUDCAP_STREAM* is the stream object's address under the public type's name.
CCaptureStream* StreamOf(AUDCAP_STREAM* pStream) { return reinterpret_cast<CCaptureStream*>(pStream); }
// Keeps const for the query functions, so they can reach only the stream's const methods. Both
// casts merely undo the one in AudcapStreamOpen; a pointer from anywhere else must not be passed
// in.
const CCaptureStream* StreamOf(const AUDCAP_STREAM* pStream) { return reinterpret_cast<const CCaptureStream*>(pStream); }

// A read's record may be left out; one given must be of this layout.
bool IsReadInfo(const AUDCAP_STREAM_READ_INFO* pReadInfo)
{
    return pReadInfo == nullptr || pReadInfo->dwSize == sizeof(AUDCAP_STREAM_READ_INFO);
}

}  // namespace

extern "C" {

AUDCAP_EXPORT int32_t AudcapStreamOpen(const AUDCAP_STREAM_CONFIG* pConfig, AUDCAP_STREAM** ppStream, char* pszError,
                                       uint32_t dwErrorSize)
{
    // Wraps the caller's text buffer ahead of the first check, so that even a null ppStream can be
    // refused with a reason.
    CStreamError error(pszError, dwErrorSize);
    if (ppStream == nullptr) {
        return error.Refuse(AUDCAP_STREAM_INVALID, "null stream pointer (ppStream)");
    }
    // Open works on a local of the real class, and the handle is cast and stored whatever the
    // result, so a failed open overwrites an old value in *ppStream.
    CCaptureStream* pStream = nullptr;
    const int32_t nResult = CCaptureStream::Open(pConfig, &pStream, error);
    *ppStream = reinterpret_cast<AUDCAP_STREAM*>(pStream);
    return nResult;
}

AUDCAP_EXPORT int32_t AudcapStreamReadTimed(AUDCAP_STREAM* pStream, void* pFrames, uint32_t dwFrames,
                                            uint32_t dwTimeoutMs, uint32_t* pdwFramesRead,
                                            AUDCAP_STREAM_READ_INFO* pReadInfo)
{
    if (pdwFramesRead != nullptr) {
        *pdwFramesRead = 0;
    }
    if (pStream == nullptr || (pFrames == nullptr && dwFrames != 0) || !IsReadInfo(pReadInfo)) {
        return AUDCAP_STREAM_INVALID;
    }
    if (StreamOf(pStream)->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    return StreamOf(pStream)->Read(RING_OUTPUT{pFrames, nullptr, 0}, dwFrames, dwTimeoutMs, pdwFramesRead, pReadInfo);
}

AUDCAP_EXPORT int32_t AudcapStreamRead(AUDCAP_STREAM* pStream, void* pFrames, uint32_t dwFrames, uint32_t dwTimeoutMs,
                                       uint32_t* pdwFramesRead)
{
    return AudcapStreamReadTimed(pStream, pFrames, dwFrames, dwTimeoutMs, pdwFramesRead, nullptr);
}

AUDCAP_EXPORT int32_t AudcapStreamReadChannelsTimed(AUDCAP_STREAM* pStream, void* const* ppChannels,
                                                    uint32_t dwFrames, uint32_t dwTimeoutMs,
                                                    uint32_t* pdwFramesRead, AUDCAP_STREAM_READ_INFO* pReadInfo)
{
    if (pdwFramesRead != nullptr) {
        *pdwFramesRead = 0;
    }
    if (pStream == nullptr || !IsReadInfo(pReadInfo)) {
        return AUDCAP_STREAM_INVALID;
    }
    CCaptureStream* pCapture = StreamOf(pStream);
    if (pCapture->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    if (dwFrames != 0) {
        if (ppChannels == nullptr) {
            return AUDCAP_STREAM_INVALID;
        }
        for (uint32_t i = 0; i < pCapture->Info().dwChannelCount; ++i) {
            if (ppChannels[i] == nullptr) {
                return AUDCAP_STREAM_INVALID;
            }
        }
    }
    return pCapture->Read(RING_OUTPUT{nullptr, ppChannels, 0}, dwFrames, dwTimeoutMs, pdwFramesRead, pReadInfo);
}

AUDCAP_EXPORT int32_t AudcapStreamReadChannels(AUDCAP_STREAM* pStream, void* const* ppChannels, uint32_t dwFrames,
                                               uint32_t dwTimeoutMs, uint32_t* pdwFramesRead)
{
    return AudcapStreamReadChannelsTimed(pStream, ppChannels, dwFrames, dwTimeoutMs, pdwFramesRead, nullptr);
}

AUDCAP_EXPORT int32_t AudcapStreamGetClock(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_CLOCK* pClock)
{
    if (pStream == nullptr || pClock == nullptr || pClock->dwSize != sizeof(AUDCAP_STREAM_CLOCK)) {
        return AUDCAP_STREAM_INVALID;
    }
    if (StreamOf(pStream)->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    StreamOf(pStream)->GetClock(pClock);
    return AUDCAP_STREAM_OK;
}

AUDCAP_EXPORT int32_t AudcapStreamFrameTime(const AUDCAP_STREAM* pStream, uint64_t qwFrame, int64_t* pllMonotonicNs,
                                            int64_t* pllUtcNs)
{
    if (pStream == nullptr) {
        return AUDCAP_STREAM_INVALID;
    }
    if (StreamOf(pStream)->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    return StreamOf(pStream)->FrameTime(qwFrame, pllMonotonicNs, pllUtcNs) ? AUDCAP_STREAM_OK : AUDCAP_STREAM_TIMEOUT;
}

AUDCAP_EXPORT int32_t AudcapStreamFrameAt(const AUDCAP_STREAM* pStream, int64_t llMonotonicNs, uint64_t* pqwFrame)
{
    if (pStream == nullptr || pqwFrame == nullptr) {
        return AUDCAP_STREAM_INVALID;
    }
    if (StreamOf(pStream)->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    return StreamOf(pStream)->FrameAt(llMonotonicNs, pqwFrame) ? AUDCAP_STREAM_OK : AUDCAP_STREAM_TIMEOUT;
}

AUDCAP_EXPORT uint32_t AudcapStreamAvailable(const AUDCAP_STREAM* pStream)
{
    return pStream == nullptr || StreamOf(pStream)->IsForked() ? 0 : StreamOf(pStream)->Available();
}

AUDCAP_EXPORT int AudcapStreamDescriptor(const AUDCAP_STREAM* pStream)
{
    return pStream == nullptr || StreamOf(pStream)->IsForked() ? -1 : StreamOf(pStream)->Descriptor();
}

AUDCAP_EXPORT int32_t AudcapStreamDiscard(AUDCAP_STREAM* pStream)
{
    if (pStream == nullptr) {
        return AUDCAP_STREAM_INVALID;
    }
    return StreamOf(pStream)->IsForked() ? AUDCAP_STREAM_FORKED : StreamOf(pStream)->Discard();
}

AUDCAP_EXPORT int32_t AudcapStreamStop(AUDCAP_STREAM* pStream)
{
    if (pStream == nullptr) {
        return AUDCAP_STREAM_INVALID;
    }
    return StreamOf(pStream)->IsForked() ? AUDCAP_STREAM_FORKED : StreamOf(pStream)->Stop();
}

AUDCAP_EXPORT int32_t AudcapStreamGetInfo(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_INFO* pInfo)
{
    if (pStream == nullptr || pInfo == nullptr ||
        (pInfo->dwSize != sizeof(AUDCAP_STREAM_INFO) && pInfo->dwSize != AUDCAP_STREAM_INFO_SIZE_V1)) {
        return AUDCAP_STREAM_INVALID;
    }
    if (StreamOf(pStream)->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    // A caller of the first layout gets as much, no more.
    const std::uint32_t dwSize = pInfo->dwSize;
    std::memcpy(pInfo, &StreamOf(pStream)->Info(), dwSize);
    pInfo->dwSize = dwSize;
    return AUDCAP_STREAM_OK;
}

AUDCAP_EXPORT int32_t AudcapStreamGetStatus(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_STATUS* pStatus)
{
    if (pStream == nullptr || pStatus == nullptr || pStatus->dwSize != sizeof(AUDCAP_STREAM_STATUS)) {
        return AUDCAP_STREAM_INVALID;
    }
    if (StreamOf(pStream)->IsForked()) {
        return AUDCAP_STREAM_FORKED;
    }
    StreamOf(pStream)->GetStatus(pStatus);
    return AUDCAP_STREAM_OK;
}

AUDCAP_EXPORT void AudcapStreamClose(AUDCAP_STREAM* pStream)
{
    // Closing null does nothing. After a real close the handle dangles, so no other thread may
    // still be inside a call on it.
    if (pStream != nullptr) {
        CCaptureStream::Close(StreamOf(pStream));
    }
}

AUDCAP_EXPORT const char* AudcapStreamResultText(int32_t nResult)
{
    switch (nResult) {
    case AUDCAP_STREAM_OK:
        return "done";
    case AUDCAP_STREAM_TIMEOUT:
        return "the time-out passed before all frames came";
    case AUDCAP_STREAM_OVERRUN:
        return "frames were dropped: the reader fell behind";
    case AUDCAP_STREAM_STOPPED:
        return "the stream is stopped and every frame has been read";
    case AUDCAP_STREAM_BUSY:
        return "busy: another thread is reading, a channel is in another open stream, or the application set the card up";
    case AUDCAP_STREAM_INVALID:
        return "a null or out-of-range argument";
    case AUDCAP_STREAM_FAILED:
        return "the library refused";
    case AUDCAP_STREAM_FORKED:
        return "the stream belongs to the parent of this process (fork); only closing it is allowed";
    default:
        return "unknown result";
    }
}

}  // extern "C"
