"""The exception types of the native core beyond Python's own, and the one rule for failures
above the ten native classes: a file that cannot be read or written is a FileError; bad file
content or a bad argument value a ValueError; an argument of the wrong type a TypeError; Ctrl-C a
KeyboardInterrupt (docs/errors.md)."""

import functools
import os
import sys
import types
import warnings
from collections.abc import Callable
from typing import Any, NamedTuple, TypeVar, cast


class InvariantViolation(BaseException):
    """A broken internal invariant of the native core.

    It derives from BaseException, not Exception, so that ordinary ``except Exception``
    handlers do not swallow it: it signals a defect in vellumkit, never bad input.
    """


class FileError(OSError):
    """The OSError of a native call that failed on a file: reading, writing, or what it read.

    ``str()`` is the call's message alone (for example ``"IO error: No such file or directory
    (os error 2)"``), the same text whatever the file; ``errno`` holds the operating system's
    error number when it gave one, ``filename`` the file, and a note under the traceback names
    the file and, for a parse failure, the line and column.
    """

    def __init__(self, message: str, errno: int | None = None, filename: str | None = None) -> None:
        super().__init__(message)
        self.errno = errno
        self.filename = filename

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> tuple[object, ...]:
        return (type(self), (str(self), self.errno, self.filename), self.__dict__ or None)


def file_error(error: OSError) -> FileError:
    """`error` as the FileError that stands for it: an OSError of the system keeps its number and
    file, in the native calls' message form ("IO error: No such file or directory (os error 2)")
    with a note naming the file; one of this package's own keeps its message."""
    if isinstance(error, FileError):
        return error
    filename = None if error.filename is None else os.fsdecode(error.filename)
    if error.errno is not None and error.strerror:
        converted = FileError(f"IO error: {error.strerror} (os error {error.errno})", error.errno, filename)
        if filename is not None:
            converted.add_note(f"in {filename}")
    else:
        converted = FileError(str(error), error.errno, filename)
    for note in getattr(error, "__notes__", ()):
        converted.add_note(note)
    return converted


class WayOut(NamedTuple):
    """An option that leads out of a refusal: its name as a keyword argument (the command line's
    flag is the same name, --like-this), the value to give it, and what that does."""

    option: str
    value: object
    does: str


class Advice(NamedTuple):
    """What a refusal says, without its ways out, and the ways out; the `advice` attribute of
    an exception made by `advised`, so that each surface names them in its own words."""

    problem: str
    ways_out: tuple[WayOut, ...]

    def said(self, verb: str, option: Callable[[WayOut], str]) -> str:
        """The refusal in words: the problem, then `verb` and each way out as `option` names it
        ("; pass resume=True to finish it, or overwrite=True to start again")."""
        return f"{self.problem}; {verb} " + ", or ".join(f"{option(way)} {way.does}" for way in self.ways_out)


_Error = TypeVar("_Error", bound=Exception)


def advised(kind: Callable[..., _Error], problem: str, *ways_out: WayOut, errno: int | None = None,
            filename: str | None = None) -> _Error:
    """A `kind` exception whose message is `problem` followed by each way out as a keyword
    argument ("; pass resume=True to finish it"), carrying them as `advice`."""
    advice = Advice(problem, ways_out)
    text = advice.said("pass", lambda way: f"{way.option}={way.value!r}")
    error = kind(text, errno, filename) if issubclass(cast(type, kind), OSError) else kind(text)
    error.advice = advice  # type: ignore[attr-defined]
    return error


def warn_caller(warning: Warning) -> None:
    """Issues `warning` at the line that called into the package, however deep inside it the
    cause was found."""
    package = os.path.dirname(os.path.abspath(__file__)) + os.sep
    frame: types.FrameType | None = sys._getframe(1)
    level = 2  # warnings.warn counts from this function, whose caller is frame
    while frame is not None and frame.f_code.co_filename.startswith(package):
        frame, level = frame.f_back, level + 1
    warnings.warn(warning, stacklevel=level)


_Call = TypeVar("_Call", bound=Callable[..., Any])


def file_errors(call: _Call) -> _Call:
    """Makes every OSError that `call` raises a FileError (see `file_error`): a file that cannot
    be read or written is one kind of failure, whichever part of the package met it."""

    @functools.wraps(call)
    def calling(*args: Any, **kwargs: Any) -> Any:
        try:
            return call(*args, **kwargs)
        except FileError:
            raise
        except OSError as error:
            raise file_error(error) from error

    return cast(_Call, calling)
