"""Vocabulary and merges files, read and written by the native readers and writers: the "gpt2"
and "vellum" formats that models save, and the "hf" pair (vocab.json, and merges.txt with a
"#version" header and no frequencies) of other byte-level BPE tools."""

import os

from vellumkit import _engine
from vellumkit._contents import Merge, ModelContents, merges_of
from vellumkit._io.replace import FileSet, replacing_together
from vellumkit.types import FileFormat, PairFormat, Unit

_FORMATS = ("gpt2", "vellum", "hf")
_Path = str | os.PathLike[str]


def _native(format: PairFormat, unit: Unit) -> tuple[FileFormat, bool]:
    """(the native format, whether the merges file has a version header and no frequencies)."""
    if format not in _FORMATS:
        raise ValueError(f"format must be one of {', '.join(_FORMATS)}, not {format!r}")
    if format != "vellum" and unit != "byte":
        raise ValueError(f"format {format!r} writes byte-level tokens and cannot hold a {unit!r} model; use 'vellum'")
    return ("vellum" if format == "vellum" else "gpt2"), format == "hf"


def write_pair(contents: ModelContents, vocab_path: _Path, merges_path: _Path, format: PairFormat,
               merges: tuple[Merge, ...], files: FileSet | None = None) -> None:
    """Writes the vocabulary and merges files together: a failure leaves both old files as they
    were. With `files`, they are written as part of that larger set."""
    if files is None:
        with replacing_together() as together:
            write_pair(contents, vocab_path, merges_path, format, merges, together)
        return
    native, versioned = _native(format, contents.unit)
    _engine.write_vocab(files.temporary(vocab_path), list(contents.vocab.values()), list(contents.vocab), native,
                        contents.unit)
    _engine.write_merges(files.temporary(merges_path), merges, native, contents.unit, versioned=versioned)


def read_vocab(path: _Path, format: PairFormat, unit: Unit) -> dict[int, bytes]:
    native, _ = _native(format, unit)
    tokens, ids = _engine.read_vocab(path, native, unit)
    return dict(zip(ids, tokens))


def read_merges(path: _Path, format: PairFormat, unit: Unit) -> tuple[Merge, ...]:
    native, versioned = _native(format, unit)
    merges = _engine.read_merges(path, native, unit, versioned=versioned)
    return merges_of(*zip(*merges)) if merges else ()
