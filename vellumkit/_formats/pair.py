"""Vocabulary and merges files, read and written by the native readers and writers: the "gpt2"
and "vellum" formats that models save, and the "hf" pair (vocab.json, and merges.txt with a
"#version" header and no frequencies) of other byte-level BPE tools."""

import os

from vellumkit import _engine
from vellumkit._contents import Merge, ModelContents, merges_of
from vellumkit._io.saving import write_files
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


def pair_contents(contents: ModelContents, format: PairFormat, merges: tuple[Merge, ...]) -> tuple[bytes, bytes]:
    """The vocabulary file's and the merges file's content, in the pair format `format`."""
    native, versioned = _native(format, contents.unit)
    vocab = _engine.vocab_file_content(list(contents.vocab.values()), list(contents.vocab), native, contents.unit)
    return vocab, _engine.merges_file_content(merges, native, contents.unit, versioned=versioned)


def write_pair(contents: ModelContents, vocab_path: _Path, merges_path: _Path, format: PairFormat,
               merges: tuple[Merge, ...]) -> None:
    """Saves the vocabulary and merges files together: a failure leaves both old files as they
    were."""
    vocab, merges_file = pair_contents(contents, format, merges)
    write_files([(vocab_path, vocab), (merges_path, merges_file)])


def read_vocab(path: _Path, format: PairFormat, unit: Unit) -> dict[int, bytes]:
    native, _ = _native(format, unit)
    tokens, ids = _engine.read_vocab(path, native, unit)
    return dict(zip(ids, tokens))


def read_merges(path: _Path, format: PairFormat, unit: Unit) -> tuple[Merge, ...]:
    native, _ = _native(format, unit)
    # A "#version" first line is skipped in both byte-level formats: GPT-2's own vocab.bpe starts
    # with one, and no merge of two real tokens reads "#version: ...".
    merges = _engine.read_merges(path, native, unit, versioned=native == "gpt2")
    return merges_of(*zip(*merges)) if merges else ()
