"""How the assembler speaks: warnings, notes and progress, on a terminal and elsewhere, with
--quiet, and on a standard error that cannot be written."""

import io
from typing import Iterator, List

import pytest

from corvane_bundle import errors
from corvane_bundle.errors import Progress, note, set_quiet, warn

ERASE = "\r\x1b[K"


class Stream(io.StringIO):
    """Standard error, a terminal or not."""

    def __init__(self, terminal: bool) -> None:
        super().__init__()
        self.terminal = terminal

    def isatty(self) -> bool:
        return self.terminal


class Broken(Stream):
    def write(self, text: str) -> int:
        raise BrokenPipeError(32, "Broken pipe")


def clock(*readings: float) -> Iterator[float]:
    return iter(readings)


@pytest.fixture(autouse=True)
def speaking() -> Iterator[None]:
    yield
    set_quiet(False)


def stderr(monkeypatch: pytest.MonkeyPatch, terminal: bool) -> Stream:
    stream = Stream(terminal)
    monkeypatch.setattr("sys.stderr", stream)
    monkeypatch.setenv("TERM", "xterm")
    return stream


def session(verbose: bool, readings: List[float]) -> None:
    """A short step, then a long one during which a warning and a note come."""
    times = iter(readings)
    progress = Progress(verbose, clock=lambda: next(times), tick=None)
    progress("reading the jars")
    with progress.step("linking the runtime (jlink)"):
        warn("w")
        note("n")


@pytest.mark.parametrize("terminal, verbose, quiet, shown", [
    # On a terminal the long step stays at the bottom, the other lines come above it, and it
    # ends with its whole duration.
    (True, False, False,
     ERASE + "corvane-bundle: linking the runtime (jlink)... 0 s"
     + ERASE + "corvane-bundle: warning: w\n"
     + "corvane-bundle: linking the runtime (jlink)... 0 s"
     + ERASE + "corvane-bundle: n\n" + "corvane-bundle: linking the runtime (jlink)... 0 s"
     + ERASE + "corvane-bundle: linking the runtime (jlink)... 12.3 s\n"),
    (True, True, False,
     "corvane-bundle: reading the jars\n"
     + ERASE + "corvane-bundle: linking the runtime (jlink)... 0 s"
     + ERASE + "corvane-bundle: warning: w\n"
     + "corvane-bundle: linking the runtime (jlink)... 0 s"
     + ERASE + "corvane-bundle: n\n" + "corvane-bundle: linking the runtime (jlink)... 0 s"
     + ERASE + "corvane-bundle: linking the runtime (jlink)... 12.3 s\n"),
    # Elsewhere, lines only: each step when it starts, with --verbose.
    (False, False, False, "corvane-bundle: warning: w\ncorvane-bundle: n\n"),
    (False, True, False,
     "corvane-bundle: reading the jars\ncorvane-bundle: linking the runtime (jlink)\n"
     "corvane-bundle: warning: w\ncorvane-bundle: n\n"),
    (True, True, True, ""),
    (False, True, True, ""),
])
def test_what_is_shown(monkeypatch: pytest.MonkeyPatch, terminal: bool, verbose: bool,
                       quiet: bool, shown: str) -> None:
    stream = stderr(monkeypatch, terminal)
    set_quiet(quiet)
    session(verbose, [100.0, 100.4, 112.34])
    assert stream.getvalue() == shown


def test_a_dumb_terminal_gets_lines(monkeypatch: pytest.MonkeyPatch) -> None:
    stream = stderr(monkeypatch, True)
    monkeypatch.setenv("TERM", "dumb")
    session(True, [])
    assert stream.getvalue() == ("corvane-bundle: reading the jars\n"
                                 "corvane-bundle: linking the runtime (jlink)\n"
                                 "corvane-bundle: warning: w\ncorvane-bundle: n\n")


def test_a_failed_step_says_when_it_stopped(monkeypatch: pytest.MonkeyPatch) -> None:
    stream = stderr(monkeypatch, True)
    times = clock(5.0, 5.5, 8.3)
    progress = Progress(False, clock=lambda: next(times), tick=None)
    with pytest.raises(KeyboardInterrupt):
        with progress.step("training run"):
            raise KeyboardInterrupt
    assert stream.getvalue() == (ERASE + "corvane-bundle: training run... 0 s"
                                 + ERASE + "corvane-bundle: training run... stopped after 3.3 s\n")


def test_a_step_inside_a_step_is_a_short_one(monkeypatch: pytest.MonkeyPatch) -> None:
    stream = stderr(monkeypatch, True)
    times = clock(0.0, 0.0, 2.0)
    progress = Progress(True, clock=lambda: next(times), tick=None)
    with progress.step("signing the bundle (codesign)"):
        # Another part's own Progress shares the one terminal line.
        with Progress(True, tick=None).step("signing lib/libjvm.dylib"):
            pass
    assert stream.getvalue() == (
        ERASE + "corvane-bundle: signing the bundle (codesign)... 0 s"
        + ERASE + "corvane-bundle: signing lib/libjvm.dylib\n"
        + "corvane-bundle: signing the bundle (codesign)... 0 s"
        + ERASE + "corvane-bundle: signing the bundle (codesign)... 2.0 s\n")


def test_the_live_line_fits_the_terminal_and_keeps_its_time(
        monkeypatch: pytest.MonkeyPatch) -> None:
    stream = stderr(monkeypatch, True)
    monkeypatch.setattr(errors._Console, "width", lambda self: 40)
    times = clock(0.0, 61.0, 62.0)
    progress = Progress(False, clock=lambda: next(times), tick=None)
    with progress.step("linking the runtime (jlink) with java.base,java.logging"):
        pass
    live, last = stream.getvalue().split(ERASE)[1:]
    assert (live, last) == ("corvane-bundle: linking the run... 61 s",
                            "corvane-bundle: linking the runtime (jlink) with java.base,"
                            "java.logging... 62.0 s\n")
    assert len(live) == 39


def test_the_live_line_is_redrawn_while_the_step_runs(monkeypatch: pytest.MonkeyPatch) -> None:
    """With a tick, a thread redraws the line; the step's end waits for it, so nothing is
    drawn after the last line."""
    stream = stderr(monkeypatch, True)
    progress = Progress(False, clock=lambda: 0.0, tick=0.001)
    with progress.step("copying the application"):
        while stream.getvalue().count(ERASE) < 3:
            pass
    assert stream.getvalue().endswith(ERASE + "corvane-bundle: copying the application... "
                                              "0.0 s\n")
    assert stream.getvalue().count("0.0 s") == 1


@pytest.mark.parametrize("unwritable", [Broken(True), None], ids=["broken", "closed"])
def test_an_unwritable_standard_error_loses_the_text_only(
        monkeypatch: pytest.MonkeyPatch, unwritable: object) -> None:
    """None is standard error when the command started without one."""
    monkeypatch.setattr("sys.stderr", unwritable)
    monkeypatch.setenv("TERM", "xterm")
    session(True, [0.0, 1.0, 2.0])
    errors.say("error: e")
    # Nothing of the step that could not be shown lingers to be drawn again.
    stream = stderr(monkeypatch, False)
    warn("w")
    assert stream.getvalue() == "corvane-bundle: warning: w\n"
