"""What dataset encoding needs of a tokenizer, and nothing more: its contents (for the run's
fingerprint and the shards' dtype), the id of a token's text (the end-of-text token), and the
engine's ordinary encoding (every special token encoded as text) of batches of texts and of runs
of documents that the engine reads itself (named results of the engine: TextDocumentsRun,
JsonLinesRun). The Tokenizer hands one over."""

import os
from collections.abc import Callable, Sequence

from vellumkit._batch import EncodedBatch
from vellumkit._contents import ModelContents
from vellumkit._engine import Engine, JsonLinesRun, TextDocumentsRun

_Path = str | os.PathLike[str]


class DocumentEncoder:
    """A tokenizer's contents and its engine's ordinary encoding. `token_id` gives the id of a
    token's text (a special token's first), or None."""

    def __init__(self, contents: ModelContents, vocab_size: int, engine: Engine,
                 token_id: Callable[[str], int | None]) -> None:
        self.contents, self.vocab_size, self.token_id = contents, vocab_size, token_id
        self._engine = engine
        self._ordinary = engine.special_rules([], [])

    def encode_batch(self, texts: Sequence[str], num_threads: int) -> EncodedBatch:
        return EncodedBatch(*self._engine.encode_batch_to_numpy(texts, self._ordinary, num_threads))

    def encode_text_documents(self, path: _Path, offset: int, min_bytes: int, separator: str,
                              num_threads: int) -> TextDocumentsRun:
        """The documents of a .txt file (separated by lines holding `separator`) from byte `offset`,
        a document's start, until `min_bytes` of them are read."""
        return self._engine.encode_text_documents(path, offset, min_bytes, separator, self._ordinary, num_threads)

    def encode_json_lines(self, path: _Path, offset: int, line: int, min_bytes: int, text_field: str,
                          num_threads: int) -> JsonLinesRun:
        """The documents of a JSON lines file from byte `offset`, the start of line `line`, until
        `min_bytes` of text are read or a line does not parse as strict JSON."""
        return self._engine.encode_json_lines(path, offset, line, min_bytes, text_field, self._ordinary,
                                              num_threads)
