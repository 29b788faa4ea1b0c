"""The documents of a dataset's inputs, in order: files, folders (walked recursively in sorted
order) and glob patterns, of the kinds below. A document that cannot be read is named by its file
and 1-based line (or row).

- `.txt`: documents separated by a line holding only the end-of-text token; the line break before
  that line belongs to the separator, so "a\\n<|endoftext|>\\nb\\n" holds "a" and "b\\n". Empty
  documents (separators in a row, or at the start or end) are passed over. A file without such
  lines is one document, read whole.
- `.jsonl`, `.json.gz`, `.jsonl.gz`, `.json.zst`, `.jsonl.zst`: one JSON object per line, the
  document its `text_field` string (zstd needs the `zstandard` package).
- `.parquet`: the `text_field` column, read a few hundred rows at a time (needs `pyarrow`).
"""

import errno
import glob
import gzip
import io
import json
import os
import pathlib
import stat
import sys
import zlib
from collections.abc import Iterator, Sequence
from typing import Any

from vellumkit._engine import read_text_documents
from vellumkit._errors import FileError

_Path = str | os.PathLike[str]

SUFFIXES = (".txt", ".jsonl", ".json.gz", ".jsonl.gz", ".json.zst", ".jsonl.zst", ".parquet")
# .txt files are read this many bytes of documents at a time (a longer document whole), so a huge
# file never lies in memory whole; lines are counted in blocks of it.
_TEXT_RUN_BYTES = 4 << 20
# Parquet rows converted to text at a time.
_PARQUET_ROWS = 256


class BadInput(ValueError):
    """A document that cannot be read: the file and line are in `path` and `line`."""

    def __init__(self, path: pathlib.Path, line: int, reason: str) -> None:
        super().__init__(f"{path}:{line}: {reason}")
        self.path = path
        self.line = line
        self.reason = reason

    def __reduce__(self) -> tuple[type["BadInput"], tuple[pathlib.Path, int, str]]:
        # Raised on a cluster's worker, it is pickled to reach the caller.
        return BadInput, (self.path, self.line, self.reason)


def kind_of(path: pathlib.Path) -> str | None:
    """The suffix of `path` among SUFFIXES, None when it has none of them."""
    name = path.name.lower()
    return next((suffix for suffix in SUFFIXES if name.endswith(suffix)), None)


def expand_inputs(inputs: _Path | Sequence[_Path]) -> list[pathlib.Path]:
    """The input files in order. A folder gives its files of the known kinds, recursively, in
    sorted order; a pattern with * ? or [ gives its matches in sorted order; a file is taken as
    it is. FileError for a path that does not exist, a folder without such files or a pattern
    without a match;
    FileError for an input that is no regular file (a pipe, a device: the run could neither be
    resumed nor checked against it); ValueError for a file of an unknown kind."""
    items = [inputs] if isinstance(inputs, (str, os.PathLike)) else list(inputs)
    paths: list[pathlib.Path] = []
    for item in items:
        text = os.fspath(item)
        if os.path.isdir(text):
            found = sorted(path for path in pathlib.Path(text).rglob("*") if kind_of(path) and not path.is_dir())
            if not found:
                raise FileError(f"no input file in {text!r} is of a kind this reads ({', '.join(SUFFIXES)})",
                                errno.ENOENT, text)
            paths += found
        elif any(char in text for char in "*?["):
            matches = sorted(pathlib.Path(match) for match in glob.glob(text, recursive=True) if not os.path.isdir(match))
            if not matches:
                raise FileError(f"no input file matches {text!r}", errno.ENOENT, text)
            paths += matches
        elif os.path.exists(text):
            paths.append(pathlib.Path(text))
        else:
            raise FileError(f"no such input: {text!r}", errno.ENOENT, text)
    for path in paths:
        if not stat.S_ISREG(path.stat().st_mode):
            raise FileError(f"{path}: not a regular file; inputs are read from files", None, str(path))
        if kind_of(path) is None:
            raise ValueError(f"{path}: not a kind of input this reads ({', '.join(SUFFIXES)})")
    return paths


_Read = str | BadInput


def documents(path: pathlib.Path, *, text_field: str, eot_token: str,
              skipped: list[BadInput] | None = None) -> Iterator[str]:
    """The documents of one input file, in order. A document that cannot be read (invalid UTF-8, a
    line that is not a JSON object with a string field) raises BadInput, or, when `skipped` is a
    list, is appended to it and passed over (a .txt document, JSON line or Parquet row alone; the
    rest of the file is read on)."""
    kind = kind_of(path)
    if kind == ".txt":
        reads: Iterator[_Read] = _text_documents(path, eot_token)
    elif kind == ".parquet":
        reads = _parquet_documents(path, text_field)
    else:
        reads = _json_line_documents(path, kind or "", text_field)
    for read in reads:
        if isinstance(read, BadInput):
            if skipped is None:
                raise read
            skipped.append(read)
        else:
            yield read


def _text_documents(path: pathlib.Path, eot_token: str) -> Iterator[_Read]:
    offset = 0
    while True:
        items, next_offset = read_text_documents(path, offset, _TEXT_RUN_BYTES, eot_token)
        for item in items:
            yield item if isinstance(item, str) else invalid_utf8(path, item)
        if next_offset == offset:  # the end of the file
            return
        offset = next_offset


def invalid_utf8(path: pathlib.Path, offset: int) -> BadInput:
    """A .txt document that is not UTF-8, named by the line of its first bad byte, at `offset`. Lines
    are counted only then, so that reading costs no count."""
    return BadInput(path, line_at(path, offset), "invalid UTF-8")


def line_at(path: pathlib.Path, offset: int) -> int:
    """The 1-based line of `path` that holds the byte at `offset`."""
    line = 1
    with open(path, "rb") as file:
        while offset > 0:
            block = file.read(min(offset, _TEXT_RUN_BYTES))
            if not block:
                break
            line += block.count(b"\n")
            offset -= len(block)
    return line


def _open_json_lines(path: pathlib.Path, kind: str) -> io.BufferedIOBase:
    if kind.endswith(".gz"):
        return gzip.open(path, "rb")
    if kind.endswith(".zst"):
        try:
            import zstandard
        except ImportError:
            raise ImportError(f"{path}: reading .zst files needs the zstandard package (pip install zstandard)") from None
        return io.BufferedReader(zstandard.ZstdDecompressor().stream_reader(open(path, "rb"), closefd=True))
    return open(path, "rb")


def _decompression_errors() -> tuple[type[Exception], ...]:
    """What a compressed file that is cut short or damaged raises as it is read."""
    errors: tuple[type[Exception], ...] = (EOFError, gzip.BadGzipFile, zlib.error)
    zstandard = sys.modules.get("zstandard")
    return errors if zstandard is None else (*errors, zstandard.ZstdError)


def _json_line_documents(path: pathlib.Path, kind: str, text_field: str) -> Iterator[_Read]:
    """The documents of a JSON lines file, compressed or not. A compressed file that is cut short
    or damaged ends with a BadInput at the line where it breaks: the documents before it are read,
    none after."""
    with _open_json_lines(path, kind) as file:
        line = 0
        while True:
            try:
                raw = file.readline()
            except _decompression_errors() as error:
                yield BadInput(path, line + 1, f"cannot be decompressed from here on ({error or type(error).__name__})")
                return
            if not raw:
                return
            line += 1
            if raw.strip():
                yield json_line_document(path, line, raw, text_field)


def json_line_document(path: pathlib.Path, line: int, raw: bytes, text_field: str) -> _Read:
    """The document of the non-blank JSON line `raw`, number `line` of `path`."""
    try:
        record: Any = json.loads(raw)
    except UnicodeDecodeError:
        return BadInput(path, line, "invalid UTF-8")
    except json.JSONDecodeError as error:
        return BadInput(path, line, f"not JSON: {error.msg}")
    except RecursionError:
        return BadInput(path, line, "not JSON this reads: nested too deeply")
    text = record.get(text_field) if isinstance(record, dict) else None
    if not isinstance(text, str):
        return missing_field(path, line, text_field)
    if not text.isascii():
        try:
            text.encode("utf-8")
        except UnicodeEncodeError:  # an escaped half of a surrogate pair, alone
            return BadInput(path, line, "not Unicode text: an unpaired surrogate")
    return text


def missing_field(path: pathlib.Path, line: int, text_field: str) -> BadInput:
    return BadInput(path, line, f"no string field {text_field!r}")


def _parquet_documents(path: pathlib.Path, text_field: str) -> Iterator[_Read]:
    try:
        import pyarrow.parquet as parquet  # type: ignore[import-untyped]
    except ImportError:
        raise ImportError(f"{path}: reading Parquet files needs pyarrow (pip install vellumkit[parquet])") from None
    file = parquet.ParquetFile(path)
    if text_field not in file.schema_arrow.names:
        raise BadInput(path, 1, f"no column {text_field!r}")
    row = 1
    # Batches of a few hundred rows: converted to str objects twice as fast as whole row groups,
    # and with less memory.
    for batch in file.iter_batches(batch_size=_PARQUET_ROWS, columns=[text_field]):
        for text in batch.column(0).to_pylist():
            yield text if isinstance(text, str) else BadInput(path, row, f"no string {text_field!r}")
            row += 1
