"""Token shards on disk: `shard_00000.npy` (the ids, one-dimensional, uint16 or uint32) and
`shard_00000.docs.npy` (int64: the start of each document's ids, then the end). A shard is
written by the core's writer (`_engine.FileWriter`) under a temporary name as it grows, and its
two files are put in place together when it is complete, so a file with a shard's name is always
a whole shard.

The ids are streamed to the file: a shard of a hundred million ids never lies in memory. The
.npy header is written last, in a fixed 128 bytes reserved at the start (NumPy reads any header
length that keeps the data aligned to 64 bytes).
"""

import pathlib
from typing import Any

import numpy as np
import numpy.typing as npt

from vellumkit._engine import FileWriter, put_in_place

_HEADER_BYTES = 128
_MAGIC = b"\x93NUMPY\x01\x00"
# Ids gathered in memory before they are written out.
_FLUSH_IDS = 4 << 20


def shard_name(index: int) -> str:
    return f"shard_{index:05d}.npy"


def docs_name(shard: str) -> str:
    """The name of the document starts beside the shard named `shard`."""
    return shard.removesuffix(".npy") + ".docs.npy"


def _header(dtype: np.dtype[Any], length: int) -> bytes:
    text = f"{{'descr': '{dtype.str}', 'fortran_order': False, 'shape': ({length},), }}"
    room = _HEADER_BYTES - len(_MAGIC) - 2
    return _MAGIC + room.to_bytes(2, "little") + text.encode("latin1").ljust(room - 1) + b"\n"


class StreamedArray:
    """A one-dimensional .npy file written as it grows, under a temporary name until it is put in
    place: every write is checked to its last byte (a short write, as a full disk or a file size
    limit gives, is an OSError naming the file), and the file takes its name only holding exactly
    the header and the values written."""

    def __init__(self, path: pathlib.Path, dtype: np.dtype[Any]) -> None:
        self.path, self.dtype, self.length = path, dtype, 0
        self.file = FileWriter(path)
        self.file.write(b"\0" * _HEADER_BYTES)

    def write(self, values: npt.NDArray[Any]) -> None:
        self.file.write(np.ascontiguousarray(values, dtype=self.dtype))
        self.length += len(values)

    def abandon(self) -> None:
        """Removes the unfinished file."""
        self.file.discard()


def finish_arrays(*arrays: StreamedArray) -> None:
    """Writes each array's header and puts their files in place together, in the order given."""
    for array in arrays:
        array.file.write_at(0, _header(array.dtype, array.length))
    put_in_place([array.file for array in arrays])


class ShardWriter:
    """One shard being written: documents' ids appended, then `close` names it. Ids and document
    starts are both streamed to their files, so memory does not grow with the shard."""

    def __init__(self, folder: pathlib.Path, index: int, dtype: np.dtype[Any]) -> None:
        self.index = index
        self.tokens = 0
        self.documents = 0
        self._ids = StreamedArray(folder / shard_name(index), dtype)
        self._starts = StreamedArray(folder / docs_name(shard_name(index)), np.dtype(np.int64))
        self._pending: list[tuple[npt.NDArray[Any], npt.NDArray[np.int64]]] = []
        self._pending_ids = 0

    def add(self, ids: npt.NDArray[np.unsignedinteger[Any]], ends: npt.NDArray[np.int64]) -> None:
        """Appends whole documents: `ids` (of the shard's dtype) holds them one after another,
        `ends` where each ends in it (the last end is len(ids))."""
        starts = np.empty(len(ends), dtype=np.int64)
        starts[0] = self.tokens
        starts[1:] = self.tokens + ends[:-1]
        self._pending.append((ids, starts))
        self.tokens += len(ids)
        self.documents += len(ends)
        self._pending_ids += len(ids)
        if self._pending_ids >= _FLUSH_IDS:
            self._flush()

    def _flush(self) -> None:
        for ids, starts in self._pending:
            self._ids.write(ids)
            self._starts.write(starts)
        self._pending, self._pending_ids = [], 0

    def close(self) -> dict[str, object]:
        """Writes the rest and the headers and gives both files their names (the ids first, so
        a shard with its name always has its document starts written too once the manifest or
        the progress names it); its entry of the manifest."""
        self._flush()
        self._starts.write(np.array([self.tokens], dtype=np.int64))
        finish_arrays(self._ids, self._starts)
        return {"path": self._ids.path.name, "tokens": self.tokens, "documents": self.documents}

    def abandon(self) -> None:
        """Closes the files and removes the unfinished shard."""
        self._ids.abandon()
        self._starts.abandon()


def whole_shard_problem(folder: pathlib.Path, entry: dict[str, Any], dtype: np.dtype[Any]) -> str | None:
    """What is wrong on disk with the shard of a manifest `entry` ({"path", "tokens", "documents"})
    as this module writes it, in words; None when both its files have their sizes."""
    ids_path = folder / entry["path"]
    docs_path = folder / docs_name(entry["path"])
    for path, expected in ((ids_path, _HEADER_BYTES + entry["tokens"] * dtype.itemsize),
                           (docs_path, _HEADER_BYTES + (entry["documents"] + 1) * 8)):
        try:
            size = path.stat().st_size
        except FileNotFoundError:
            return f"{path.name} is missing"
        if size != expected:
            return f"{path.name} holds {size} bytes, not {expected}"
    return None
