"""Token shards on disk: `shard_00000.npy` (the ids, one-dimensional, uint16 or uint32) and
`shard_00000.docs.npy` (int64: the start of each document's ids, then the end). A shard is
written under a temporary name as it grows and renamed when complete, so a file with a shard's
name is always a whole shard.

The ids are streamed to the file: a shard of a hundred million ids never lies in memory. The
.npy header is written last, in a fixed 128 bytes reserved at the start (NumPy reads any header
length that keeps the data aligned to 64 bytes).
"""

import os
import pathlib
from typing import Any

import numpy as np
import numpy.typing as npt

_HEADER_BYTES = 128
_MAGIC = b"\x93NUMPY\x01\x00"
# Ids gathered in memory before they are written out.
_FLUSH_IDS = 4 << 20


def shard_name(index: int) -> str:
    return f"shard_{index:05d}.npy"


def docs_name(index: int) -> str:
    return f"shard_{index:05d}.docs.npy"


def temporary(path: pathlib.Path) -> pathlib.Path:
    return path.with_name(path.name + ".tmp")


def _header(dtype: np.dtype, length: int) -> bytes:
    text = f"{{'descr': '{dtype.str}', 'fortran_order': False, 'shape': ({length},), }}"
    room = _HEADER_BYTES - len(_MAGIC) - 2
    return _MAGIC + room.to_bytes(2, "little") + text.encode("latin1").ljust(room - 1) + b"\n"


def save_array(path: pathlib.Path, array: npt.NDArray[np.generic]) -> None:
    """np.save under a temporary name, then renamed to `path`."""
    scratch = temporary(path)
    with open(scratch, "wb") as file:
        np.save(file, array)
        file.flush()
        os.fsync(file.fileno())
    os.replace(scratch, path)


class ShardWriter:
    """One shard being written: documents' ids appended, then `close` names it."""

    def __init__(self, folder: pathlib.Path, index: int, dtype: np.dtype) -> None:
        self.folder = folder
        self.index = index
        self.dtype = dtype
        self.tokens = 0
        self._starts: list[int] = []
        self._pending: list[npt.NDArray[np.unsignedinteger[Any]]] = []
        self._pending_ids = 0
        self._path = folder / shard_name(index)
        self._file = open(temporary(self._path), "wb")
        self._file.write(b"\0" * _HEADER_BYTES)

    @property
    def documents(self) -> int:
        return len(self._starts)

    def add(self, ids: npt.NDArray[np.unsignedinteger[Any]], ends: npt.NDArray[np.int64]) -> None:
        """Appends whole documents: `ids` (of the shard's dtype) holds them one after another,
        `ends` where each ends in it (the last end is len(ids))."""
        self._starts.append(self.tokens)
        self._starts += (self.tokens + ends[:-1]).tolist()
        self.tokens += len(ids)
        self._pending.append(ids)
        self._pending_ids += len(ids)
        if self._pending_ids >= _FLUSH_IDS:
            self._flush()

    def _flush(self) -> None:
        for ids in self._pending:
            ids.tofile(self._file)
        self._pending, self._pending_ids = [], 0

    def close(self) -> dict[str, object]:
        """Writes the rest and the header, renames the shard and writes its document starts;
        its entry of the manifest."""
        self._flush()
        self._file.seek(0)
        self._file.write(_header(self.dtype, self.tokens))
        self._file.flush()
        os.fsync(self._file.fileno())
        self._file.close()
        os.replace(temporary(self._path), self._path)
        save_array(self.folder / docs_name(self.index), np.array(self._starts + [self.tokens], dtype=np.int64))
        return {"path": self._path.name, "tokens": self.tokens, "documents": self.documents}

    def abandon(self) -> None:
        """Closes the file and removes the unfinished shard."""
        self._file.close()
        temporary(self._path).unlink(missing_ok=True)
