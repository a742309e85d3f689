"""How the assembler speaks to its user: one line on standard error per failure, warning or
note, and the progress of its long steps.

Nothing here ever raises because standard error is closed, a broken pipe or full: what cannot
be said is lost, and the exit status still tells what happened. --quiet is one switch, which
warnings, notes and progress all consult; errors are always said."""

import difflib
import os
import sys
import threading
import time
from contextlib import contextmanager
from typing import Callable, Collection, Iterator, Optional, Sequence, TextIO

PROG = "corvane-bundle"

# Ends a live line on a terminal: back to its start, and erase to its end.
_ERASE = "\r\x1b[K"


class BundleError(Exception):
    """Bad input or a failed step; its text is the one line shown to the user. details are
    lines that explain it (another program's output, say), shown before that line so that the
    line with the verdict stays the last."""

    def __init__(self, message: str, details: Sequence[str] = ()) -> None:
        super().__init__(message)
        self.details = tuple(details)


def nearest(word: str, known: Collection[str], strip: str = "") -> Optional[str]:
    """The one of known that word was most likely meant to be (a misspelling, a prefix, a
    letter too many), or None when none is close. strip is a prefix that every one shares
    ("--"), left out of the comparison so that it does not make unrelated names look alike."""
    bare = {k[len(strip):]: k for k in known if k.startswith(strip)}
    found = difflib.get_close_matches(word[len(strip):] if word.startswith(strip) else word,
                                      sorted(bare), n=1, cutoff=0.7)
    return bare[found[0]] if found else None


def silence_stream(fd: int) -> None:
    """Points fd at /dev/null. Once a write to standard output or error has failed, the text
    still buffered would fail again at the interpreter's exit, which then prints "Exception
    ignored" with a traceback; written to /dev/null, it goes quietly."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
    except OSError:
        return
    try:
        os.dup2(null, fd)
    except OSError:
        pass
    finally:
        os.close(null)


class _Console:
    """Standard error, shared by every part of the assembler, with at most one live line at its
    bottom: each other line is written above it, so that the two never run together."""

    def __init__(self) -> None:
        self.quiet = False
        self.live: Optional[str] = None  # the live line as it is shown now
        self.in_step = False  # a long step is under way, whether it can be shown or not
        self.lock = threading.RLock()

    @staticmethod
    def stream() -> Optional[TextIO]:
        # Looked up on each use: tests and callers may replace sys.stderr, and it is None when
        # the process started with standard error closed.
        return sys.stderr

    def write(self, text: str) -> None:
        stream = self.stream()
        if stream is None:
            return
        try:
            stream.write(text)
            stream.flush()
        except (OSError, ValueError):
            # Closed, a broken pipe or full: nothing more can be said there.
            if stream is sys.__stderr__:
                silence_stream(2)

    def line(self, text: str) -> None:
        with self.lock:
            if self.live is not None:
                self.write(_ERASE + text + "\n" + self.live)
            else:
                self.write(text + "\n")

    def show_live(self, text: str, last: bool = False) -> None:
        """Replaces the live line with text; the last time, text becomes an ordinary line."""
        with self.lock:
            self.write(_ERASE + text + ("\n" if last else ""))
            self.live = None if last else text

    def is_terminal(self) -> bool:
        stream = self.stream()
        try:
            return (stream is not None and stream.isatty()
                    and os.environ.get("TERM", "") != "dumb")
        except (OSError, ValueError):
            return False

    def width(self) -> int:
        stream = self.stream()
        try:
            columns = os.get_terminal_size(stream.fileno()).columns if stream else 0
        except (OSError, ValueError, AttributeError):
            columns = 0
        return columns or 80  # 0 when the terminal does not say


_console = _Console()


def set_quiet(quiet: bool) -> None:
    """--quiet: warnings, notes and progress are not shown; errors always are."""
    _console.quiet = quiet


def say(message: str) -> None:
    """A line shown even with --quiet: a failure, or an interruption."""
    _console.line(f"{PROG}: {message}")


def warn(message: str) -> None:
    if not _console.quiet:
        _console.line(f"{PROG}: warning: {message}")


def note(message: str) -> None:
    """Something the user should know about the bundle made, not a problem."""
    if not _console.quiet:
        _console.line(f"{PROG}: {message}")


def _seconds(elapsed: float, live: bool) -> str:
    return f"{int(elapsed)} s" if live else f"{elapsed:.1f} s"


class Progress:
    """Tells what the assembler is doing, on standard error.

    progress("message") reports a short step, with --verbose only. progress.step("message")
    wraps a long one: on a terminal its line stays at the bottom, rewritten each second with
    the time it has taken so far, and ends as a line with its whole duration (also without
    --verbose, since these are the waits a user would otherwise sit through in silence);
    elsewhere (a log, a pipe) it is one line when it starts, with --verbose only, as a short
    step is. --quiet silences both."""

    def __init__(self, verbose: bool, clock: Callable[[], float] = time.monotonic,
                 tick: Optional[float] = 1.0) -> None:
        """clock gives the time in seconds; tick is how often a live line is rewritten (None:
        only when it starts and ends)."""
        self.verbose = verbose
        self.clock = clock
        self.tick = tick

    def __call__(self, message: str) -> None:
        if self.verbose and not _console.quiet:
            _console.line(f"{PROG}: {message}")

    @contextmanager
    def step(self, message: str) -> Iterator[None]:
        """Wraps a long step: `with progress.step("linking the runtime (jlink)"): ...`. A step
        inside another is reported as a short one."""
        if _console.quiet or _console.in_step or not _console.is_terminal():
            self(message)
            yield
            return
        text = f"{PROG}: {message}"
        start = self.clock()

        def draw() -> None:
            time_taken = f"... {_seconds(self.clock() - start, True)}"
            # A line longer than the terminal wraps, and a wrapped line cannot be rewritten:
            # the message gives way, the time taken stays.
            room = max(_console.width() - 1 - len(time_taken), 0)
            _console.show_live(text[:room] + time_taken)

        stop = threading.Event()

        def redraw() -> None:
            assert self.tick is not None
            while not stop.wait(self.tick):
                draw()

        _console.in_step = True
        draw()
        ticker = threading.Thread(target=redraw, daemon=True) if self.tick else None
        if ticker is not None:
            ticker.start()
        ended = "stopped after "
        try:
            yield
            ended = ""
        finally:
            stop.set()
            if ticker is not None:
                ticker.join()
            _console.in_step = False
            _console.show_live(f"{text}... {ended}{_seconds(self.clock() - start, False)}",
                               last=True)
