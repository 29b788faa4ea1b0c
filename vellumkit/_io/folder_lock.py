"""One run at a time in an output folder.

`folder_lock` holds an exclusive `flock` on `FOLDER/.vellumkit.lock` for as long as its block
runs; a second run that asks for the same folder fails at once with FileError naming the
process that holds it. The kernel releases the lock when its holder ends, however it ends (a
kill -9 included), so a crashed run never blocks the next. The file is removed when the block
ends; a run that finds it removed, or replaced, under the lock it has just taken takes the lock
anew on the file that stands there now, so two runs never hold locks on two different files.
"""

import contextlib
import errno
import fcntl
import os
import pathlib
from collections.abc import Iterator

from vellumkit._errors import FileError

LOCK_NAME = ".vellumkit.lock"


def _holder(path: pathlib.Path) -> str:
    try:
        pid = path.read_text(encoding="ascii").strip()
    except (OSError, UnicodeDecodeError):
        pid = ""
    return f"process {pid}" if pid.isdigit() else "another process"


def _acquire(path: pathlib.Path) -> int:
    while True:
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(descriptor)
            raise FileError(f"{path.parent} is in use by another run ({_holder(path)}); wait for it to end or "
                                  "write to another folder", errno.EWOULDBLOCK, str(path.parent)) from None
        except BaseException:
            os.close(descriptor)
            raise
        try:
            current = os.stat(path)
        except FileNotFoundError:
            current = None
        mine = os.fstat(descriptor)
        if current is not None and (current.st_dev, current.st_ino) == (mine.st_dev, mine.st_ino):
            return descriptor
        os.close(descriptor)  # the holder before removed it as it ended: lock the one there now


@contextlib.contextmanager
def folder_lock(folder: pathlib.Path) -> Iterator[None]:
    """Holds the folder's lock for the block (see the module's text)."""
    path = folder / LOCK_NAME
    descriptor = _acquire(path)
    try:
        with contextlib.suppress(OSError):  # the holder's pid only names it in a message
            os.ftruncate(descriptor, 0)
            os.pwrite(descriptor, f"{os.getpid()}\n".encode("ascii"), 0)
        yield
    finally:
        with contextlib.suppress(FileNotFoundError):
            path.unlink()  # still holding the lock: a run waiting on this file takes a new one
        os.close(descriptor)
