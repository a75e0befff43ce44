// A stand-in for the stream layer (audcap/stream.h) until its implementation is merged: just
// enough for the tool to run end to end. Callback method only (the event method is served the
// same way), no gap detection; blocks are lined up by their order in each channel.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audcap/stream.h"

namespace {

// The Unix epoch as a FILETIME: the count of 100 ns units from 1601 to 1970. OnBlock subtracts it
// and multiplies by 100 to get ns since 1970.
constexpr std::int64_t FILETIME_UNIX_EPOCH = 116444736000000000LL;
// Set while a stream is open, which limits the process to one at a time.
std::atomic<bool> g_bOpen{false};

// Empties the library's error queue into one line behind the name of the call, so it has to run
// before Aud3Endup or any further library call.
std::string ErrorText(const char* pszCall)
{
    std::string strText = std::string(pszCall) + " failed";
    // The bound ends the loop even if the queue never reports that it is empty.
    for (int i = 0; i < 64; ++i) {
        ERROR_RECORD record{};
        if (!Aud3GetErrorCode(&record) || (record.dwCode & 0xE00FFF00u) == ERR_NO_MORE_ERRORS) {
            break;
        }
        char szCode[16];
        std::snprintf(szCode, sizeof(szCode), "0x%08X", static_cast<unsigned>(record.dwCode));
        // strnlen keeps the copy inside the fixed arrays when a text fills its array without a
        // terminator.
        strText += std::string("; ") + szCode + " [" + std::string(record.szFunction, strnlen(record.szFunction, sizeof(record.szFunction))) +
                   "] " + std::string(record.szMessage, strnlen(record.szMessage, sizeof(record.szMessage)));
    }
    return strText;
}

}  // namespace

// The state behind the C functions. The library's callback fills the ring through OnBlock, and
// AudcapStreamRead empties it. Up to the lock, the members are set while opening and then only
// read, except for the atomic flag.
struct AUDCAP_STREAM {
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
    AUDCAP_STREAM_INFO Info{};
    std::size_t nSampleBytes = 1;
    int nEventFd = -1;
    std::atomic<bool> bStopCalled{false};

    std::mutex Lock;  // guards what follows
    std::condition_variable Changed;
    // A channel that is ahead of the others waits here; bytes leave in OnBlock once every channel
    // has the same samples.
    std::vector<std::vector<std::uint8_t>> vecPending;  // per channel, samples not yet in a frame
    // Lets TimeOf work out the time of a frame from the block it came in.
    std::deque<std::pair<std::uint64_t, std::int64_t>> Marks;  // frame index and time of channel 0's blocks
    std::uint64_t qwChannel0Frames = 0;
    std::vector<std::uint8_t> vecRing;
    // Frame indexes count from the start of the stream and do not wrap with the ring. qwHead +
    // dwCount equals qwAssembled at all times, also after drops, reads and a discard.
    std::uint64_t qwHead = 0;     // frame index of the oldest frame in the ring
    std::uint32_t dwCount = 0;    // frames in the ring
    std::uint64_t qwAssembled = 0;
    std::uint64_t qwRead = 0;
    std::uint64_t qwDropped = 0;
    std::uint64_t qwOverruns = 0;
    // Set by the first dropped frame and cleared when a read reports it or a discard is made;
    // drops in between belong to the same overrun.
    bool bOverrunPending = false;
    bool bStopped = false;
    bool bSignalled = false;

    // Call with Lock held after each change to dwCount, bOverrunPending or bStopped. bSignalled
    // remembers the descriptor's state, so the counter is written once on becoming readable and
    // read once on becoming unreadable, and stays 0 or 1.
    void UpdateDescriptor()
    {
        // A full period, an overrun to report or the end of the stream makes the descriptor
        // readable; fewer frames than a period do not.
        const bool bReadable = dwCount >= Info.dwPeriodFrames || bOverrunPending || bStopped;
        if (bReadable == bSignalled) {
            return;
        }
        bSignalled = bReadable;
        std::uint64_t qwValue = 1;
        if (bReadable) {
            (void)!write(nEventFd, &qwValue, sizeof(qwValue));
        } else {
            (void)!read(nEventFd, &qwValue, sizeof(qwValue));
        }
    }

    // Finds the newest mark at or before the frame and adds the frames since then at the sample
    // rate. At 48000 Hz, a frame 480 after its mark lies 10,000,000 ns later. Call with Lock held.
    std::int64_t TimeOf(std::uint64_t qwFrame) const
    {
        for (auto it = Marks.rbegin(); it != Marks.rend(); ++it) {
            if (it->first <= qwFrame) {
                return it->second + static_cast<std::int64_t>(qwFrame - it->first) * 1000000000LL / Info.dwSampleFreq;
            }
        }
        // No mark reaches back to this frame.
        return 0;
    }

    // Takes one block from the library: queues its samples, builds every frame that is now
    // complete, and wakes readers. Lock is held throughout, so a reader sees whole frames.
    void OnBlock(std::uint32_t dwChannelId, const AUDIO_CAPTURE_INFO& block)
    {
        std::lock_guard<std::mutex> guard(Lock);
        std::size_t nIndex = vecChannels.size();
        for (std::size_t i = 0; i < vecChannels.size(); ++i) {
            // The id carries the board above the low four bits and the channel in them: board 1,
            // channel 2 is 18.
            if (((vecChannels[i].dwBoard << 4) | vecChannels[i].dwChannel) == dwChannelId) {
                nIndex = i;
            }
        }
        if (nIndex == vecChannels.size() || block.pBuffer == nullptr || bStopped) {
            return;
        }
        const auto* pbyData = static_cast<const std::uint8_t*>(block.pBuffer);
        if (nIndex == 0) {
            // Frame indexes follow channel 0, so its blocks alone supply the times. The mark takes
            // the count before this block is added, which is the index of the block's first frame.
            Marks.emplace_back(qwChannel0Frames, (block.llTimeStamp - FILETIME_UNIX_EPOCH) * 100);
            qwChannel0Frames += block.dwBytes / nSampleBytes;
        }
        vecPending[nIndex].insert(vecPending[nIndex].end(), pbyData, pbyData + block.dwBytes);
        // The channel with the fewest whole samples decides: with 480 and 300 waiting, 300 frames
        // are built and 180 samples stay queued.
        std::size_t nFrames = ~std::size_t{0};
        for (const auto& vecSamples : vecPending) {
            nFrames = std::min(nFrames, vecSamples.size() / nSampleBytes);
        }
        const std::size_t nFrameBytes = Info.dwBytesPerFrame;
        for (std::size_t f = 0; f < nFrames; ++f) {
            // A full ring gives up its oldest frame, so the newest data is kept and the library's
            // callback never waits for a reader.
            if (dwCount == Info.dwBufferFrames) {
                ++qwDropped;
                if (!bOverrunPending) {
                    ++qwOverruns;
                }
                bOverrunPending = true;
                ++qwHead;
                --dwCount;
            }
            // The slot follows from the frame index: in a ring of 3840 frames, frame 4000 goes to
            // slot 160. AudcapStreamRead uses the same rule.
            std::uint8_t* pbyFrame = &vecRing[((qwHead + dwCount) % Info.dwBufferFrames) * nFrameBytes];
            for (std::size_t c = 0; c < vecPending.size(); ++c) {
                std::memcpy(pbyFrame + c * nSampleBytes, &vecPending[c][f * nSampleBytes], nSampleBytes);
            }
            ++dwCount;
            ++qwAssembled;
        }
        // Each channel loses the same number of samples, which keeps the queues lined up.
        for (auto& vecSamples : vecPending) {
            vecSamples.erase(vecSamples.begin(), vecSamples.begin() + static_cast<std::ptrdiff_t>(nFrames * nSampleBytes));
        }
        // Drops marks that a later one has replaced for the oldest frame. With marks at 0, 480 and
        // 960 and qwHead at 500, only the first goes, since frame 500 still needs 480.
        while (Marks.size() > 1 && Marks[1].first <= qwHead) {
            Marks.pop_front();
        }
        UpdateDescriptor();
        Changed.notify_all();
    }
};

namespace {

int32_t AUDCAP_STDCALL OnCapture(uint32_t dwChannelId, AUDIO_CAPTURE_INFO* pInfo, void* pUserData)
{
    if (pInfo != nullptr && pUserData != nullptr) {
        static_cast<AUDCAP_STREAM*>(pUserData)->OnBlock(dwChannelId, *pInfo);
    }
    return 1;
}

// Text that is too long is cut to the caller's buffer and still terminated; without a buffer only
// the code is returned.
int32_t Refuse(const std::string& strText, char* pszError, uint32_t dwErrorSize)
{
    if (pszError != nullptr && dwErrorSize != 0) {
        std::snprintf(pszError, dwErrorSize, "%s", strText.c_str());
    }
    return AUDCAP_STREAM_FAILED;
}

}  // namespace

extern "C" {

int32_t AudcapStreamOpen(const AUDCAP_STREAM_CONFIG* pConfig, AUDCAP_STREAM** ppStream, char* pszError,
                         uint32_t dwErrorSize)
{
    if (ppStream == nullptr || pConfig == nullptr || pConfig->dwSize != sizeof(*pConfig) || pConfig->dwChannelCount == 0 ||
        pConfig->dwChannelCount > AUDCAP_STREAM_CHANNELS_MAX || pConfig->pChannels == nullptr) {
        return AUDCAP_STREAM_INVALID;
    }
    *ppStream = nullptr;
    // Tested after the arguments, so that an invalid call does not claim the stream. Each failure
    // below must clear the flag again.
    if (g_bOpen.exchange(true)) {
        return AUDCAP_STREAM_BUSY;
    }
    // For failures after Aud3Setup has succeeded. The flag is cleared last, so that another open
    // cannot set the library up before this one has ended it.
    const auto Fail = [&](const std::string& strText) {
        Aud3Endup();
        g_bOpen = false;
        return Refuse(strText, pszError, dwErrorSize);
    };
    if (!Aud3Setup()) {
        g_bOpen = false;
        return Refuse(ErrorText("Aud3Setup"), pszError, dwErrorSize);
    }
    if (pConfig->dwIntervalMs != 0 && !Aud3SetCallbackInterval(pConfig->dwIntervalMs)) {
        return Fail(ErrorText("Aud3SetCallbackInterval"));
    }
    auto* pStream = new AUDCAP_STREAM;
    pStream->vecChannels.assign(pConfig->pChannels, pConfig->pChannels + pConfig->dwChannelCount);
    AUDCAP_STREAM_INFO& info = pStream->Info;
    for (std::size_t i = 0; i < pStream->vecChannels.size(); ++i) {
        const AUDCAP_STREAM_CHANNEL& channel = pStream->vecChannels[i];
        std::uint32_t dwRate = 0;
        std::uint32_t dwBits = 0;
        // A rate or size of 0 in the configuration keeps what the channel has. The values are read
        // back either way, so Info holds what is really in force.
        if ((pConfig->dwSampleFreq != 0 && !Aud3SetSampleFreq(channel.dwBoard, channel.dwChannel, pConfig->dwSampleFreq)) ||
            (pConfig->dwBitsPerSample != 0 &&
             !Aud3SetBitsPerSample(channel.dwBoard, channel.dwChannel, pConfig->dwBitsPerSample)) ||
            !Aud3GetSampleFreq(channel.dwBoard, channel.dwChannel, &dwRate) ||
            !Aud3GetBitsPerSample(channel.dwBoard, channel.dwChannel, &dwBits)) {
            delete pStream;
            return Fail(ErrorText("setting a channel's format"));
        }
        // Frames have a single rate and sample size, so each channel is compared with the one
        // before it.
        if (i != 0 && (dwRate != info.dwSampleFreq || dwBits != info.dwBitsPerSample)) {
            delete pStream;
            return Fail("the channels have different formats");
        }
        info.dwSampleFreq = dwRate;
        info.dwBitsPerSample = dwBits;
    }
    std::uint32_t dwInterval = 0;
    Aud5GetNotificationPeriod(pStream->vecChannels[0].dwBoard, &dwInterval);
    info.dwSize = sizeof(info);
    info.dwChannelCount = pConfig->dwChannelCount;
    info.dwBytesPerFrame = pConfig->dwChannelCount * (info.dwBitsPerSample / 8);
    info.dwIntervalMs = dwInterval;
    // 10 ms at 48000 Hz makes 480 frames; with the default of 8 periods the ring holds 3840.
    info.dwPeriodFrames = dwInterval * info.dwSampleFreq / 1000;
    info.dwPeriods = pConfig->dwPeriods == 0 ? 8 : pConfig->dwPeriods;
    info.dwBufferFrames = info.dwPeriods * info.dwPeriodFrames;
    info.dwMethod = pConfig->dwMethod;
    pStream->nSampleBytes = info.dwBitsPerSample / 8;
    pStream->vecPending.resize(pConfig->dwChannelCount);
    pStream->vecRing.resize(static_cast<std::size_t>(info.dwBufferFrames) * info.dwBytesPerFrame);
    pStream->nEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (const AUDCAP_STREAM_CHANNEL& channel : pStream->vecChannels) {
        if (!Aud3SetCaptureEnable(channel.dwBoard, channel.dwChannel, 1)) {
            close(pStream->nEventFd);
            delete pStream;
            return Fail(ErrorText("Aud3SetCaptureEnable"));
        }
    }
    // Comes after the ring, the queues and the descriptor are ready, because OnCapture may use
    // them as soon as capture runs.
    if (!Aud3SetOnCallBacks(CMN5_CAPTURE_CALLBACK_ONCAPTURE, nullptr, OnCapture, nullptr, pStream) || !Aud3Run()) {
        close(pStream->nEventFd);
        delete pStream;
        return Fail(ErrorText("Aud3Run"));
    }
    *ppStream = pStream;
    return AUDCAP_STREAM_OK;
}

int32_t AudcapStreamRead(AUDCAP_STREAM* pStream, void* pFrames, uint32_t dwFrames, uint32_t dwTimeoutMs,
                         uint32_t* pdwFramesRead)
{
    if (pdwFramesRead != nullptr) {
        *pdwFramesRead = 0;
    }
    if (pStream == nullptr || (pFrames == nullptr && dwFrames != 0)) {
        return AUDCAP_STREAM_INVALID;
    }
    std::unique_lock<std::mutex> guard(pStream->Lock);
    // Stop and overrun end the wait as well, so a reader does not sit out its timeout for frames
    // that may not come.
    const auto Ready = [&] { return pStream->dwCount >= dwFrames || pStream->bStopped || pStream->bOverrunPending; };
    if (dwTimeoutMs == 0xFFFFFFFFu) {
        pStream->Changed.wait(guard, Ready);
    } else {
        pStream->Changed.wait_for(guard, std::chrono::milliseconds(dwTimeoutMs), Ready);
    }
    // An overrun is reported before any data and with 0 frames read; the next call goes on with
    // the oldest frame still kept.
    if (pStream->bOverrunPending) {
        pStream->bOverrunPending = false;
        pStream->UpdateDescriptor();
        return AUDCAP_STREAM_OVERRUN;
    }
    // A timeout still hands over what is there: asked for 480 with 200 in the ring, it copies 200
    // and returns AUDCAP_STREAM_TIMEOUT, so callers must look at the count.
    const std::uint32_t dwTake = std::min(dwFrames, pStream->dwCount);
    const std::size_t nFrameBytes = pStream->Info.dwBytesPerFrame;
    for (std::uint32_t f = 0; f < dwTake; ++f) {
        std::memcpy(static_cast<std::uint8_t*>(pFrames) + f * nFrameBytes,
                    &pStream->vecRing[((pStream->qwHead + f) % pStream->Info.dwBufferFrames) * nFrameBytes], nFrameBytes);
    }
    pStream->qwHead += dwTake;
    pStream->dwCount -= dwTake;
    pStream->qwRead += dwTake;
    pStream->UpdateDescriptor();
    if (pdwFramesRead != nullptr) {
        *pdwFramesRead = dwTake;
    }
    // After a stop the remaining frames are delivered as a success, even if fewer than asked for;
    // AUDCAP_STREAM_STOPPED follows once the ring is empty.
    if (dwTake == dwFrames || (pStream->bStopped && dwTake != 0)) {
        return AUDCAP_STREAM_OK;
    }
    return pStream->bStopped ? AUDCAP_STREAM_STOPPED : AUDCAP_STREAM_TIMEOUT;
}

uint32_t AudcapStreamAvailable(const AUDCAP_STREAM* pStream)
{
    auto* pMutable = const_cast<AUDCAP_STREAM*>(pStream);
    std::lock_guard<std::mutex> guard(pMutable->Lock);
    return pMutable->dwCount;
}

int AudcapStreamDescriptor(const AUDCAP_STREAM* pStream) { return pStream == nullptr ? -1 : pStream->nEventFd; }

int32_t AudcapStreamDiscard(AUDCAP_STREAM* pStream)
{
    std::lock_guard<std::mutex> guard(pStream->Lock);
    // Moving the head past the discarded frames keeps the index and time of later frames right.
    // They count neither as read nor as dropped.
    pStream->qwHead += pStream->dwCount;
    pStream->dwCount = 0;
    pStream->bOverrunPending = false;
    pStream->UpdateDescriptor();
    return AUDCAP_STREAM_OK;
}

int32_t AudcapStreamStop(AUDCAP_STREAM* pStream)
{
    if (pStream == nullptr) {
        return AUDCAP_STREAM_INVALID;
    }
    // Lets Aud3Stop run once, although AudcapStreamClose calls this function again after an
    // explicit stop.
    if (!pStream->bStopCalled.exchange(true)) {
        Aud3Stop();  // without the lock: the callback takes it
        std::lock_guard<std::mutex> guard(pStream->Lock);
        pStream->bStopped = true;
        pStream->UpdateDescriptor();
        pStream->Changed.notify_all();
    }
    return AUDCAP_STREAM_OK;
}

int32_t AudcapStreamGetInfo(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_INFO* pInfo)
{
    // The caller sets dwSize beforehand; a structure of another size is refused and left
    // untouched.
    if (pStream == nullptr || pInfo == nullptr || pInfo->dwSize != sizeof(*pInfo)) {
        return AUDCAP_STREAM_INVALID;
    }
    *pInfo = pStream->Info;
    return AUDCAP_STREAM_OK;
}

int32_t AudcapStreamGetStatus(const AUDCAP_STREAM* pStream, AUDCAP_STREAM_STATUS* pStatus)
{
    if (pStream == nullptr || pStatus == nullptr || pStatus->dwSize != sizeof(*pStatus)) {
        return AUDCAP_STREAM_INVALID;
    }
    auto* pMutable = const_cast<AUDCAP_STREAM*>(pStream);
    std::lock_guard<std::mutex> guard(pMutable->Lock);
    *pStatus = {};
    pStatus->dwSize = sizeof(*pStatus);
    pStatus->dwState = pStream->bStopped ? AUDCAP_STREAM_STATE_STOPPED : AUDCAP_STREAM_STATE_RUNNING;
    pStatus->qwFramesCaptured = pStream->qwAssembled;
    pStatus->qwFramesRead = pStream->qwRead;
    pStatus->qwFramesDropped = pStream->qwDropped;
    pStatus->qwOverruns = pStream->qwOverruns;
    pStatus->dwFramesAvailable = pStream->dwCount;
    pStatus->dwChannelCount = pStream->Info.dwChannelCount;
    // 0 stands for no frame waiting.
    pStatus->llNextFrameTimeNs = pStream->dwCount == 0 ? 0 : pStream->TimeOf(pStream->qwHead);
    return AUDCAP_STREAM_OK;
}

void AudcapStreamClose(AUDCAP_STREAM* pStream)
{
    if (pStream == nullptr) {
        return;
    }
    // Capture must have stopped before the stream is deleted, as the callback holds a pointer to
    // it. The open flag is released last, when the library is free for another stream.
    AudcapStreamStop(pStream);
    Aud3Endup();
    close(pStream->nEventFd);
    delete pStream;
    g_bOpen = false;
}

const char* AudcapStreamResultText(int32_t nResult)
{
    // Indexed by the result code itself, so the order of the texts matters.
    static const char* const s_apszTexts[] = {"done", "timed out", "overrun", "stopped", "busy", "invalid argument", "failed"};
    return nResult >= 0 && nResult < 7 ? s_apszTexts[nResult] : "unknown result";
}

}  // extern "C"
