"""audcap.Stream on the virtual card: the README's example, the samples of every channel in 8 and
16 bits, overruns with their counts, reads that release the GIL, refusals with their reasons,
and the stream's end."""

import asyncio
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import audcap

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
SECONDS_MAX = 60  # a bound for waits on the card, never reached on a healthy run
RING = 256  # periods: seconds of frames, so that a reader on a loaded machine drops none


def expected_samples(board, channel, rate, bits, first_frame, count):
    """The virtual card's sine on one channel from a frame index on (audcap/virtual_card.h)."""
    freq = audcap.virtual_signal_freq(board, channel)
    n = numpy.arange(first_frame, first_frame + count, dtype=numpy.int64)
    x = numpy.sin(2 * numpy.pi * ((freq * n) % rate) / rate)
    return 128 + numpy.round(96 * x) if bits == 8 else numpy.round(24576 * x)


def check_signal(frames, first_frame, channels, rate, bits, gaps=None):
    """Every sample is its channel's sine at its frame index. Where the stream counted gaps on a
    channel (blocks the card served too late for their period, on a loaded machine), only the
    samples before the first that is off are checked: placing late blocks is the stream layer's
    to test, and gaps None means none may be."""
    for column, (board, channel) in enumerate(channels):
        want = expected_samples(board, channel, rate, bits, first_frame, frames.shape[0])
        got = frames[:, column].astype(numpy.int64)
        off = numpy.flatnonzero(numpy.abs(got - want) > 1)
        if off.size and not (gaps is not None and gaps[column] > 0):
            raise AssertionError(f"board {board} channel {channel}: frame {first_frame + off[0]} is "
                                 f"{got[off[0]]}, not {want[off[0]]:.0f} (gaps {gaps})")


def wait_until(predicate, what):
    deadline = time.monotonic() + SECONDS_MAX
    while not predicate():
        assert time.monotonic() < deadline, f"no {what} within {SECONDS_MAX} s"
        time.sleep(0.01)


def test_readme_example_runs_as_printed(tmp_path):
    text = README.read_text()
    match = re.search(r"## Python\n.*?```python\n(.*?)```", text, re.S)
    assert match, "the README has no Python example"
    example = match.group(1)
    dump = tmp_path / "frames.npy"
    check = f"\nimport numpy\nnumpy.save({str(dump)!r}, frames)\nprint('frame', t.frame)\n"
    result = subprocess.run([sys.executable, "-c", example + check], capture_output=True, text=True,
                            timeout=SECONDS_MAX, env=os.environ)
    assert result.returncode == 0, result.stderr
    frames = numpy.load(dump)
    first_frame = int(re.search(r"^frame (\d+)$", result.stdout, re.M).group(1))
    assert frames.dtype == numpy.int16 and frames.shape == (4800, 16)
    check_signal(frames, first_frame, [(0, c) for c in range(16)], 48000, 16)


@pytest.mark.parametrize("bits, dtype, rate, channels, board, boards, listed", [
    (16, numpy.int16, 48000, [(1, 15), (0, 0), (1, 3)], 0, 2, [(1, 15), (0, 0), (1, 3)]),
    (8, numpy.uint8, 8000, None, 0, 1, [(0, c) for c in range(16)]),
    (16, numpy.int16, 22050, [3, 1], 0, 1, [(0, 3), (0, 1)]),
    (8, numpy.uint8, 16000, "0-3,8", 0, 1, [(0, 0), (0, 1), (0, 2), (0, 3), (0, 8)]),
    (16, numpy.int16, 44100, "2, 0", "1,0", 2, [(1, 2), (1, 0), (0, 2), (0, 0)]),
    (16, numpy.int16, 32000, "all", [1], 2, [(1, c) for c in range(16)]),
])
def test_every_channel_carries_its_sine(bits, dtype, rate, channels, board, boards, listed):
    with audcap.Stream(channels=channels, board=board, rate=rate, bits=bits, interval_ms=20, periods=RING,
                       virtual=True, virtual_boards=boards) as s:
        info = s.info
        assert (info.rate, info.bits, info.virtual, info.channels) == (rate, bits, True, listed)
        assert info.period == rate * 20 // 1000
        frames, t = s.read(info.period * 3 + 7)
        assert frames.dtype == dtype and frames.shape == (info.period * 3 + 7, len(listed))
        assert t.frame == 0
        check_signal(frames, t.frame, listed, rate, bits, s.status.gaps)
        more, t2 = s.read(info.period)
        assert t2.frame == t.frame + frames.shape[0]
        check_signal(more, t2.frame, listed, rate, bits, s.status.gaps)


def test_a_reader_that_falls_behind_gets_the_overrun_and_its_count():
    channels = [(0, 0), (0, 5)]
    with audcap.Stream(channels=[0, 5], rate=8000, bits=8, interval_ms=10, periods=4, virtual=True) as s:
        wait_until(lambda: s.status.frames_dropped > 0, "overrun")
        # The ring kept the periods before the drop: they come first (a read that asks for more
        # ends at the drop), then the drop, once.
        kept, t = s.read(s.info.buffer + 10)
        assert t.frame == 0 and kept.shape[0] == s.info.buffer
        check_signal(kept, t.frame, channels, 8000, 8, s.status.gaps)
        with pytest.raises(audcap.Overrun) as caught:
            s.read(10)
        overrun = caught.value
        assert isinstance(overrun, audcap.Error) and overrun.result == 2
        assert overrun.first_frame == s.info.buffer and overrun.dropped > 0
        assert overrun.dropped % s.info.period == 0
        assert f"{overrun.dropped} frames dropped from frame {overrun.first_frame} on" in overrun.reason
        # The next read goes on after the drop: its frames are the card's samples of that index.
        after, t = s.read(s.info.period)
        assert t.frame == overrun.first_frame + overrun.dropped
        check_signal(after, t.frame, channels, 8000, 8, s.status.gaps)
        assert s.status.overruns >= 1


def test_a_blocked_read_lets_other_threads_run():
    # The reader asks for far more than comes before the main thread stops the stream; the main
    # thread sees the read's progress and stops it only while the read is still blocked. Were the
    # GIL held through the read, this thread would run only after all frames came.
    with audcap.Stream(channels=[0], rate=8000, bits=16, interval_ms=10, periods=RING, virtual=True) as s:
        asked = 8000 * 30
        got = {}

        def reader():
            got["frames"], got["time"] = s.read(asked)

        thread = threading.Thread(target=reader)
        thread.start()
        wait_until(lambda: s.status.frames_read > 0, "frames read")
        assert thread.is_alive()
        with pytest.raises(audcap.Error, match="another thread is reading this stream") as caught:
            s.read(1, timeout=0)
        assert caught.value.result == 4
        s.stop()
        thread.join(SECONDS_MAX)
        assert not thread.is_alive()
        assert 0 < got["frames"].shape[0] < asked
        check_signal(got["frames"], got["time"].frame, [(0, 0)], 8000, 16, s.status.gaps)


def test_reads_tell_their_first_frame_and_its_capture_time():
    rate = 8000
    with audcap.Stream(channels=[0], rate=rate, bits=8, interval_ms=10, periods=RING, virtual=True) as s:
        frames, t = s.read(rate // 10)
        assert t.monotonic_ns < time.monotonic_ns()
        # The two times name one instant: they differ by the system clock's offset.
        offset = time.time_ns() - time.monotonic_ns()
        assert abs(t.utc_ns - t.monotonic_ns - offset) < 1e9
        assert t.utc == pytest.approx(t.utc_ns / 1e9) and t.monotonic == pytest.approx(t.monotonic_ns / 1e9)
        more, t2 = s.read(rate // 10)
        assert t2.frame == t.frame + frames.shape[0]
        # Units and sense only: the clock model is still settling over the first blocks (its
        # exactness is the stream layer's to show).
        assert (t2.monotonic_ns - t.monotonic_ns) / frames.shape[0] == pytest.approx(1e9 / rate, rel=0.2)
        clock = s.clock
        assert clock.valid and clock.stamps > 0 and clock.frame_ns == pytest.approx(1e9 / rate, rel=0.2)
        at = s.frame_time(t2.frame)
        assert at.frame == t2.frame and abs(s.frame_at(at.monotonic_ns) - t2.frame) <= rate // 100
        # A discard forgets what waits; the next read's index still names its samples.
        s.discard()
        after, t3 = s.read(rate // 100)
        assert t3.frame >= t2.frame + more.shape[0]
        check_signal(after, t3.frame, [(0, 0)], rate, 8, s.status.gaps)


@pytest.mark.parametrize("kwargs, error, reason", [
    (dict(channels=[16]), audcap.Error, "channel 16 of board 0: a board has channels 0 to 15"),
    (dict(channels=[2, 2]), audcap.Error, "board 0 channel 2 is listed twice"),
    (dict(channels=[]), audcap.Error, "0 channels listed: a stream takes 1 to 64"),
    (dict(bits=12), audcap.Error, "12 bits per sample: a stream takes 8 or 16"),
    (dict(rate=12345), audcap.Error, "Sample frequency 12345 not supported"),
    (dict(interval_ms=5), audcap.Error, "Interval 5 ms out of range 10-1000"),
    (dict(board=1), audcap.Error, "board 1 is not on this system, which reports 1 board"),
    (dict(channels=[-1]), ValueError, "channel -1: numbers start at 0"),
    (dict(channels=[0, (0, 1)]), ValueError, "mixes channel numbers and (board, channel) pairs"),
    (dict(channels=["x"]), TypeError, "channel numbers or (board, channel) pairs, not 'x'"),
    (dict(channels=[(0, 1.5)]), TypeError, "a channel is an int, not float 1.5"),
    (dict(board=b"0"), TypeError, "board is a board number, a list of them or their text ('0-1')"),
    (dict(channels="0-3,x"), ValueError, "channels '0-3,x': 'x' is not a channel number or a range such as 0-3"),
    (dict(channels="16"), ValueError, "channels '16': channel 16 does not exist: channels are numbered 0-15"),
    (dict(board="0,4"), ValueError, "boards '0,4': board 4 does not exist"),
    (dict(board="all"), ValueError, "board 'all': list the boards"),
    (dict(virtual_boards=9), audcap.Error, "9 virtual boards (dwVirtualBoards): 1 to 4"),
    (dict(rate=-1), TypeError, "incompatible constructor arguments"),
])
def test_bad_arguments_raise_with_the_reason(kwargs, error, reason):
    with pytest.raises(error) as caught:
        audcap.Stream(virtual=True, **kwargs)
    assert reason in str(caught.value)
    if error is audcap.Error:
        assert caught.value.reason == str(caught.value)
    # Nothing is left behind: the card opens again.
    with audcap.Stream(channels=[0], virtual=True) as s:
        assert s.info.channels == [(0, 0)]


def test_with_no_board_the_virtual_card_stands_in_unless_boards_are_asked_for():
    with audcap.Stream(channels=[0]) as s:
        assert s.info.virtual
    with pytest.raises(audcap.Error, match="no capture board is there"):
        audcap.Stream(channels=[0], virtual=False)


@pytest.mark.parametrize("frames, timeout, reason", [
    (0, None, "read of 0 frames: a read takes 1 to 4294967295"),
    (2**32, None, "a read takes 1 to 4294967295"),
    (1, -1, "timeout -1: seconds from 0 to 1e6"),
    (1, float("nan"), "timeout nan"),
])
def test_bad_reads_raise_with_the_reason(frames, timeout, reason):
    with audcap.Stream(channels=[0], virtual=True) as s:
        with pytest.raises(ValueError, match=re.escape(reason)):
            s.read(frames, timeout)


def test_a_read_gives_what_came_when_its_time_is_up_and_nothing_after_the_stop():
    with audcap.Stream(channels=[0, 1], rate=8000, interval_ms=10, periods=RING, virtual=True) as s:
        frames, _ = s.read(8000 * 3600, timeout=0.05)
        assert frames.shape[0] < 8000 * 3600 and frames.shape[1] == 2
        s.stop()
        left = s.status.available
        rest, t = s.read(8000 * 3600)
        assert rest.shape == (left, 2)
        empty, t_end = s.read(100)
        assert empty.shape == (0, 2)
        assert t_end.frame == t.frame + left


def test_the_descriptor_serves_select_and_asyncio():
    with audcap.Stream(channels=[0], rate=8000, interval_ms=10, periods=RING, virtual=True) as s:
        readable, _, _ = select.select([s], [], [], SECONDS_MAX)
        assert readable == [s]
        assert s.available >= s.info.period
        frames, _ = s.read(s.info.period, timeout=0)
        assert frames.shape[0] == s.info.period

        async def read_when_ready():
            loop = asyncio.get_running_loop()
            ready = asyncio.Event()
            s.discard()
            loop.add_reader(s.fileno(), ready.set)
            try:
                await asyncio.wait_for(ready.wait(), SECONDS_MAX)
            finally:
                loop.remove_reader(s.fileno())
            return s.read(s.info.period, timeout=0)[0]

        assert asyncio.run(read_when_ready()).shape[0] == s.info.period


def test_the_with_block_closes_the_stream_even_on_an_exception():
    with pytest.raises(KeyError):
        with audcap.Stream(channels=[0], virtual=True) as s:
            raise KeyError("inside")
    assert s.closed
    for call in (lambda: s.read(1), lambda: s.status, lambda: s.stop(), s.fileno):
        with pytest.raises(ValueError, match="the stream is closed"):
            call()
    s.close()  # closing again does nothing
    # The card and the channel are free again.
    with audcap.Stream(channels=[0], virtual=True) as again:
        assert not again.closed


def test_a_close_ends_a_read_blocked_in_another_thread():
    s = audcap.Stream(channels=[0], rate=8000, interval_ms=10, periods=RING, virtual=True)
    got = {}

    def reader():
        got["frames"], _ = s.read(8000 * 3600)

    thread = threading.Thread(target=reader)
    thread.start()
    wait_until(lambda: s.status.frames_read > 0, "frames read")
    # Several closes at once: one closes, the others wait for it, and all return.
    closers = [threading.Thread(target=s.close) for _ in range(3)]
    for closer in closers:
        closer.start()
    s.close()
    for waiter in [thread] + closers:
        waiter.join(SECONDS_MAX)
        assert not waiter.is_alive()
    assert s.closed and 0 < got["frames"].shape[0] < 8000 * 3600


def test_ctrl_c_ends_a_blocked_read_and_loses_no_frame():
    # A helper thread says when the main thread's read is under way; SIGINT then reaches the read.
    # The frames it had taken are the first of the next read, from frame 0, every one the card's.
    child = """
import sys, threading, time, numpy, audcap
with audcap.Stream(channels=[0], rate=8000, interval_ms=10, periods=256, virtual=True) as s:
    def tell():
        while s.status.frames_read == 0:
            time.sleep(0.01)
        print("reading", flush=True)
    threading.Thread(target=tell, daemon=True).start()
    try:
        s.read(8000 * 3600)
    except KeyboardInterrupt:
        taken = s.status.frames_read
        frames, t = s.read(taken + 800, timeout=60)
        n = numpy.arange(frames.shape[0])
        want = 128 + numpy.round(96 * numpy.sin(2 * numpy.pi * ((audcap.virtual_signal_freq(0, 0) * n) % 8000) / 8000))
        same = numpy.all(numpy.abs(frames[:, 0].astype(numpy.int64) - want) <= 1) or s.status.gaps[0] > 0
        print(t.frame, frames.shape[0], taken, same, flush=True)
        sys.exit(3 if t.frame == 0 and frames.shape[0] == taken + 800 and taken > 0 and same else 4)
"""
    with subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True,
                          env=os.environ) as process:
        try:
            assert process.stdout.readline() == "reading\n"
            process.send_signal(signal.SIGINT)
            assert process.wait(SECONDS_MAX) == 3, process.stdout.read()
        finally:
            process.kill()
