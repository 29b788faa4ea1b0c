"""The exception types of the native core beyond Python's own, and the one rule for failures
above the ten native classes: a file that cannot be read or written is a FileError; bad file
content or a bad argument value a ValueError; an argument of the wrong type a TypeError; Ctrl-C a
KeyboardInterrupt (docs/errors.md)."""

import functools
import os
from collections.abc import Callable
from typing import Any, TypeVar, cast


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
