"""Writing a file all or nothing, as the native core's writers do.

A regular file (or a path that does not exist yet) is written to a new temporary file in the
same directory, which is flushed, synced to the disk and renamed over the target only once
complete: a failure anywhere (a full disk, a file size limit, an exception while the content is
produced, Ctrl-C) leaves the old file as it was and removes the temporary one. A new file gets
mode 0666 less the umask, a replaced file keeps its mode, and a symbolic link is followed and its
target replaced. Devices and other special files, and files reached through a link but named by
no directory, are written directly, as `open` would.
"""

import contextlib
import errno
import os
import secrets
import stat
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
        descriptor, temporary = _open_temporary(real, file_mode)
        with os.fdopen(descriptor, mode, encoding=encoding) as file:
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
