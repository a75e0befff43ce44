// The Python module audcap: the card's stream of frames as numpy arrays, with their times.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "audcap/virtual_card.h"
#include "py_errors.h"
#include "py_stream.h"

namespace py = pybind11;

namespace {

// Nanoseconds as seconds, for the float times beside the exact ones.
py::object Seconds(bool bValid, std::int64_t llNs)
{
    // Both branches are wrapped in py::object because the conditional operator needs one type for
    // a float and None. 1500000000 ns gives 1.5. Near 1.7e9 s, a present-day UTC time,
    // neighbouring doubles lie some 238 ns apart, so the float is only good to that step; the _ns
    // properties keep the exact count.
    return bValid ? py::object(py::float_(static_cast<double>(llNs) / 1e9)) : py::object(py::none());
}

// With bValid false the number is left unread and the caller gets None, so a stale or zero time
// can't pass for a real one.
py::object Nanoseconds(bool bValid, std::int64_t llNs)
{
    return bValid ? py::object(py::int_(llNs)) : py::object(py::none());
}

// Builds a new list at each call, in the vector's order, so changes made to it in Python don't
// reach the stream. The tuples have the form PyStreamChannels accepts, so info.channels can be
// passed as the channels of another Stream.
py::list ChannelPairs(const std::vector<AUDCAP_STREAM_CHANNEL>& vecChannels)
{
    py::list pairs;
    for (const AUDCAP_STREAM_CHANNEL& channel : vecChannels) {
        pairs.append(py::make_tuple(channel.dwBoard, channel.dwChannel));
    }
    return pairs;
}

// Error derives from RuntimeError and Overrun from Error, so a handler for audcap.Error catches
// both; a caller who treats lost frames differently must catch Overrun first.
void DefineErrors(py::module_& module)
{
    // Static, because the translator below runs long after this function has returned and, having
    // no captures, can reach the exception types only through static storage.
    static py::exception<CPyStreamError> s_Error(module, "Error", PyExc_RuntimeError);
    s_Error.doc() = "The stream refused or failed. reason: the text, naming the value and the rule; "
                    "result: the stream layer's result code.";
    static py::exception<CPyOverrun> s_Overrun(module, "Overrun", s_Error.ptr());
    s_Overrun.doc() = "The reader fell behind and frames were dropped. dropped: how many; first_frame: "
                      "the index of the first dropped. The next read goes on after them.";
    // What neither handler catches, such as py::value_error from a bad argument, leaves the lambda
    // again, and pybind11 offers it to the translators registered earlier.
    py::register_exception_translator([](std::exception_ptr pException) {
        try {
            if (pException) {
                std::rethrow_exception(pException);
            }
        } catch (const CPyOverrun& overrun) {
            // CPyOverrun derives from CPyStreamError, so its handler must stand first, or the
            // general one would take it and the counts would be lost. The Python class is called
            // to make an instance, since the attributes need one to be set on. For 480 frames lost
            // from index 9600, dropped is 480, first_frame is 9600 and reason reads "480 frames
            // dropped from frame 9600 on: the reader fell behind".
            py::object error = py::handle(s_Overrun.ptr())(overrun.what());
            error.attr("reason") = overrun.what();
            error.attr("result") = overrun.Result();
            error.attr("dropped") = overrun.Dropped();
            error.attr("first_frame") = overrun.FirstFrame();
            PyErr_SetObject(s_Overrun.ptr(), error.ptr());
        } catch (const CPyStreamError& failure) {
            py::object error = py::handle(s_Error.ptr())(failure.what());
            error.attr("reason") = failure.what();
            error.attr("result") = failure.Result();
            PyErr_SetObject(s_Error.ptr(), error.ptr());
        }
    });
}

// None of these types gets an init, so Python can't construct one; it receives them from Stream's
// methods. Those return them by value, which makes each a snapshot that later captures don't
// change.
void DefineValues(py::module_& module)
{
    // One flag, bValid, covers both clocks: the four time properties are either all None or all
    // set. frame can be read in either case.
    py::class_<PY_READ_TIME>(module, "Time",
                             "Where a read's first frame lies in the stream and when it was captured "
                             "(None while the card's clock is not known yet).")
        .def_readonly("frame", &PY_READ_TIME::qwFrame, "index of the frame since the stream opened")
        .def_property_readonly(
            "utc_ns", [](const PY_READ_TIME& t) { return Nanoseconds(t.bValid, t.llUtcNs); },
            "capture time, nanoseconds since 1970-01-01 UTC")
        .def_property_readonly(
            "monotonic_ns", [](const PY_READ_TIME& t) { return Nanoseconds(t.bValid, t.llMonotonicNs); },
            "capture time on time.monotonic_ns()'s clock")
        .def_property_readonly(
            "utc", [](const PY_READ_TIME& t) { return Seconds(t.bValid, t.llUtcNs); },
            "capture time in seconds, as time.time() counts")
        .def_property_readonly(
            "monotonic", [](const PY_READ_TIME& t) { return Seconds(t.bValid, t.llMonotonicNs); },
            "capture time in seconds, as time.monotonic() counts")
        .def("__repr__", [](const PY_READ_TIME& t) {
            // Follows the properties: without a valid clock it prints audcap.Time(frame=960,
            // utc_ns=None, monotonic_ns=None) and not the raw numbers.
            return "audcap.Time(frame=" + std::to_string(t.qwFrame) +
                   ", utc_ns=" + (t.bValid ? std::to_string(t.llUtcNs) : "None") +
                   ", monotonic_ns=" + (t.bValid ? std::to_string(t.llMonotonicNs) : "None") + ")";
        });

    // Joins two sources: the structure the stream filled in after the open, and the channel list
    // CPyStream resolved from the caller's arguments.
    py::class_<PY_STREAM_INFO>(module, "Info", "What a stream captures.")
        .def_property_readonly("rate", [](const PY_STREAM_INFO& i) { return i.Info.dwSampleFreq; }, "Hz")
        .def_property_readonly("bits", [](const PY_STREAM_INFO& i) { return i.Info.dwBitsPerSample; },
                               "8 (numpy uint8, silence 128) or 16 (int16)")
        .def_property_readonly("channels", [](const PY_STREAM_INFO& i) { return ChannelPairs(i.vecChannels); },
                               "(board, channel) of each column, in order")
        .def_property_readonly("period", [](const PY_STREAM_INFO& i) { return i.Info.dwPeriodFrames; },
                               "frames per period (one notification interval)")
        .def_property_readonly("interval_ms", [](const PY_STREAM_INFO& i) { return i.Info.dwIntervalMs; })
        .def_property_readonly("periods", [](const PY_STREAM_INFO& i) { return i.Info.dwPeriods; },
                               "periods the stream's ring holds")
        .def_property_readonly("buffer", [](const PY_STREAM_INFO& i) { return i.Info.dwBufferFrames; },
                               "frames the ring holds")
        .def_property_readonly("virtual", [](const PY_STREAM_INFO& i) { return i.Info.dwVirtual != 0; },
                               "True when the virtual card stands in for the boards");

    // With frame 1000, monotonic_ns 5000000000 and frame_ns 20000, frame 1500 was captured at
    // 5000000000 + 500 x 20000 = 5010000000. frame, frame_ns, rate_ppm and stamps are passed on
    // whatever the flag says, so valid must be checked before times are reckoned from them.
    py::class_<AUDCAP_STREAM_CLOCK>(module, "Clock",
                                    "The stream's clock model: frame n was captured at monotonic_ns + "
                                    "(n - frame) x frame_ns (None while the model has no fit).")
        .def_property_readonly("valid",
                               [](const AUDCAP_STREAM_CLOCK& c) { return (c.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0; })
        .def_readonly("frame", &AUDCAP_STREAM_CLOCK::qwFrame, "the reference frame")
        .def_property_readonly("monotonic_ns",
                               [](const AUDCAP_STREAM_CLOCK& c) {
                                   return Nanoseconds((c.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0, c.llMonotonicNs);
                               })
        .def_property_readonly(
            "utc_ns",
            [](const AUDCAP_STREAM_CLOCK& c) { return Nanoseconds((c.dwFlags & AUDCAP_STREAM_TIME_VALID) != 0, c.llUtcNs); })
        .def_readonly("frame_ns", &AUDCAP_STREAM_CLOCK::dblFrameNs, "one frame's length on the monotonic clock")
        .def_readonly("rate_ppm", &AUDCAP_STREAM_CLOCK::dblRatePpm,
                      "the card's rate against the system clock, parts per million (above 0: fast)")
        .def_readonly("stamps", &AUDCAP_STREAM_CLOCK::qwStamps, "block stamps taken in since the open");

    // Any state but the running one reads as running = False. available here is the stream's own
    // count, while Stream.available adds the frames an interrupted read left in CPyStream.
    py::class_<AUDCAP_STREAM_STATUS>(module, "Status", "A stream's counts now.")
        .def_property_readonly("running",
                               [](const AUDCAP_STREAM_STATUS& s) { return s.dwState == AUDCAP_STREAM_STATE_RUNNING; })
        .def_readonly("frames_captured", &AUDCAP_STREAM_STATUS::qwFramesCaptured)
        .def_readonly("frames_read", &AUDCAP_STREAM_STATUS::qwFramesRead)
        .def_readonly("frames_dropped", &AUDCAP_STREAM_STATUS::qwFramesDropped)
        .def_readonly("overruns", &AUDCAP_STREAM_STATUS::qwOverruns)
        .def_readonly("available", &AUDCAP_STREAM_STATUS::dwFramesAvailable)
        .def_property_readonly(
            "gaps",
            [](const AUDCAP_STREAM_STATUS& s) {
                // Only the first dwChannelCount entries are taken, so 2 channels give a list of 2.
                // The vector becomes a Python list through pybind11/stl.h; without that include
                // the property would fail when read.
                return std::vector<std::uint64_t>(s.aqwGaps, s.aqwGaps + s.dwChannelCount);
            },
            "per channel: blocks missing, short or long")
        .def_property_readonly(
            "gap_frames",
            [](const AUDCAP_STREAM_STATUS& s) {
                return std::vector<std::uint64_t>(s.aqwGapFrames, s.aqwGapFrames + s.dwChannelCount);
            },
            "per channel: frames of silence put in");
}

}  // namespace

PYBIND11_MODULE(audcap, module)
{
    module.doc() = "Capture from the audcap boards (or the virtual card) as numpy arrays.";
    // numpy is imported once, here, so that a missing numpy fails the import rather than a read.
    py::module_::import("numpy");
    DefineErrors(module);
    // Registered ahead of Stream so that the signatures pybind11 writes into the docstrings of
    // Stream's methods name audcap.Time and the others; a type registered later would appear there
    // under its C++ name.
    DefineValues(module);

    // The Python object owns the CPyStream: when its last reference goes, ~CPyStream closes a
    // stream the caller left open. The methods are entered with the GIL held; Read, Stop and Close
    // let go of it themselves.
    py::class_<CPyStream>(module, "Stream",
                          "A stream of frames from the card over the listed channels.\n\n"
                          "channels: None (every channel of each board), channel numbers (on each listed "
                          "board), or (board, channel) pairs. board: a board number or a list of them. "
                          "rate, bits, interval_ms: 0 keeps the card's. periods: the ring's size (0: the "
                          "default). virtual: True for the virtual card, False for the boards only, None for "
                          "the boards when present else the virtual card; virtual_boards: its board count.")
        .def(py::init([](py::object channels, py::object board, std::uint32_t dwRate, std::uint32_t dwBits,
                         std::uint32_t dwIntervalMs, std::uint32_t dwPeriods, std::optional<bool> isVirtual,
                         std::uint32_t dwVirtualBoards) {
                 // channels and board stay plain Python objects here, as they may be numbers, text
                 // or lists; PyStreamChannels checks them. The numeric settings are converted by
                 // pybind11 before this body runs, so rate=-1 is already a TypeError. For virtual,
                 // None arrives as an empty optional and is thus kept apart from False.
                 PY_STREAM_ARGS args;
                 args.Channels = std::move(channels);
                 args.Board = std::move(board);
                 args.dwRate = dwRate;
                 args.dwBits = dwBits;
                 args.dwIntervalMs = dwIntervalMs;
                 args.dwPeriods = dwPeriods;
                 args.Virtual = isVirtual;
                 args.dwVirtualBoards = dwVirtualBoards;
                 // pybind11 takes ownership of the pointer. If the constructor throws, the new
                 // expression frees the memory and Python gets the exception and no object.
                 return new CPyStream(args);
             }),
             py::kw_only(), py::arg("channels") = py::none(), py::arg("board") = 0, py::arg("rate") = 0,
             py::arg("bits") = 0, py::arg("interval_ms") = 0, py::arg("periods") = 0,
             py::arg("virtual") = py::none(), py::arg("virtual_boards") = 0)
        .def("read", &CPyStream::Read, py::arg("frames"), py::arg("timeout") = py::none(),
             "(frames, time): a numpy array (frames, channels) and the audcap.Time of its first frame. "
             "Waits for all frames, up to timeout seconds (None: no limit); fewer come after a stop or "
             "a time-out, none once a stopped stream is empty. Raises audcap.Overrun when frames were "
             "dropped since the last read. A read ended by a signal's exception (Ctrl-C) loses no frame: "
             "those it had taken are the first of the next read.")
        .def("stop", &CPyStream::Stop, "Stops the card; the frames captured before can still be read.")
        .def("close", &CPyStream::Close, "Stops and closes the stream (a read in another thread ends first).")
        .def_property_readonly("closed", &CPyStream::IsClosed)
        .def_property_readonly("info", &CPyStream::Info)
        .def_property_readonly("status", &CPyStream::Status)
        .def_property_readonly("available", &CPyStream::Available, "frames waiting to be read")
        .def_property_readonly("clock", &CPyStream::Clock, "the clock model now (audcap.Clock)")
        .def("frame_time", &CPyStream::FrameTime, py::arg("frame"),
             "the audcap.Time of a frame index, from the clock model now")
        .def("frame_at", &CPyStream::FrameAt, py::arg("monotonic_ns"),
             "the index of the frame being captured at a time.monotonic_ns() moment (None: no clock yet)")
        .def("discard", &CPyStream::Discard,
             "Drops the frames waiting (and an overrun not yet reported); the next read starts with the "
             "next period captured.")
        .def("fileno", &CPyStream::FileNo,
             "A descriptor that polls readable while a period waits, an overrun is to be reported or "
             "the stream is stopped (for select and asyncio's add_reader); never read or close it.")
        .def("__repr__",
             [](CPyStream& stream) {
                 // Tested first because Info() raises ValueError on a closed stream. An open one
                 // reads, for example, "audcap.Stream 2 channels, 48000 Hz, 16 bits, virtual card"
                 // between angle brackets.
                 if (stream.IsClosed()) {
                     return std::string("<audcap.Stream closed>");
                 }
                 const AUDCAP_STREAM_INFO info = stream.Info().Info;
                 return "<audcap.Stream " + std::to_string(info.dwChannelCount) +
                        (info.dwChannelCount == 1 ? " channel, " : " channels, ") + std::to_string(info.dwSampleFreq) +
                        " Hz, " + std::to_string(info.dwBitsPerSample) + " bits" +
                        (info.dwVirtual != 0 ? ", virtual card>" : ">");
             })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](CPyStream& stream, const py::args&) { stream.Close(); });

    // The same limits PyStreamChannels gives the list grammar for channel and board text;
    // channels=None expands to CHANNELS_PER_BOARD channels on each listed board.
    module.attr("CHANNELS_PER_BOARD") = AUD_CHANNELS_PER_BOARD;
    module.attr("BOARDS_MAX") = AUD_BOARDS_MAX;
    // Needs no open stream: the board and channel numbers are its only input.
    module.def(
        "virtual_signal_freq",
        [](std::uint32_t dwBoard, std::uint32_t dwChannel) { return AUDCAP_VCARD_SIGNAL_FREQ(dwBoard, dwChannel); },
        py::arg("board"), py::arg("channel"), "Hz of the sine the virtual card puts on a channel");
}
