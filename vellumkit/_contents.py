"""What a tokenizer is made of, as plain values: the picklable, comparable core of `Tokenizer`."""

import gc
import itertools
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from typing import NamedTuple

from vellumkit import _engine
from vellumkit.types import MergeRule, MixedBoundary, Normalization, PrefixScope, Unit

_MAX_ID = 2**32 - 1
#: The native default word pattern, spelled out for the tools that need it written.
DEFAULT_PATTERN = _engine.DEFAULT_PATTERN


def check_unit(unit: str) -> None:
    """ValueError unless `unit` names a unit of tokens."""
    if unit not in ("byte", "unicode"):
        raise ValueError(f"unit must be 'byte' or 'unicode', not {unit!r}")


class Merge(NamedTuple):
    """One merge rule: the two tokens it joins, most preferred rules first in a list. The frequency
    is the pair's count when it was learned, 0 where the source file did not record one."""

    left: bytes
    right: bytes
    frequency: int = 0


def merges_of(lefts: Iterable[bytes], rights: Iterable[bytes], frequencies: Iterable[int] | None = None) -> tuple[Merge, ...]:
    """The merges of parallel columns (frequency 0 where none is given). Each is made by
    tuple.__new__ from a zipped row, which skips the Python-level constructor of a named tuple
    (0.15 s of 294,000 merges, against 0.065). The cyclic collector is paused while they are
    made: hundreds of thousands of new tuples would start it again and again, each pass walking
    all made so far (0.6 s of the 0.9 s of 233,000 merges)."""
    collecting = gc.isenabled()
    gc.disable()
    try:
        rows = zip(lefts, rights, itertools.repeat(0) if frequencies is None else frequencies)
        return tuple(map(tuple.__new__, itertools.repeat(Merge), rows))
    finally:
        if collecting:
            gc.enable()


@dataclass(frozen=True)
class ModelContents:
    """A BPE model and the options of its encoder. `vocab` maps each id to its token's bytes (ids
    need not be dense); a special token's token is its UTF-8 text. `merge_rule` says how a piece
    of text becomes tokens: "merges" applies the merges in order; "whole_tokens" takes a piece
    that is a token as that token and merges the others; "ranks" (byte tokens without merges, ids
    as ranks) takes a whole token likewise, else joins the adjacent pair that forms the token of
    lowest id, leftmost first, one join at a time. `isolating_patterns` cut the text before the
    word pattern runs, each in turn cutting every piece at its matches and keeping the text
    between them as pieces too; the word pattern then runs on each piece alone. With
    `keep_unmatched`, text the word pattern does not match is a piece of its own instead of being
    dropped. `normalization` ("NFC" or "NFKC") puts the text between special tokens in that
    Unicode normal form before it is split; then `space_marker` (SentencePiece's "\u2581") is
    read as a space, and `text_prefix` is put before the stretches of text that `prefix_scope`
    names: "text" before the start of every non-empty text (before a special token that starts
    it, too), "first_segment" before the text between special tokens that starts the text,
    "every_segment" before each stretch between special tokens; with `prefix_if_absent`, not
    before a stretch that already starts with it. Decoding takes the prefix off the start.
    Special tokens named in `lstrip_tokens` / `rstrip_tokens` take in the white space before /
    after them (it makes no tokens); those in `single_word_tokens` are special only where no word
    character (letter, mark, decimal digit, underscore) stands beside them."""

    unit: Unit
    vocab: Mapping[int, bytes]
    merges: tuple[Merge, ...]
    special_tokens: tuple[str, ...]
    pat_str: str | None = None
    unicode_bigrams: tuple[str, ...] | None = None
    unicode_bigram_mixed_boundary: MixedBoundary = "keep"
    split_on_vocab_bigrams: bool = True
    merge_rule: MergeRule = "merges"
    isolating_patterns: tuple[str, ...] = ()
    keep_unmatched: bool = False
    normalization: Normalization | None = None
    space_marker: str | None = None
    text_prefix: str = ""
    prefix_scope: PrefixScope = "text"
    prefix_if_absent: bool = False
    lstrip_tokens: tuple[str, ...] = ()
    rstrip_tokens: tuple[str, ...] = ()
    single_word_tokens: tuple[str, ...] = ()

    def check(self) -> None:
        """ValueError unless the contents can make an encoder as far as plain values tell: the
        native encoder checks the merges and the bigram options when it is built."""
        check_unit(self.unit)
        if self.merge_rule not in ("merges", "whole_tokens", "ranks"):
            raise ValueError(f"merge_rule must be 'merges', 'whole_tokens' or 'ranks', not {self.merge_rule!r}")
        if self.merge_rule == "ranks" and (self.unit != "byte" or self.merges):
            raise ValueError("ranked tokens are byte tokens without merges")
        if self.vocab and not (0 <= min(self.vocab) and max(self.vocab) <= _MAX_ID):
            token_id = next(token_id for token_id in self.vocab if not 0 <= token_id <= _MAX_ID)
            raise ValueError(f"token id {token_id} is outside the unsigned 32-bit range")
        tokens = set(self.vocab.values())
        if len(tokens) != len(self.vocab):
            ids: dict[bytes, int] = {}
            for token_id, token in self.vocab.items():
                if token in ids:
                    raise ValueError(f"token {token!r} has two ids, {ids[token]} and {token_id}")
                ids[token] = token_id
        for special in self.special_tokens:
            if special.encode("utf-8") not in tokens:
                raise ValueError(f"special token {special!r} is not in the vocabulary")
        if len(set(self.special_tokens)) != len(self.special_tokens):
            raise ValueError("special tokens must be distinct")
        for name, named in (("lstrip_tokens", self.lstrip_tokens), ("rstrip_tokens", self.rstrip_tokens),
                            ("single_word_tokens", self.single_word_tokens)):
            if not isinstance(named, tuple) or not all(isinstance(token, str) for token in named):
                raise TypeError(f"{name} must be a tuple of strings")
            if unknown := set(named).difference(self.special_tokens):
                raise ValueError(f"{name} names {min(unknown)!r}, which is not a special token")
        if self.normalization not in (None, "NFC", "NFKC"):
            raise ValueError(f"normalization must be 'NFC', 'NFKC' or None, not {self.normalization!r}")
        if self.prefix_scope not in ("text", "first_segment", "every_segment"):
            raise ValueError(f"prefix_scope must be 'text', 'first_segment' or 'every_segment', not {self.prefix_scope!r}")
        if not isinstance(self.isolating_patterns, tuple) or not all(isinstance(p, str) for p in self.isolating_patterns):
            raise TypeError("isolating_patterns must be a tuple of strings")
