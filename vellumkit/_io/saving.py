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

import os
from collections.abc import Sequence

from vellumkit._engine import FileWriter, put_in_place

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
