# Type stubs of the native module vellumkit._engine; a test keeps them in step with the module.
import os
from collections.abc import Sequence
from typing import Any, final

import numpy as np
import numpy.typing as npt

from vellumkit.types import FileFormat, MergeRule, Unit

_Path = str | os.PathLike[str]
_Ids = Sequence[int] | npt.NDArray[np.uint32]
_Merge = tuple[bytes, bytes] | tuple[bytes, bytes, int]

DEFAULT_PATTERN: str

@final
class Engine:
    def __new__(
        cls,
        unit: Unit,
        tokens: Sequence[bytes],
        ids: _Ids,
        special_tokens: Sequence[str],
        merges: Sequence[_Merge] | None = None,
        *,
        merge_rule: MergeRule = "merges",
        pat_str: str | None = None,
        unicode_bigrams: Sequence[str] | None = None,
        unicode_bigram_mixed_boundary: str = "keep",
        split_on_vocab_bigrams: bool = True,
        isolating_patterns: Sequence[str] | None = None,
        keep_unmatched: bool = False,
        normalization: str | None = None,
        space_marker: str = "",
        text_prefix: str = "",
        prefix_scope: str = "text",
        prefix_if_absent: bool = False,
        lstrip_tokens: Sequence[str] | None = None,
        rstrip_tokens: Sequence[str] | None = None,
        single_word_tokens: Sequence[str] | None = None,
    ) -> Engine: ...
    def special_rules(self, allowed: Sequence[str], disallowed: Sequence[str]) -> SpecialRules:
        """The rules of encoding calls that split out the `allowed` special tokens as their ids and refuse texts that hold a `disallowed` one; any other special token is ordinary text."""
    def encode(self, text: str, rules: SpecialRules) -> list[int]:
        """The ids of `text` under `rules`, as a list."""
    def encode_to_numpy(self, text: str, rules: SpecialRules) -> npt.NDArray[np.uint32]:
        """The ids of `text` under `rules`, as a NumPy uint32 array."""
    def count(self, text: str, rules: SpecialRules, num_threads: int) -> int:
        """The number of ids of `text` under `rules`, a long text counted in parts on up to `num_threads` threads."""
    def count_batch(self, texts: Sequence[str], rules: SpecialRules, num_threads: int) -> list[int]:
        """The number of ids of each text, the texts encoded on up to `num_threads` threads."""
    def encode_batch(self, texts: Sequence[str], rules: SpecialRules, num_threads: int) -> list[list[int]]:
        """One list of ids per text, the texts encoded on up to `num_threads` threads."""
    def encode_batch_to_numpy(
        self, texts: Sequence[str], rules: SpecialRules, num_threads: int
    ) -> tuple[npt.NDArray[np.uint32], npt.NDArray[np.int64]]:
        """The ids of all texts in one NumPy uint32 array, and the int64 offsets of each text's ids (one more than texts)."""
    def encode_file(self, path: _Path, num_chunks: int) -> npt.NDArray[np.uint32]:
        """The ids of a whole file, every special token split out, its `num_chunks` segments encoded in parallel."""
    def encode_text_documents(
        self, path: _Path, offset: int, min_bytes: int, eot_token: str, rules: SpecialRules, num_threads: int
    ) -> TextDocumentsRun:
        """The documents of a text file (separated by end-of-text lines) from `offset`, a document's start, until `min_bytes` of them are read, encoded under `rules` (which must refuse no special token) on up to `num_threads` threads."""
    def encode_json_lines(
        self, path: _Path, offset: int, line: int, min_bytes: int, text_field: str, rules: SpecialRules, num_threads: int
    ) -> JsonLinesRun:
        """The documents of a JSON lines file from `offset`, the start of line `line`, until `min_bytes` of text are read or a line does not parse as strict JSON, encoded under `rules` (which must refuse no special token) on up to `num_threads` threads; a line without a string `text_field` is named, not encoded."""
    def decode(self, ids: _Ids) -> str:
        """The text of the tokens; bytes that are not valid UTF-8 become U+FFFD."""
    def decode_bytes(self, ids: _Ids) -> bytes:
        """The bytes of the tokens, joined."""
    def merges(self) -> list[tuple[bytes, bytes]]:
        """The merges as (left bytes, right bytes) pairs in rank order; for ranked tokens, every split of a token into two tokens, by the token's rank."""

@final
class SpecialRules: ...

@final
class DecodeStream:
    """Decodes ids as they arrive (made by `Tokenizer.decode_stream`): `step` takes the next id, or a few, and returns the text they complete, or None while the text so far ends inside a character; each step decodes only the tokens since the last text it returned and the one before them."""
    def __new__(cls, engine: Engine, skipped: _Ids, text_prefix: str) -> DecodeStream: ...
    def step(self, id: int | _Ids) -> str | None:
        """The text that `id` (an id, or several in order) completes, None if it completes none yet."""

@final
class FileWriter:
    """A file written all or nothing: to a temporary file beside `path` until put_in_place gives it its name."""
    def __new__(cls, path: _Path) -> FileWriter: ...
    def write(self, data: bytes | bytearray | memoryview | npt.NDArray[Any]) -> None:
        """Appends the bytes of `data`."""
    def write_at(self, offset: int, data: bytes | bytearray | memoryview | npt.NDArray[Any]) -> None:
        """Writes the bytes of `data` at `offset`; appends go on from where they were."""
    def discard(self) -> None:
        """Removes the file being written and leaves the target as it was; does nothing once the file is put in place or discarded."""

@final
class TextDocumentsRun(tuple):  # type: ignore[type-arg]
    """A run of the documents of a .txt file, encoded: what Engine.encode_text_documents returns."""
    @property
    def ids(self) -> npt.NDArray[np.uint32]:
        """The ids of the readable documents, one after another (NumPy uint32)."""
    @property
    def offsets(self) -> npt.NDArray[np.int64]:
        """Document k has ids[offsets[k]:offsets[k + 1]] (NumPy int64)."""
    @property
    def resume_offsets(self) -> npt.NDArray[np.int64]:
        """Where reading resumes after each readable document (NumPy int64)."""
    @property
    def invalid_offsets(self) -> list[int]:
        """The file offsets where the documents that are not UTF-8 go wrong (passed over)."""
    @property
    def size(self) -> int:
        """The bytes of the readable documents."""
    @property
    def next_offset(self) -> int:
        """Where the next run starts; the run's own start at the end of the file."""

@final
class JsonLinesRun(tuple):  # type: ignore[type-arg]
    """A run of the documents of a JSON lines file, encoded: what Engine.encode_json_lines returns."""
    @property
    def ids(self) -> npt.NDArray[np.uint32]:
        """The ids of the documents, one after another (NumPy uint32)."""
    @property
    def offsets(self) -> npt.NDArray[np.int64]:
        """Document k has ids[offsets[k]:offsets[k + 1]] (NumPy int64)."""
    @property
    def resume_offsets(self) -> npt.NDArray[np.int64]:
        """Where reading resumes after each document's line (NumPy int64)."""
    @property
    def missing_lines(self) -> list[int]:
        """The 1-based lines that hold no string text field although they are not blank."""
    @property
    def unparsed(self) -> tuple[int, bytes] | None:
        """The (line, bytes) that ended the run by not parsing as strict JSON, or None."""
    @property
    def size(self) -> int:
        """The bytes of text."""
    @property
    def next_offset(self) -> int:
        """Where the next run starts; the run's own start at the end of the file."""
    @property
    def next_line(self) -> int:
        """The number of the line at next_offset."""

def read_ranks(path: _Path) -> tuple[list[bytes], list[int]]:
    """The tokens (bytes) and ranks of a ranks file, in rank order."""
def write_ranks(path: _Path, tokens: Sequence[bytes], ids: _Ids) -> None:
    """Writes the tokens with their ids as ranks, in rank order."""
def read_vocab(path: _Path, format: FileFormat, unit: Unit) -> tuple[list[bytes], list[int]]:
    """The tokens (bytes) and ids of a vocabulary file, in id order."""
def vocab_file_content(tokens: Sequence[bytes], ids: _Ids, format: FileFormat, unit: Unit) -> bytes:
    """The content of a vocabulary file of the tokens with their ids."""
def read_merges(path: _Path, format: FileFormat, unit: Unit, *, versioned: bool = False) -> list[tuple[bytes, bytes, int]]:
    """The merges of a merges file as (left bytes, right bytes, frequency); `versioned` reads the '#version' header and bare pairs of other byte-level tools."""
def merges_file_content(merges: Sequence[_Merge], format: FileFormat, unit: Unit, *, versioned: bool = False) -> bytes:
    """The content of a merges file; `versioned` writes the '#version' header and bare pairs of other byte-level tools."""
def byte_level_texts(tokens: Sequence[bytes]) -> list[str]:
    """Each token written with one character of the byte-level table per byte."""
def byte_level_tokens(texts: Sequence[str]) -> list[bytes]:
    """The bytes of each byte-level token text."""
def model_parts(model: object) -> tuple[tuple[list[bytes], list[int]], list[tuple[bytes, bytes, int]]]:
    """((tokens, ids), merges) of a BpeModelBase: its tokens as bytes in id order, and its merges as (left bytes, right bytes, frequency) in rank order."""
def read_text_documents(path: _Path, offset: int, min_bytes: int, eot_token: str) -> tuple[list[str | int], int]:
    """The documents of a text file (separated by end-of-text lines) from `offset`, a document's start, until `min_bytes` of them are read: (each document's text, or for one that is not UTF-8 the file offset where it goes wrong; where the next run starts)."""
def count_segments(
    segments: Sequence[tuple[_Path, int, int]],
    path: _Path,
    *,
    bigrams: bool = False,
    special_tokens: Sequence[str],
    eot_token: str | None = None,
    pat_str: str | None = None,
    unicode_bigrams: Sequence[str] | None = None,
    unicode_bigram_mixed_boundary: str = "keep",
) -> None:
    """Counts the words (or, with `bigrams`, the Unicode bigrams) of the (path, offset, length) segments on all cores, reading each segment's bytes as get_words_from_file reads them, with a pre-tokenizer of the given options, and writes the counts to `path` in the word-counter file format."""
def put_in_place(writers: Sequence[FileWriter]) -> None:
    """Puts the files of `writers` in place as one: all are written out, checked, synced and closed before the first takes its name, then each is renamed in order; a failure before that leaves every target as it was. Each writer is done with afterwards."""
