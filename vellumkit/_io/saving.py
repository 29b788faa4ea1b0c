"""Saving files all or nothing, by the native core's writer (`_engine.FileWriter`), so that every
file the package writes has the guarantees of every other save: it is written to a new temporary
file in the same directory, checked to hold every byte written, synced to the disk, renamed over
the target and made lasting by syncing the directory. A failure anywhere (a full disk, a file
size limit, Ctrl-C) leaves the old file as it was and removes the temporary one. A new file gets
mode 0666 less the umask, a replaced file keeps its mode, and a symbolic link is followed and its
target replaced; devices, and files reached through a link but named by no directory, are written
in place. OSErrors (FileError) name the file as the caller named it.

`write_files` saves a set of files that belong together (a vocabulary, its merges and the
settings that name both): all are written before the first is renamed, and the renames run in
one native call, so Ctrl-C cannot fall between them.
"""

import errno
import os
import pathlib
from collections.abc import Sequence

from vellumkit._engine import FileWriter, put_in_place
from vellumkit._errors import FileError, file_error

_Path = str | os.PathLike[str]


def write_files(contents: Sequence[tuple[_Path, bytes]]) -> None:
    """Saves each (path, data) of `contents`, all or none, renamed in the order given."""
    writers: list[FileWriter] = []
    try:
        for path, data in contents:
            writers.append(FileWriter(path))
            writers[-1].write(data)
        put_in_place(writers)
    finally:
        for writer in writers:
            writer.discard()


def write_file(path: _Path, data: bytes) -> None:
    """Saves `data` as the file `path`."""
    write_files([(path, data)])


def check_writable(path: _Path, *, folder: bool = False) -> None:
    """Raises, before any work, the FileError that a save to `path` would meet for want of a
    folder or of permission: for a file, its temporary file is made beside it and removed; for a
    `folder` (made by the save when missing), in the folder or the nearest one that exists."""
    target = pathlib.Path(path)
    if folder:
        while not target.exists() and target != target.parent:
            target = target.parent
        if not target.is_dir():
            raise file_error(NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), os.fspath(path)))
        target = target / ".write-check"
    try:
        FileWriter(target).discard()
    except FileError as error:
        error.filename = os.fspath(path)
        raise
