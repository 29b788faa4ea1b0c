"""Writing a file all or nothing, as the native core's writers do.

A regular file (or a path that does not exist yet) is written to a new temporary file in the
same directory, which is flushed, synced to the disk and renamed over the target only once
complete: a failure anywhere (a full disk, a file size limit, an exception while the content is
produced, Ctrl-C) leaves the old file as it was and removes the temporary one. A new file gets
mode 0666 less the umask, a replaced file keeps its mode, and a symbolic link is followed and its
target replaced. Devices and other special files, and files reached through a link but named by
no directory, are written directly, as `open` would.

`replacing_together` does the same for a set of files that belong together (a vocabulary and its
merges): all are written before any is renamed, so a failure leaves the old set whole.
"""

import contextlib
import errno
import os
import secrets
import signal
import stat
import threading
from collections.abc import Iterator
from typing import IO, Any


def _open_temporary(target: str, mode: int | None) -> tuple[int, str]:
    directory, name = os.path.split(target)
    for _ in range(16):
        temporary = os.path.join(directory, f".{name}.{secrets.token_hex(8)}.tmp")
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as failure:
            failure.filename = target
            raise
        try:
            if mode is not None:
                os.fchmod(descriptor, mode)
        except BaseException:
            os.close(descriptor)
            os.unlink(temporary)
            raise
        return descriptor, temporary
    raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), target)


def _replaceable(target: str) -> tuple[str, int | None] | None:
    """The file that stands for `target` and the mode to give its replacement (None: a new
    file's), or None when `target` is written in place: a device or other special file, or a
    link to a file that no directory names (a deleted file or a memory file open in
    /proc/self/fd), which cannot be replaced."""
    try:
        status = os.stat(target)
    except FileNotFoundError:
        return target, None
    if not stat.S_ISREG(status.st_mode):
        return None
    if not os.access(target, os.W_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), target)
    if not os.path.islink(target):
        return target, stat.S_IMODE(status.st_mode)
    try:
        return os.path.realpath(target, strict=True), stat.S_IMODE(status.st_mode)
    except OSError:
        return None


@contextlib.contextmanager
def _signals_deferred() -> Iterator[None]:
    """Holds back SIGINT and SIGTERM's Python handlers for the block, and runs them after it: steps
    that must happen together (the renames of a set; a temporary file made and noted for its
    cleanup) are then not cut apart by Ctrl-C. Handlers run on the main thread only, so elsewhere
    there is nothing to hold back."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    caught: list[signal.Signals] = []
    held = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM)}
    held = {number: handler for number, handler in held.items() if callable(handler)}
    for number in held:
        signal.signal(number, lambda received, _frame: caught.append(signal.Signals(received)))
    try:
        yield
    finally:
        for number, handler in held.items():
            signal.signal(number, handler)
        for number in caught:
            signal.raise_signal(number)


@contextlib.contextmanager
def replacing(path: str | os.PathLike[str], *, encoding: str | None = None) -> Iterator[IO[Any]]:
    """A file object open for writing `path`: text with `encoding`, bytes without one. The file
    takes its place when the block ends without an exception. OSErrors name `path`."""
    target = os.fspath(path)
    mode = "w" if encoding is not None else "wb"
    replaceable = _replaceable(target)
    if replaceable is None:
        with open(target, mode, encoding=encoding) as file:
            yield file
        return
    real, file_mode = replaceable
    temporary = None
    try:
        with _signals_deferred():  # Ctrl-C comes once the cleanup below knows the new file
            descriptor, temporary = _open_temporary(real, file_mode)
            file = os.fdopen(descriptor, mode, encoding=encoding)
        with file:
            yield file
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, real)
    except BaseException as failure:
        if temporary is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temporary)
        if isinstance(failure, OSError) and failure.filename in (None, temporary):
            failure.filename = target
        raise


class FileSet:
    """Files written apart that take their places together; see `replacing_together`."""

    def __init__(self) -> None:
        # (temporary file, target as named, the file that it stands for, the mode to give it)
        self._entries: list[tuple[str, str, str, int | None]] = []

    def temporary(self, path: str | os.PathLike[str]) -> str:
        """A new, empty temporary file beside `path` to write its content to (a writer may
        replace it with a file of its own); `path` itself when it is written in place (a device,
        as `replacing` writes it), which is then no part of the set."""
        target = os.fspath(path)
        replaceable = _replaceable(target)
        if replaceable is None:
            return target
        real, mode = replaceable
        with _signals_deferred():  # Ctrl-C comes once the set knows the new file, to remove it
            descriptor, temporary = _open_temporary(real, mode)
            os.close(descriptor)
            self._entries.append((temporary, target, real, mode))
        return temporary

    def pending(self, path: str | os.PathLike[str]) -> str:
        """The temporary file given for `path`."""
        target = os.fspath(path)
        return next(temporary for temporary, named, _, _ in self._entries if named == target)

    def _discard(self) -> None:
        for temporary, *_ in self._entries:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temporary)

    def _commit(self) -> None:
        for temporary, _, _, mode in self._entries:
            if mode is not None:
                os.chmod(temporary, mode)
            with open(temporary, "rb") as file:
                os.fsync(file.fileno())
        with _signals_deferred():
            for temporary, _, real, _ in self._entries:
                os.replace(temporary, real)


@contextlib.contextmanager
def replacing_together() -> Iterator[FileSet]:
    """Writing several files all or nothing: each file's content goes to `FileSet.temporary(path)`;
    when the block ends without an exception they are synced and renamed over their targets in
    the order they were asked for, with Ctrl-C held back until the last is in place. A failure
    before that (a full disk, an exception, Ctrl-C) leaves every target as it was and removes the
    temporary files; a failing writer's OSError names the target, not the temporary file."""
    files = FileSet()
    try:
        yield files
        files._commit()
    except BaseException as failure:
        files._discard()
        if isinstance(failure, OSError):
            for temporary, target, _, _ in files._entries:
                if failure.filename == temporary:
                    failure.filename = target
        raise
