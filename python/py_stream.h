// audcap.Stream: one stream of the stream layer as a Python object. Reads fill numpy arrays
// with the GIL released; refusals become the exceptions of py_errors.h.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "audcap/stream.h"

// Where the frames of a read lie in the stream and when the first was captured.
struct PY_READ_TIME {
    bool bValid = false;       // the times are known
    std::uint64_t qwFrame = 0; // index of the first frame read (of the next one, for none)
    std::int64_t llMonotonicNs = 0;
    std::int64_t llUtcNs = 0;
};

struct PY_STREAM_INFO {
    AUDCAP_STREAM_INFO Info;
    std::vector<AUDCAP_STREAM_CHANNEL> vecChannels;
};

struct PY_STREAM_ARGS {
    pybind11::object Channels;   // None, numbers or pairs (py_channels.h)
    pybind11::object Board;
    std::uint32_t dwRate = 0;
    std::uint32_t dwBits = 0;
    std::uint32_t dwIntervalMs = 0;
    std::uint32_t dwPeriods = 0;
    std::optional<bool> Virtual;  // None: the boards when present, else the virtual card
    std::uint32_t dwVirtualBoards = 0;
};

class CPyStream {
public:
    explicit CPyStream(const PY_STREAM_ARGS& args);
    ~CPyStream();
    CPyStream(const CPyStream&) = delete;
    CPyStream& operator=(const CPyStream&) = delete;

    // Up to dwFrames frames (fewer after a stop or when the time-out passes; none once the
    // stream is stopped and empty) and the time of the first. timeout: seconds, None waits
    // without limit.
    pybind11::tuple Read(std::int64_t llFrames, const pybind11::object& timeout);
    void Stop();
    // Drops the frames waiting and an overrun not yet reported; for the reading thread.
    void Discard();
    void Close();
    bool IsClosed();

    PY_STREAM_INFO Info();
    AUDCAP_STREAM_STATUS Status();
    std::uint32_t Available();
    int FileNo();
    AUDCAP_STREAM_CLOCK Clock();
    // The capture time of a frame, or where the stream was at a moment: from the clock model now.
    PY_READ_TIME FrameTime(std::uint64_t qwFrame);
    std::optional<std::uint64_t> FrameAt(std::int64_t llMonotonicNs);

private:
    // A call on the open stream: refuses a closed one, and keeps Close waiting until it ends.
    class CCall {
    public:
        explicit CCall(CPyStream& stream);
        ~CCall();
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        AUDCAP_STREAM* Get() const { return m_pStream; }

    private:
        CPyStream& m_Owner;
        AUDCAP_STREAM* m_pStream;
    };

    static constexpr std::uint32_t ERROR_TEXT_SIZE = 1024;

    AUDCAP_STREAM* m_pStream = nullptr;
    AUDCAP_STREAM_INFO m_Info{};
    std::vector<AUDCAP_STREAM_CHANNEL> m_vecChannels;
    // Moves up to dwFrames of the frames an interrupted read had taken into pbyFrames, and
    // moves m_PendingInfo on to the first frame left.
    std::uint32_t TakePending(AUDCAP_STREAM* pStream, std::uint8_t* pbyFrames, std::uint32_t dwFrames);

    // An overrun met after a read had frames already: raised by the next read. GIL held.
    std::optional<AUDCAP_STREAM_READ_INFO> m_PendingOverrun;
    // Frames a read interrupted by a signal had taken, and where the first lies: the next
    // read's first frames. GIL held.
    std::vector<std::uint8_t> m_vecPending;
    AUDCAP_STREAM_READ_INFO m_PendingInfo{};

    std::mutex m_Lock;            // guards the three below
    std::condition_variable m_Changed;
    std::uint32_t m_dwCalls = 0;  // CCall objects alive
    bool m_bClosing = false;      // Close has begun: no new call
    bool m_bClosed = false;       // the stream is closed
};
