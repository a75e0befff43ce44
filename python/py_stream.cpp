// audcap.Stream: opens, reads, stops and closes one stream of the stream layer for Python.
#include "py_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "py_channels.h"
#include "py_errors.h"

namespace py = pybind11;

namespace {

// A read that waits without limit still comes back this often to let Python handle its
// signals (Ctrl-C), since the wait itself runs without the GIL.
constexpr std::uint32_t SIGNAL_CHECK_MS = 200;

// A result of the stream's calls that is neither success nor a read's own outcome.
[[noreturn]] void RaiseResult(std::int32_t nResult)
{
    throw CPyStreamError(nResult, nResult == AUDCAP_STREAM_BUSY ? "another thread is reading this stream"
                                                                : AudcapStreamResultText(nResult));
}

}  // namespace

// ---- Calls on the open stream -----------------------------------------------------------

CPyStream::CCall::CCall(CPyStream& stream) : m_Owner(stream), m_pStream(nullptr)
{
    std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
    // The test comes before the count goes up: a constructor that throws gets no destructor call,
    // so a count raised first would never come down and Close() would wait for ever.
    if (m_Owner.m_bClosing) {
        throw py::value_error("the stream is closed");
    }
    ++m_Owner.m_dwCalls;
    // Stays valid for this object's life, since Close() destroys the stream only once m_dwCalls is
    // back at 0.
    m_pStream = m_Owner.m_pStream;
}

CPyStream::CCall::~CCall()
{
    // The count changes under the lock, so Close() can't miss the last call's end between its test
    // and its wait.
    std::lock_guard<std::mutex> lock(m_Owner.m_Lock);
    --m_Owner.m_dwCalls;
    m_Owner.m_Changed.notify_all();
}

// ---- Open and close ---------------------------------------------------------------------

CPyStream::CPyStream(const PY_STREAM_ARGS& args)
{
    // Parsed first, while the GIL is held and no stream is open, so a bad list raises with nothing
    // to undo. The vector is a member because config points into it during the open and Info()
    // returns it later.
    m_vecChannels = PyStreamChannels(args.Channels, args.Board);
    AUDCAP_STREAM_CONFIG config{};
    config.dwSize = sizeof(config);
    config.dwChannelCount = static_cast<std::uint32_t>(m_vecChannels.size());
    config.pChannels = m_vecChannels.data();
    config.dwSampleFreq = args.dwRate;
    config.dwBitsPerSample = args.dwBits;
    config.dwIntervalMs = args.dwIntervalMs;
    config.dwPeriods = args.dwPeriods;
    config.dwMethod = CAPTURE_METHOD_CALLBACK;
    config.dwStampMode = AUDCAP_STREAM_STAMPS_TIME;
    config.dwCard = !args.Virtual.has_value() ? AUDCAP_STREAM_CARD_ANY
                    : *args.Virtual           ? AUDCAP_STREAM_CARD_VIRTUAL
                                              : AUDCAP_STREAM_CARD_BOARD;
    config.dwVirtualBoards = args.dwVirtualBoards;
    char szError[ERROR_TEXT_SIZE] = {};
    std::int32_t nResult = AUDCAP_STREAM_OK;
    {
        py::gil_scoped_release release;
        nResult = AudcapStreamOpen(&config, &m_pStream, szError, sizeof(szError));
    }
    if (nResult == AUDCAP_STREAM_OK) {
        m_Info.dwSize = sizeof(m_Info);
        nResult = AudcapStreamGetInfo(m_pStream, &m_Info);
        if (nResult != AUDCAP_STREAM_OK) {
            std::snprintf(szError, sizeof(szError), "the stream tells no information: %s",
                          AudcapStreamResultText(nResult));
            // A constructor that throws gets no destructor call, so the opened stream must be
            // closed here or it would leak.
            AudcapStreamClose(m_pStream);
            m_pStream = nullptr;
        }
    }
    if (nResult != AUDCAP_STREAM_OK) {
        throw CPyStreamError(nResult, szError);
    }
}

CPyStream::~CPyStream()
{
    // The last reference is gone, so no call can be in flight; a failure here has nobody to
    // tell.
    try {
        Close();
    } catch (...) {
    }
}

void CPyStream::Close()
{
    // m_Lock is never held while the GIL is taken: a thread with the GIL may be waiting for it.
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // A second closer waits until the first has finished, so when close() returns the stream
        // is gone for either caller.
        if (m_bClosing) {
            lock.unlock();
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> closeLock(m_Lock);  // let go before the GIL comes back
            m_Changed.wait(closeLock, [this] { return m_bClosed; });
            return;
        }
        // From here each new CCall throws, so m_dwCalls can only fall.
        m_bClosing = true;
    }
    {
        // A read in another thread wakes at the stop and ends; the close waits for it.
        py::gil_scoped_release release;
        // Declared after release and so destroyed before it: m_Lock is free again when the GIL is
        // taken back.
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_dwCalls > 0) {
            // The lock is dropped for the stop because a call that ends meanwhile needs it in
            // ~CCall. With no call running this step is skipped.
            lock.unlock();
            AudcapStreamStop(m_pStream);
            lock.lock();
            m_Changed.wait(lock, [this] { return m_dwCalls == 0; });
        }
        // No call is running and no new one can start, so nobody else uses m_pStream now; with the
        // lock free, IsClosed() needn't wait for the close.
        lock.unlock();
        AudcapStreamClose(m_pStream);
        lock.lock();
        m_pStream = nullptr;
        m_bClosed = true;
        m_Changed.notify_all();
    }
}

bool CPyStream::IsClosed()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // m_bClosing rather than m_bClosed: true from the moment calls are refused, even while the
    // close still waits for a read.
    return m_bClosing;
}

// ---- Reading ----------------------------------------------------------------------------

py::tuple CPyStream::Read(std::int64_t llFrames, const py::object& timeout)
{
    if (llFrames < 1 || llFrames > static_cast<std::int64_t>(UINT32_MAX)) {
        throw py::value_error("read of " + std::to_string(llFrames) + " frames: a read takes 1 to " +
                              std::to_string(UINT32_MAX));
    }
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (!timeout.is_none()) {
        const double dblSeconds = timeout.cast<double>();
        // Written as a negation so that NaN, for which the comparison is false, is refused too.
        // The upper bound keeps the conversion in range: 1e6 s is 1e15 ns, far below the 64-bit
        // limit of about 9.2e18.
        if (!(dblSeconds >= 0) || dblSeconds > 1e6) {
            throw py::value_error("timeout " + py::repr(timeout).cast<std::string>() +
                                  ": seconds from 0 to 1e6, or None to wait without limit");
        }
        // One point in time for the whole read, fixed before the first wait, so the rounds of the
        // loop share the timeout.
        deadline = Clock::now() +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dblSeconds));
    }
    const CCall call(*this);
    if (m_PendingOverrun.has_value()) {
        const AUDCAP_STREAM_READ_INFO overrun = *m_PendingOverrun;
        // Cleared before the throw, so a drop is reported once and the next read goes on with the
        // frames after it.
        m_PendingOverrun.reset();
        throw CPyOverrun(overrun.qwFirstFrame, overrun.qwFramesDropped);
    }
    const std::uint32_t dwFrames = static_cast<std::uint32_t>(llFrames);
    const std::uint32_t dwChannels = m_Info.dwChannelCount;
    // The array is allocated for the whole request up front and the stream writes straight into
    // it: one row per frame, one column per channel.
    py::array frames = m_Info.dwBitsPerSample == 8
                           ? py::array(py::array_t<std::uint8_t>({static_cast<py::ssize_t>(dwFrames),
                                                                  static_cast<py::ssize_t>(dwChannels)}))
                           : py::array(py::array_t<std::int16_t>({static_cast<py::ssize_t>(dwFrames),
                                                                  static_cast<py::ssize_t>(dwChannels)}));
    auto* pbyFrames = static_cast<std::uint8_t*>(frames.mutable_data());
    std::uint32_t dwCopied = 0;
    std::optional<AUDCAP_STREAM_READ_INFO> first;  // the read that brought the first frame
    AUDCAP_STREAM_READ_INFO last{};
    last.dwSize = sizeof(last);
    if (!m_vecPending.empty()) {
        // Copied before TakePending moves m_PendingInfo on to the frames it leaves.
        first = m_PendingInfo;
        dwCopied = TakePending(call.Get(), pbyFrames, dwFrames);
    }
    // Entered only if saved frames didn't fill the request, hence with m_vecPending empty; that is
    // why an interrupted read may overwrite it below.
    while (dwCopied < dwFrames) {
        std::uint32_t dwWaitMs = SIGNAL_CHECK_MS;
        if (deadline.has_value()) {
            // Rounded up, so that 0.3 ms left waits 1 ms instead of spinning with zero waits until
            // the deadline. A timeout of 450 ms gives waits of about 200, 200 and 50 ms if no
            // frames come; a timeout of 0 still makes one call, with a wait of 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            dwWaitMs = left <= 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(left, SIGNAL_CHECK_MS));
        }
        std::uint32_t dwRead = 0;
        std::int32_t nResult = AUDCAP_STREAM_OK;
        {
            py::gil_scoped_release release;
            nResult = AudcapStreamReadTimed(call.Get(),
                                            pbyFrames + static_cast<std::size_t>(dwCopied) * m_Info.dwBytesPerFrame,
                                            dwFrames - dwCopied, dwWaitMs, &dwRead, &last);
        }
        // The returned time belongs to row 0, so later rounds must not replace it.
        if (dwRead > 0 && !first.has_value()) {
            first = last;
        }
        dwCopied += dwRead;
        if (nResult == AUDCAP_STREAM_OVERRUN) {
            if (dwCopied == 0) {
                throw CPyOverrun(last.qwFirstFrame, last.qwFramesDropped);
            }
            m_PendingOverrun = last;  // the frames before the drop go out first
            break;
        }
        if (nResult == AUDCAP_STREAM_TIMEOUT) {
            // Checked before the signals, so a read whose time is up returns the frames it has.
            if (deadline.has_value() && Clock::now() >= *deadline) {
                break;
            }
            // Needs the GIL, which is back since the block above ended. A handler that returns
            // normally gives 0 and the wait goes on; one that raises, as Python's default for
            // Ctrl-C does, ends the read.
            if (PyErr_CheckSignals() != 0) {
                // The frames taken so far are the next read's first: an interrupted read loses none.
                if (dwCopied != 0) {
                    m_vecPending.assign(pbyFrames, pbyFrames + static_cast<std::size_t>(dwCopied) * m_Info.dwBytesPerFrame);
                    m_PendingInfo = *first;
                }
                throw py::error_already_set();
            }
            continue;
        }
        if (nResult == AUDCAP_STREAM_OK || nResult == AUDCAP_STREAM_STOPPED) {
            break;  // all frames, or all there are before a stop or a drop
        }
        RaiseResult(nResult);
    }
    // Cuts off the rows that were not filled; a read that got nothing returns shape (0, channels).
    if (dwCopied < dwFrames) {
        frames.resize({static_cast<py::ssize_t>(dwCopied), static_cast<py::ssize_t>(dwChannels)});
    }
    // With no frame read, the position and time are those the last call left in last.
    const AUDCAP_STREAM_READ_INFO& info = first.has_value() ? *first : last;
    const PY_READ_TIME time{(info.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0, info.qwFirstFrame,
                            info.llFirstFrameMonotonicNs, info.llFirstFrameUtcNs};
    return py::make_tuple(frames, time);
}

// ---- Control and state ------------------------------------------------------------------

void CPyStream::Stop()
{
    const CCall call(*this);
    py::gil_scoped_release release;
    AudcapStreamStop(call.Get());
}

// Hands out frames an interrupted read had saved, at most dwFrames, and keeps the rest. With 500
// saved from frame 1000 and a read of 200, it copies 200, keeps 300 and sets the first index to
// 1200.
std::uint32_t CPyStream::TakePending(AUDCAP_STREAM* pStream, std::uint8_t* pbyFrames, std::uint32_t dwFrames)
{
    const std::size_t nFrameBytes = m_Info.dwBytesPerFrame;
    const auto dwTaken = static_cast<std::uint32_t>(std::min<std::size_t>(m_vecPending.size() / nFrameBytes, dwFrames));
    std::memcpy(pbyFrames, m_vecPending.data(), dwTaken * nFrameBytes);
    m_vecPending.erase(m_vecPending.begin(), m_vecPending.begin() + static_cast<std::ptrdiff_t>(dwTaken * nFrameBytes));
    // The frames left keep their place; their first one's time from the clock model.
    m_PendingInfo.qwFirstFrame += dwTaken;
    if (!m_vecPending.empty() &&
        AudcapStreamFrameTime(pStream, m_PendingInfo.qwFirstFrame, &m_PendingInfo.llFirstFrameMonotonicNs,
                              &m_PendingInfo.llFirstFrameUtcNs) != AUDCAP_STREAM_OK) {
        // Without a time for the new first frame the old one must not be passed on; with the flag
        // cleared, the next read shows None.
        m_PendingInfo.dwFlags &= ~AUDCAP_STREAM_TIME_VALID;
    }
    return dwTaken;
}

void CPyStream::Discard()
{
    const CCall call(*this);
    // Frames and a drop held back in this object came out of the stream earlier, so they must go
    // too, or the next read would begin with them.
    m_PendingOverrun.reset();
    m_vecPending.clear();
    const std::int32_t nResult = AudcapStreamDiscard(call.Get());
    if (nResult != AUDCAP_STREAM_OK) {
        RaiseResult(nResult);
    }
}

PY_STREAM_INFO CPyStream::Info()
{
    const CCall call(*this);
    return PY_STREAM_INFO{m_Info, m_vecChannels};
}

AUDCAP_STREAM_STATUS CPyStream::Status()
{
    const CCall call(*this);
    AUDCAP_STREAM_STATUS status{};
    status.dwSize = sizeof(status);
    const std::int32_t nResult = AudcapStreamGetStatus(call.Get(), &status);
    if (nResult != AUDCAP_STREAM_OK) {
        RaiseResult(nResult);
    }
    return status;
}

std::uint32_t CPyStream::Available()
{
    const CCall call(*this);
    // Frames saved by an interrupted read are held here and no longer in the stream, so they are
    // added; the division is exact, as whole frames are saved.
    return AudcapStreamAvailable(call.Get()) + static_cast<std::uint32_t>(m_vecPending.size() / m_Info.dwBytesPerFrame);
}

int CPyStream::FileNo()
{
    const CCall call(*this);
    return AudcapStreamDescriptor(call.Get());
}

AUDCAP_STREAM_CLOCK CPyStream::Clock()
{
    const CCall call(*this);
    AUDCAP_STREAM_CLOCK clock{};
    clock.dwSize = sizeof(clock);
    const std::int32_t nResult = AudcapStreamGetClock(call.Get(), &clock);
    if (nResult != AUDCAP_STREAM_OK) {
        RaiseResult(nResult);
    }
    return clock;
}

PY_READ_TIME CPyStream::FrameTime(std::uint64_t qwFrame)
{
    const CCall call(*this);
    PY_READ_TIME time;
    time.qwFrame = qwFrame;
    // A failure isn't raised: the frame index is returned with times of None.
    time.bValid = AudcapStreamFrameTime(call.Get(), qwFrame, &time.llMonotonicNs, &time.llUtcNs) == AUDCAP_STREAM_OK;
    return time;
}

std::optional<std::uint64_t> CPyStream::FrameAt(std::int64_t llMonotonicNs)
{
    const CCall call(*this);
    std::uint64_t qwFrame = 0;
    // Any result but OK becomes None in Python, not an exception.
    if (AudcapStreamFrameAt(call.Get(), llMonotonicNs, &qwFrame) != AUDCAP_STREAM_OK) {
        return std::nullopt;
    }
    return qwFrame;
}
