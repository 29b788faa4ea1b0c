"""transformers' fast tokenizers encoding through vellumkit's engine, with the same results.

`patch_transformers()` makes every fast tokenizer of transformers (5.x `TokenizersBackend`, 4.x
`PreTrainedTokenizerFast`, and their subclasses, already made or made later) encode text through
a `Tokenizer` read from its backend's tokenizer.json, whenever that tokenizer gives the backend's
ids; `unpatch_transformers()` gives them back their own encoding. While a tokenizer encodes, its
backend (`_tokenizer`) is seen through `_Backend`, which passes everything to the real backend
but `encode` and `encode_batch`; at any other time the real backend is seen, so that code handing
it to the tokenizers library's own functions keeps working.

What the backend does after its model is done here as it does it: truncation (each strategy,
stride, direction, the overflowing pieces and how a pair's pieces combine), the post-processors
that add tokens by a template and trim offsets (TemplateProcessing, ByteLevel before it, a
Sequence of these, or none) and padding. The ids, type ids, attention and special-token masks,
overflowing pieces, offsets and sequence ids are computed here: offsets only when asked, by
assembling the call again with markers of where each token came from in place of its id. Tokens
and words come from the backend encoding the same call again with the settings of that call (a
token's text and the words of the pre-tokenizer are not known to the engine), so they are the
backend's answer by construction. A tokenizer.json that `Tokenizer.from_hf` refuses, another
post-processor, pre-split words, and settings the backend refuses (a stride that does not fit)
go to the backend unchanged.
"""

import bisect
import copy
import functools
import hashlib
import importlib
import json
import operator
import threading
import weakref
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple

from vellumkit import _offsets
from vellumkit._formats import hf
from vellumkit.tokenizer import Tokenizer

__all__ = ["patch_transformers", "unpatch_transformers"]

# The fast tokenizer classes of transformers 5.x and 4.x, by module.
_CLASSES = (("transformers.tokenization_utils_tokenizers", "TokenizersBackend"),
            ("transformers.tokenization_utils_fast", "PreTrainedTokenizerFast"))
# The methods during which a tokenizer's backend is seen through _Backend: those that encode
# (5.x `_encode_plus`, 4.x `_batch_encode_plus`) and the one that adds tokens.
_WRAPPED = ("_encode_plus", "_batch_encode_plus", "_add_tokens")
_MISSING = object()
# Tokenizers read from tokenizer.json files, by the digest of what encoding depends on; a few are
# kept, as a process rarely holds more tokenizers than that.
_KEPT_TOKENIZERS = 8
# Parts of tokenizer.json that the ids of a text do not depend on.
_NOT_ENCODING = ("truncation", "padding", "post_processor", "decoder")
# The settings of a BPE model that change ids and can be set on a backend's model in place.
_model_settings = operator.attrgetter("dropout", "unk_token", "continuing_subword_prefix", "end_of_word_suffix",
                                      "fuse_unk", "byte_fallback", "ignore_merges")
_NO_RANGES: frozenset[int] = frozenset()

Span = tuple[int, int]

_lock = threading.RLock()
_patched: dict[type, dict[str, object]] = {}
_active = threading.local()  # `views`: see _through_vellumkit


class _Unsupported(Exception):
    """A call that vellumkit does not reproduce: the backend makes it."""


# Encodings as the backend builds them

class _Parts:
    """The fields of an encoding that are computed here, with its overflowing pieces, changed in
    place as the backend changes its encodings (truncate, merge_with, pad). `ids` are token ids,
    or markers when a call is assembled again for its offsets (see _Marks). `ranged` holds the
    sequences that have a range in the encoding: the backend gives a sequence and its truncated
    pieces their range when the post-processor places them (without a post-processor, a pair's
    two sequences and not their pieces), and truncation takes them away."""

    __slots__ = ("ids", "type_ids", "special", "attention", "overflowing", "ranged")

    def __init__(self, ids: list[int], type_ids: list[int], special: list[int], attention: list[int],
                 overflowing: list["_Parts"], ranged: frozenset[int] = _NO_RANGES) -> None:
        self.ids, self.type_ids, self.special, self.attention, self.overflowing = (
            ids, type_ids, special, attention, overflowing)
        self.ranged = ranged

    @classmethod
    def of(cls, ids: list[int], type_id: int, special: int = 0) -> "_Parts":
        n = len(ids)
        return cls(ids, [type_id] * n, [special] * n, [1] * n, [])

    def clone(self) -> "_Parts":
        return _Parts(self.ids[:], self.type_ids[:], self.special[:], self.attention[:],
                      [item.clone() for item in self.overflowing], self.ranged)

    def piece(self, start: int, stop: int) -> "_Parts":
        return _Parts(self.ids[start:stop], self.type_ids[start:stop], self.special[start:stop],
                      self.attention[start:stop], [])

    def truncate(self, max_len: int, stride: int, left: bool) -> None:
        """Keeps `max_len` ids, the rest as overflowing pieces overlapping by `stride`."""
        n = len(self.ids)
        if max_len >= n:
            return
        if max_len == 0:
            whole = _Parts(self.ids, self.type_ids, self.special, self.attention, self.overflowing)
            self.ids, self.type_ids, self.special, self.attention, self.overflowing = [], [], [], [], [whole]
            return
        if stride >= max_len:
            raise _Unsupported("the backend refuses a stride that is not below the length kept")
        step = max_len - stride
        ranges: list[tuple[int, int]] = []
        if left:
            for last in range(n - 1, -1, -step):
                start = max(last + 1 - max_len, 0)
                ranges.append((start, last + 1))
                if start == 0:
                    break
        else:
            for start in range(0, n, step):
                stop = min(start + max_len, n)
                ranges.append((start, stop))
                if stop == n:
                    break
        pieces = [self.piece(start, stop) for start, stop in ranges]
        first = pieces[0]
        self.ids, self.type_ids, self.special, self.attention = first.ids, first.type_ids, first.special, first.attention
        self.overflowing = pieces[1:]

    def merge_with(self, pair: "_Parts") -> None:
        """Appends `pair` (left unchanged); the overflowing pieces become every combination of
        the two sides'."""
        overflowing = []
        for own in self.overflowing:
            joined = own.clone()
            joined.merge_with(pair.clone())
            overflowing.append(joined)
            for other in pair.overflowing:
                joined = own.clone()
                joined.merge_with(other.clone())
                overflowing.append(joined)
        for other in pair.overflowing:
            joined = self.clone()
            joined.merge_with(other.clone())
            overflowing.append(joined)
        self.ids += pair.ids
        self.type_ids += pair.type_ids
        self.special += pair.special
        self.attention += pair.attention
        self.ranged = self.ranged | pair.ranged
        self.overflowing = overflowing

    def pad(self, length: int, pad_id: int, pad_type_id: int, left: bool) -> None:
        for item in self.overflowing:
            item.pad(length, pad_id, pad_type_id, left)
        missing = length - len(self.ids)
        if missing <= 0:
            return
        if left:
            self.ids = [pad_id] * missing + self.ids
            self.type_ids = [pad_type_id] * missing + self.type_ids
            self.special = [1] * missing + self.special
            self.attention = [0] * missing + self.attention
        else:  # new lists: an encoding's lists may be those of the ids it was made from
            self.ids = self.ids + [pad_id] * missing
            self.type_ids = self.type_ids + [pad_type_id] * missing
            self.special = self.special + [1] * missing
            self.attention = self.attention + [0] * missing


def _merged(pieces: list[_Parts]) -> _Parts:
    """The pieces joined into one new encoding (the pieces are left unchanged)."""
    if any(piece.overflowing for piece in pieces):
        merged = _Parts([], [], [], [], [])
        for piece in pieces:
            merged.merge_with(piece)
        return merged
    ids: list[int] = []
    type_ids: list[int] = []
    special: list[int] = []
    attention: list[int] = []
    ranged = _NO_RANGES
    for piece in pieces:
        ids += piece.ids
        type_ids += piece.type_ids
        special += piece.special
        attention += piece.attention
        ranged = ranged | piece.ranged
    return _Parts(ids, type_ids, special, attention, [], ranged)


def _placed(sequence: _Parts, index: int, type_ids: list[int], marking: bool, pieces_too: bool) -> _Parts:
    """`sequence` (not changed) as the post-processor places it: sequence `index` with these
    type ids and its range, and with `pieces_too` its overflowing pieces with their ranges (their
    type ids as they are)."""
    ranged = frozenset((index,))
    overflowing = ([_Parts(_in_range(piece.ids, marking), piece.type_ids, piece.special, piece.attention,
                           piece.overflowing, ranged) for piece in sequence.overflowing] if pieces_too
                   else sequence.overflowing)
    return _Parts(_in_range(sequence.ids, marking), type_ids, sequence.special, sequence.attention, overflowing, ranged)


def _in_range(markers: list[int], marking: bool) -> list[int]:
    return [marker | _IN_RANGE for marker in markers] if marking else markers


def _truncate_pair(first: _Parts, second: _Parts | None, max_length: int, stride: int, strategy: str,
                   left: bool) -> None:
    """Truncates a sequence or a pair to `max_length` ids in all, by the backend's strategies."""
    if max_length == 0:
        first.truncate(0, stride, left)
        if second is not None:
            second.truncate(0, stride, left)
        return
    total = len(first.ids) + (0 if second is None else len(second.ids))
    if total <= max_length:
        return
    if strategy == "longest_first":
        if second is None:
            first.truncate(max_length, stride, left)
            return
        n1, n2 = len(first.ids), len(second.ids)
        swap = n1 > n2
        if swap:
            n1, n2 = n2, n1
        n2 = n1 if n1 > max_length else max(n1, max_length - n1)
        if n1 + n2 > max_length:
            n1 = max_length // 2
            n2 = n1 + max_length % 2
        if swap:
            n1, n2 = n2, n1
        first.truncate(n1, stride, left)
        second.truncate(n2, stride, left)
        return
    target = first if strategy == "only_first" else second
    if target is None or len(target.ids) <= total - max_length:
        raise _Unsupported("the backend refuses this truncation")
    target.truncate(len(target.ids) - (total - max_length), stride, left)


class _Special(NamedTuple):
    ids: list[int]
    type_id: int


# One piece of a template: a sequence (0 or 1) with its type id, or special tokens.
_Piece = tuple[int, int] | _Special
# A template as ids are put together: the added tokens' ids, type ids and special-token mask
# before, between and after its sequences, and the sequences with their type ids.
_Layout = tuple[list[tuple[list[int], list[int], list[int]]], list[tuple[int, int]]]


def _layout(template: list[_Piece] | None, is_pair: bool, add_special_tokens: bool) -> _Layout:
    fixed: list[tuple[list[int], list[int], list[int]]] = [([], [], [])]
    placed: list[tuple[int, int]] = []
    pieces: list[_Piece] = ([(0, 0), (1, 1)] if is_pair else [(0, 0)]) if template is None else template
    for piece in pieces:
        if not isinstance(piece, _Special):
            placed.append(piece)
            fixed.append(([], [], []))
        elif add_special_tokens:
            fixed[-1][0].extend(piece.ids)
            fixed[-1][1].extend([piece.type_id] * len(piece.ids))
            fixed[-1][2].extend([1] * len(piece.ids))
    return fixed, placed


class _Processor(NamedTuple):
    """A post-processor that adds tokens by a template (`single` and `pair` None: it adds none)
    and may trim offsets first."""

    single: list[_Piece] | None
    pair: list[_Piece] | None
    # The sequences given ranges, for a lone sequence and for a pair: those the template holds, or
    # both; a lone sequence gets none without a post-processor (every token, padding too, then
    # counts as the first sequence's).
    ranges: tuple[frozenset[int], frozenset[int]]
    # A ByteLevel step's trimming of each sequence's offsets, after truncation and before the
    # template: None without one, else its add_prefix_space (one leading space of a piece's
    # first token, or of a token at the start of the text, stays).
    trim: bool | None
    given: bool  # a post-processor is set (it gives truncated pieces their ranges)
    layouts: tuple[tuple[_Layout, _Layout], tuple[_Layout, _Layout]]  # by pair, then add_special_tokens

    @classmethod
    def made(cls, single: list[_Piece] | None, pair: list[_Piece] | None, ranges: tuple[frozenset[int], frozenset[int]],
             trim: bool | None, given: bool) -> "_Processor":
        layouts = ((_layout(single, False, False), _layout(single, False, True)),
                   (_layout(pair, True, False), _layout(pair, True, True)))
        return cls(single, pair, ranges, trim, given, layouts)

    def added(self, is_pair: bool) -> int:
        template = self.pair if is_pair else self.single
        return sum(len(piece.ids) for piece in template or () if isinstance(piece, _Special))

    def process(self, sequences: list[_Parts], add_special_tokens: bool, marking: bool = False) -> _Parts:
        """The encoding of a sequence or a pair (left unchanged) with the template's tokens;
        `marking`: the ids are markers, the template's tokens get -1."""
        template = self.pair if len(sequences) == 2 else self.single
        pieces: list[_Parts] = []
        if template is None:
            if self.ranges[len(sequences) - 1]:
                pieces = [_placed(sequence, index, sequence.type_ids, marking, self.given)
                          for index, sequence in enumerate(sequences)]
            else:
                pieces = sequences
        else:
            for piece in template:
                if isinstance(piece, _Special):
                    if add_special_tokens:
                        pieces.append(_Parts.of([-1] * len(piece.ids) if marking else piece.ids, piece.type_id,
                                                special=1))
                else:
                    sequence = sequences[piece[0]]
                    pieces.append(_placed(sequence, piece[0], [piece[1]] * len(sequence.ids), marking, True))
        return _merged(pieces)

    def build(self, first: list[int], second: list[int] | None, add_special_tokens: bool,
              marking: bool = False) -> _Parts:
        """`process` of the ids of a sequence or a pair that were not truncated, made at once."""
        fixed, placed = self.layouts[second is not None][add_special_tokens]
        ranged = self.ranges[second is not None]
        if marking:
            fixed = [([-1] * len(ids), type_ids, special) for ids, type_ids, special in fixed]
            first = _in_range(first, 0 in ranged)
            second = None if second is None else _in_range(second, 1 in ranged)
        # New lists: the call keeps the ids it was given for its offsets.
        if len(placed) == 1:
            (head_ids, head_types, head_special), (tail_ids, tail_types, tail_special) = fixed
            sequence_index, type_id = placed[0]
            only = first if sequence_index == 0 else second
            assert only is not None
            n = len(only)
            return _Parts(head_ids + only + tail_ids, head_types + [type_id] * n + tail_types,
                          head_special + [0] * n + tail_special, [1] * (len(head_ids) + n + len(tail_ids)), [], ranged)
        ids, type_ids, special = fixed[0][0][:], fixed[0][1][:], fixed[0][2][:]
        for index, (sequence_index, type_id) in enumerate(placed):
            sequence = first if sequence_index == 0 else second
            assert sequence is not None
            after_ids, after_types, after_special = fixed[index + 1]
            n = len(sequence)
            ids += sequence
            ids += after_ids
            type_ids += [type_id] * n
            type_ids += after_types
            special += [0] * n
            special += after_special
        return _Parts(ids, type_ids, special, [1] * len(ids), [], ranged)


_BOTH = frozenset((0, 1))
_NO_PROCESSOR = _Processor.made(None, None, (_NO_RANGES, _BOTH), None, False)


def _processor(state: bytes | None) -> _Processor:
    """The processor of a post-processor's JSON; _Unsupported for one that does more than add
    tokens by a template and trim offsets before it."""
    if state is None:
        return _NO_PROCESSOR
    steps = [json.loads(state)]
    while any(step.get("type") == "Sequence" for step in steps):
        steps = [inner for step in steps for inner in (step.get("processors", []) if step.get("type") == "Sequence"
                                                       else [step])]
    kinds = [step.get("type") for step in steps]
    if kinds.count("TemplateProcessing") > 1 or any(kind not in ("ByteLevel", "TemplateProcessing") for kind in kinds):
        raise _Unsupported("a post-processor other than TemplateProcessing and ByteLevel")
    # A ByteLevel step after the template would give its special tokens ranges of their own.
    if "TemplateProcessing" in kinds and "ByteLevel" in kinds[kinds.index("TemplateProcessing"):]:
        raise _Unsupported("a ByteLevel post-processor after a template")
    trims = [step for step in steps if step.get("type") == "ByteLevel" and step.get("trim_offsets", True)]
    if len(trims) > 1:
        raise _Unsupported("offsets trimmed more than once")
    trim = bool(trims[0].get("add_prefix_space", True)) if trims else None
    if "TemplateProcessing" not in kinds:
        return _Processor.made(None, None, (frozenset((0,)), _BOTH), trim, True)
    template = steps[kinds.index("TemplateProcessing")]
    specials = template.get("special_tokens", {})

    def pieces(items: list[dict[str, Any]]) -> list[_Piece]:
        made: list[_Piece] = []
        for item in items:
            if "Sequence" in item:
                made.append((0 if item["Sequence"]["id"] == "A" else 1, int(item["Sequence"]["type_id"])))
            else:
                made.append(_Special([int(i) for i in specials[item["SpecialToken"]["id"]]["ids"]],
                                     int(item["SpecialToken"]["type_id"])))
        return made

    single, pair = pieces(template["single"]), pieces(template["pair"])
    return _Processor.made(single, pair, (_placed_sequences(single), _placed_sequences(pair)), trim, True)


def _placed_sequences(template: list[_Piece]) -> frozenset[int]:
    return frozenset(piece[0] for piece in template if not isinstance(piece, _Special))


def _assemble(call: "_Call", processor: _Processor, sequences: Sequence[tuple[list[int], list[int] | None]],
              starts: list[int] | None = None) -> list[_Parts]:
    """Truncation, post-processing and padding of each input's ids (a sequence, or a pair), as
    the backend does them. With `starts`, the ids are markers (see _Marks): the first marker of
    each truncated piece is flagged (and its token added to `starts`) when the post-processor
    trims offsets with add_prefix_space, and added and padding tokens get -1."""
    truncation = call.truncation
    marking = starts is not None
    made: list[_Parts] = []
    for first_ids, second_ids in sequences:
        if truncation is None:  # (a sequence's first token is its first: nothing to flag)
            made.append(processor.build(first_ids, second_ids, call.add_special_tokens, marking))
            continue
        first = _Parts.of(first_ids, 0)
        second = None if second_ids is None else _Parts.of(second_ids, 1)
        if truncation is not None:
            max_length = int(truncation["max_length"])
            added = processor.added(second is not None) if call.add_special_tokens else 0
            if added > max_length:
                raise _Unsupported("fewer ids allowed than the post-processor adds")
            _truncate_pair(first, second, max_length - added, int(truncation["stride"]), truncation["strategy"],
                           truncation["direction"] == "left")
        if starts is not None and processor.trim:
            for sequence in (first, second):
                for piece in () if sequence is None else (sequence, *sequence.overflowing):
                    if piece.ids:
                        piece.ids[0] |= _OPENS_PIECE
                        starts.append(piece.ids[0] >> _MARKER_SHIFT)
        made.append(processor.process([first] if second is None else [first, second], call.add_special_tokens,
                                      marking))
    padding = call.padding
    if padding is not None and made:
        length = padding["length"]
        if length is None:
            length = max(len(item.ids) for item in made) if call.batch else len(made[0].ids)
        multiple = padding["pad_to_multiple_of"]
        if multiple and length % multiple:
            length += multiple - length % multiple
        pad_id = -1 if marking else int(padding["pad_id"])
        for item in made:
            item.pad(length, pad_id, int(padding["pad_type_id"]), padding["direction"] == "left")
    return made


# Where each token of an encoding came from

# A marker is token k of a call's texts (all of them in order, a pair's two in turn) as
# k << _MARKER_SHIFT, with flags; -1 is a token that no text holds (the template's, padding).
_MARKER_SHIFT = 2
_OPENS_PIECE = 1  # the token opens a truncated piece, where trimming keeps a first space
_IN_RANGE = 2  # the token lies in its sequence's range


class _Marks:
    """A call assembled again with markers in place of ids (`parts`, by input, as the encodings'
    parts), with the offsets and sequence of each token of its texts."""

    def __init__(self, parts: list[_Parts], spans: list[Span], first_spans: dict[int, Span],
                 sequence_of: list[int]) -> None:
        self.parts, self.spans, self.first_spans, self.sequence_of = parts, spans, first_spans, sequence_of

    def find(self, path: tuple[int, ...]) -> _Parts:
        parts = self.parts[path[0]]
        for index in path[1:]:
            parts = parts.overflowing[index]
        return parts

    def offsets(self, markers: list[int]) -> list[Span]:
        spans, first_spans = self.spans, self.first_spans
        return [(0, 0) if marker < 0 else first_spans[marker >> _MARKER_SHIFT] if marker & _OPENS_PIECE
                else spans[marker >> _MARKER_SHIFT] for marker in markers]

    def labels(self, markers: list[int]) -> list[int | None]:
        """The sequence whose range holds each token (None: none)."""
        sequence_of = self.sequence_of
        return [sequence_of[marker >> _MARKER_SHIFT] if marker >= 0 and marker & _IN_RANGE else None
                for marker in markers]


def _marks_of(call: "_Call") -> _Marks:
    """The markers, offsets and sequences of a call that vellumkit encoded."""
    assert call.made is not None
    tokenizer, processor, inputs, ids = call.made
    texts = [(text, index) for pair in inputs for index, text in enumerate(pair) if text is not None]
    sequences: list[tuple[list[int], list[int] | None]] = []
    bases: list[int] = []
    base = 0
    for (first, second), position in zip(inputs, _positions(inputs)):
        lengths = [len(ids[position])] + ([] if second is None else [len(ids[position + 1])])
        markers = []
        for length in lengths:
            bases.append(base)
            markers.append(list(range(base << _MARKER_SHIFT, (base + length) << _MARKER_SHIFT, 1 << _MARKER_SHIFT)))
            base += length
        sequences.append((markers[0], markers[1] if second is not None else None))
    starts: list[int] = []
    parts = _assemble(call, processor, sequences, starts)
    spans: list[Span] = []
    sequence_of: list[int] = []
    first_spans: dict[int, Span] = {}
    trim = processor.trim
    vocab = tokenizer._contents.vocab
    starts.sort()
    all_special = tokenizer._special_bytes()
    for (text, index), text_ids, text_base in zip(texts, ids, bases):
        # Character offsets; in ASCII text they are the byte offsets, found without a mapping.
        found = tokenizer._offsets(text, text_ids, text.isascii(), False)
        sequence_of += [index] * len(found)
        if trim is None:
            spans += found
            continue
        tokens = [all_special.get(token_id) or vocab[token_id] for token_id in text_ids]
        flags = [token_id in all_special for token_id in text_ids]
        spans += _offsets.trim_spaces(text, found, tokens, flags, trim, False)
        # The tokens that open a truncated piece: trimmed as the first token of their sequence.
        for k in starts[bisect.bisect_left(starts, text_base):bisect.bisect_left(starts, text_base + len(found))]:
            j = k - text_base
            first_spans[k] = _offsets.trim_spaces(text, [found[j]], [tokens[j]], [flags[j]], trim, False)[0]
    return _Marks(parts, spans, first_spans, sequence_of)


def _positions(inputs: Sequence[tuple[str, str | None]]) -> list[int]:
    """The index among a call's texts of each input's first text."""
    positions = []
    position = 0
    for _, second in inputs:
        positions.append(position)
        position += 1 if second is None else 2
    return positions


# What the backend is asked

class _Call:
    """One encode or encode_batch call, with the backend's settings at the time: the backend
    encodes it again, with those settings, when an encoding is asked what is not computed here.
    `made` holds what vellumkit encoded it with (the tokenizer, the processor, the inputs and the
    ids of their texts), kept to assemble it again with markers when offsets are asked."""

    def __init__(self, backend: Any, inputs: list[Any], add_special_tokens: bool, batch: bool) -> None:
        self.backend, self.inputs, self.add_special_tokens, self.batch = backend, inputs, add_special_tokens, batch
        self.truncation, self.padding = backend.truncation, backend.padding
        self.encode_special_tokens = backend.encode_special_tokens
        self.post_processor = backend.post_processor
        self.made: tuple[Tokenizer, _Processor, list[tuple[str, str | None]], list[list[int]]] | None = None
        self._encodings: list[Any] | None = None
        self._marks: _Marks | None = None

    def reference(self) -> list[Any]:
        """The backend's own encodings of the call."""
        if self._encodings is None:
            self._encodings = _with_settings(self.backend, self, lambda: self.encode(self.backend))
        return self._encodings

    def marks(self) -> _Marks:
        with _lock:
            if self._marks is None:
                self._marks = _marks_of(self)
            return self._marks

    def encode(self, backend: Any) -> list[Any]:
        if self.batch:
            return list(backend.encode_batch(self.inputs, add_special_tokens=self.add_special_tokens))
        first, second = self.inputs[0] if isinstance(self.inputs[0], tuple) else (self.inputs[0], None)
        return [backend.encode(first, second, add_special_tokens=self.add_special_tokens)]


def _with_settings(backend: Any, call: _Call, work: Callable[[], list[Any]]) -> list[Any]:
    """`work` done with the backend set as it was for `call`, then set back as it is now."""
    now = (backend.truncation, backend.padding, backend.encode_special_tokens, backend.post_processor)
    try:
        _set_settings(backend, call.truncation, call.padding, call.encode_special_tokens, call.post_processor)
        return work()
    finally:
        _set_settings(backend, *now)


def _set_settings(backend: Any, truncation: dict[str, Any] | None, padding: dict[str, Any] | None,
                  encode_special_tokens: bool, post_processor: Any) -> None:
    if truncation is None:
        backend.no_truncation()
    else:
        backend.enable_truncation(**truncation)
    if padding is None:
        backend.no_padding()
    else:
        backend.enable_padding(**padding)
    backend.encode_special_tokens = encode_special_tokens
    backend.post_processor = post_processor


class _Encoding:
    """An encoding of a call, as `tokenizers.Encoding` answers: ids, type ids, masks,
    overflowing pieces, offsets and sequences from here (the last two computed when first
    asked), tokens and words from the backend's encoding of the same call."""

    __slots__ = ("ids", "type_ids", "attention_mask", "special_tokens_mask", "_parts", "_call", "_path", "_found")

    def __init__(self, parts: _Parts, call: _Call, path: tuple[int, ...]) -> None:
        self.ids, self.type_ids = parts.ids, parts.type_ids
        self.attention_mask, self.special_tokens_mask = parts.attention, parts.special
        self._parts, self._call, self._path = parts, call, path
        self._found: tuple[list[Span], list[int | None]] | None = None

    @property
    def n_sequences(self) -> int:
        return max(len(self._parts.ranged), 1)

    @property
    def overflowing(self) -> list["_Encoding"]:
        return [_Encoding(parts, self._call, (*self._path, index)) for index, parts in enumerate(self._parts.overflowing)]

    def __len__(self) -> int:
        return len(self.ids)

    def __repr__(self) -> str:
        return f"Encoding(num_tokens={len(self.ids)}, overflowing={len(self._parts.overflowing)})"

    def _marked(self) -> tuple[list[Span], list[int | None]]:
        """The offsets of the tokens, and the sequence whose range holds each (None: none)."""
        if self._found is None:
            marks = self._call.marks()
            markers = marks.find(self._path).ids
            self._found = (marks.offsets(markers), marks.labels(markers))
        return self._found

    @property
    def offsets(self) -> list[Span]:
        return self._marked()[0][:]

    @property
    def sequence_ids(self) -> list[int | None]:
        """As the backend reads its ranges: sequence 0, 1... in turn over their range, a
        sequence without one over every token."""
        labels = self._marked()[1]
        found: list[int | None] = [None] * len(labels)
        for sequence in range(self.n_sequences):
            if sequence in self._parts.ranged:
                found = [sequence if label == sequence else other for label, other in zip(labels, found)]
            else:
                found = [sequence] * len(labels)
        return found

    def token_to_sequence(self, token_index: int) -> int | None:
        if token_index < 0:  # the backend's own error
            return self._reference().token_to_sequence(token_index)  # type: ignore[no-any-return]
        if token_index > len(self.ids):
            return None
        if not self._parts.ranged:
            return 0
        labels = self._marked()[1]
        return labels[token_index] if token_index < len(labels) else None

    def token_to_chars(self, token_index: int) -> Span | None:
        if token_index < 0:  # the backend's own error
            return self._reference().token_to_chars(token_index)  # type: ignore[no-any-return]
        if token_index >= len(self.ids) or self.token_to_sequence(token_index) is None:
            return None
        return self._marked()[0][token_index]

    def char_to_token(self, char_pos: int, sequence_index: int = 0) -> int | None:
        if char_pos < 0 or sequence_index < 0:  # the backend's own error
            return self._reference().char_to_token(char_pos, sequence_index)  # type: ignore[no-any-return]
        offsets, labels = self._marked()
        # A sequence without a range is looked for among all the tokens.
        indexes = (range(len(offsets)) if sequence_index not in self._parts.ranged
                   else [index for index, label in enumerate(labels) if label == sequence_index])
        return next((index for index in indexes if offsets[index][0] <= char_pos < offsets[index][1]), None)

    def _reference(self) -> Any:
        encoding = self._call.reference()[self._path[0]]
        for index in self._path[1:]:
            encoding = encoding.overflowing[index]
        return encoding

    # Tokens and words are the backend's: a token's text (a template's own token strings, the text
    # an added token matched with the white space it took in) and the pre-tokenizer's words are
    # not known to the engine.
    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        return getattr(self._reference(), name)

    def __reduce__(self) -> Any:
        return self._reference().__reduce__()


# The tokenizer read from a backend

class _Read(NamedTuple):
    """What is read from a backend's tokenizer.json."""

    tokenizer: Tokenizer | None  # None when it would give other ids
    special_as_text: bool  # special tokens encoded as text give the backend's ids
    non_special: frozenset[str]  # added tokens found in the text even when special ones are not
    free_ids: tuple[int, ...]  # the ids that the backend gives a token added next


class _State:
    """What is known of a tokenizer's backend: what was read from it for the settings that change
    its ids (`key`), and the processors of the post-processors met (None: not reproduced)."""

    def __init__(self, backend: Any) -> None:
        self.backend = backend
        self.key: tuple[Any, ...] | None = None
        self.read = _Read(None, False, frozenset(), ())
        self.processors: dict[bytes | None, _Processor | None] = {}


# The state of each transformers tokenizer (by id, with a weak reference that removes it when the
# tokenizer goes: older backends cannot be weakly referred to, and a tokenizer need not hash).
_states: dict[int, tuple["weakref.ref[Any]", _State]] = {}
_tokenizers: dict[str, _Read] = {}


def _state_of(instance: Any, backend: Any) -> _State:
    key = id(instance)
    found = _states.get(key)
    if found is not None and found[0]() is instance and found[1].backend is backend:
        return found[1]
    with _lock:
        state = _State(backend)
        _states[key] = (weakref.ref(instance, _forgetting(key)), state)
    return state


def _forgetting(key: int) -> Callable[[Any], None]:
    return lambda _: _states.pop(key, None) and None


def _key(backend: Any, free_ids: tuple[int, ...]) -> tuple[Any, ...]:
    """What the ids of a text depend on, cheap to read on every call: the model's kind and
    settings, the normalizer's and pre-tokenizer's states, and which of `free_ids` (where the
    backend puts the next token added) are taken. Tokens added through transformers clear the
    state as well, those that were already in the vocabulary included."""
    model = backend.model
    try:
        settings = _model_settings(model)
    except AttributeError:  # not a BPE model: never read
        settings = None
    normalizer, pre_tokenizer = backend.normalizer, backend.pre_tokenizer
    return (type(model), settings, None if normalizer is None else normalizer.__getstate__(),
            None if pre_tokenizer is None else pre_tokenizer.__getstate__(),
            *[backend.id_to_token(token_id) is None for token_id in free_ids])


def _read_of(backend: Any, state: _State) -> _Read:
    key = _key(backend, state.read.free_ids)
    if state.key != key:
        state.read = _read(backend)
        state.processors.clear()
        state.key = _key(backend, state.read.free_ids)
    return state.read


def _read(backend: Any) -> _Read:
    """What a backend's tokenizer.json gives: see _Read."""
    data = json.loads(backend.to_str())
    for name in _NOT_ENCODING:
        data[name] = None
    digest = hashlib.sha256(json.dumps(data, ensure_ascii=False).encode()).hexdigest()
    with _lock:
        known = _tokenizers.get(digest)
    if known is not None:
        return known
    added = data.get("added_tokens", [])
    tokenizer: Tokenizer | None = None
    # A normalizer changes the text that normalized added tokens are looked for in.
    if data.get("normalizer") is None or not any(item.get("normalized") for item in added):
        try:
            tokenizer = Tokenizer(hf.read_tokenizer_data(data))
        except ValueError:
            tokenizer = None
    vocab = data.get("model", {}).get("vocab", {})
    special_as_text = not any(item.get("special") and item["content"] in vocab for item in added)
    non_special = frozenset(str(item["content"]) for item in added if not item.get("special"))
    # The backend gives a new token the id after the largest of its added tokens', or the size of
    # its model's vocabulary when that is larger.
    taken = {int(token_id) for token_id in vocab.values()} | {int(item["id"]) for item in added}
    free_ids = tuple(sorted({max(taken, default=-1) + 1, len(vocab)} - taken))
    found = _Read(tokenizer, special_as_text, non_special, free_ids)
    with _lock:
        while len(_tokenizers) >= _KEPT_TOKENIZERS:
            del _tokenizers[next(iter(_tokenizers))]
        _tokenizers[digest] = found
    return found


# The backend as a tokenizer sees it while it encodes

def _split_input(item: Any) -> tuple[str, str | None]:
    if isinstance(item, str):
        return item, None
    if isinstance(item, (tuple, list)) and len(item) == 2 and isinstance(item[0], str) and isinstance(item[1], str):
        return item[0], item[1]
    raise _Unsupported("pre-split words")


class _Backend:
    """A backend whose `encode` and `encode_batch` go through vellumkit when it gives the
    backend's results; every other attribute is the backend's."""

    __slots__ = ("_backend", "_state")

    def __init__(self, backend: Any, state: _State) -> None:
        object.__setattr__(self, "_backend", backend)
        object.__setattr__(self, "_state", state)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._backend, name)

    def __setattr__(self, name: str, value: Any) -> None:
        setattr(self._backend, name, value)

    def __repr__(self) -> str:
        return repr(self._backend)

    def __deepcopy__(self, memo: dict[int, Any]) -> Any:
        return copy.deepcopy(self._backend, memo)

    def __copy__(self) -> Any:
        return copy.copy(self._backend)

    def __reduce__(self) -> Any:
        return self._backend.__reduce__()

    def add_tokens(self, tokens: Any) -> Any:
        self._state.key = None
        return self._backend.add_tokens(tokens)

    def add_special_tokens(self, tokens: Any) -> Any:
        self._state.key = None
        return self._backend.add_special_tokens(tokens)

    def encode(self, sequence: Any, pair: Any = None, is_pretokenized: bool = False,
               add_special_tokens: bool = True) -> Any:
        if not is_pretokenized and isinstance(sequence, str) and (pair is None or isinstance(pair, str)):
            call = _Call(self._backend, [sequence if pair is None else (sequence, pair)], add_special_tokens, False)
            encodings = _encode(call, self._state)
            if encodings is not None:
                return encodings[0]
        return self._backend.encode(sequence, pair, is_pretokenized=is_pretokenized,
                                    add_special_tokens=add_special_tokens)

    def encode_batch(self, input: Any, is_pretokenized: bool = False, add_special_tokens: bool = True) -> Any:
        if not is_pretokenized and isinstance(input, (list, tuple)):
            encodings = _encode(_Call(self._backend, list(input), add_special_tokens, True), self._state)
            if encodings is not None:
                return encodings
        return self._backend.encode_batch(input, is_pretokenized=is_pretokenized,
                                          add_special_tokens=add_special_tokens)


def _encode(call: _Call, state: _State) -> list[_Encoding] | None:
    """The encodings of a call as the backend gives them, None when vellumkit does not reproduce
    them."""
    backend = call.backend
    try:
        read = _read_of(backend, state)
        tokenizer = read.tokenizer
        if tokenizer is None or (call.encode_special_tokens and not read.special_as_text):
            return None
        processor_state = None if call.post_processor is None else call.post_processor.__getstate__()
        try:
            processor = state.processors[processor_state]
        except KeyError:
            processor = state.processors[processor_state] = _processor_for(processor_state, tokenizer)
        if processor is None:
            return None
        inputs = [_split_input(item) for item in call.inputs]
        texts = [text for pair in inputs for text in pair if text is not None]
        if call.encode_special_tokens:
            rules: dict[str, Any] = {"allowed_special": read.non_special, "disallowed_special": ()}
        else:
            rules = {"allowed_special": "all"}
        ids = [tokenizer.encode(texts[0], **rules)] if len(texts) == 1 else tokenizer.encode_batch(texts, **rules)
        if len(inputs) == len(texts):
            sequences: list[tuple[list[int], list[int] | None]] = [(item, None) for item in ids]
        else:
            sequences = [(ids[position], None if second is None else ids[position + 1])
                         for (_, second), position in zip(inputs, _positions(inputs))]
        parts = _assemble(call, processor, sequences)
    except _Unsupported:
        return None
    call.made = (tokenizer, processor, inputs, ids)
    return [_Encoding(item, call, (index,)) for index, item in enumerate(parts)]


def _processor_for(state: bytes | None, tokenizer: Tokenizer) -> _Processor | None:
    """The processor of a post-processor's JSON, None when it is not reproduced for `tokenizer`."""
    try:
        processor = _processor(state)
    except _Unsupported:
        return None
    # Trimming counts the spaces of a token's text, which the engine knows for byte-level tokens only.
    return None if processor.trim is not None and tokenizer.unit != "byte" else processor


# Patching the classes

class _BackendSlot:
    """The `_tokenizer` attribute of a patched class: the instance's backend, seen through
    _Backend while the instance encodes."""

    def __init__(self, original: object) -> None:
        self.original = original

    def __get__(self, instance: Any, owner: type | None = None) -> Any:
        if instance is None:
            return None if self.original is _MISSING else self.original
        try:
            backend = instance.__dict__["_tokenizer"]
        except KeyError:
            if self.original is _MISSING:
                raise AttributeError("_tokenizer") from None
            return self.original
        views: dict[int, _Backend | None] | None = _active.__dict__.get("views")
        if backend is None or not views:
            return backend
        key = id(instance)
        if key not in views:
            return backend
        view = views[key]
        if view is None or view._backend is not backend:
            view = views[key] = _Backend(backend, _state_of(instance, backend))
        return view

    def __set__(self, instance: Any, value: Any) -> None:
        instance.__dict__["_tokenizer"] = value._backend if isinstance(value, _Backend) else value


def _through_vellumkit(method: Callable[..., Any]) -> Callable[..., Any]:
    @functools.wraps(method)
    def run(self: Any, *args: Any, **kwargs: Any) -> Any:
        # The instances encoding in this thread, each with its backend's view (made when first
        # asked for).
        views: dict[int, _Backend | None] = _active.__dict__.setdefault("views", {})
        if id(self) in views:
            return method(self, *args, **kwargs)
        views[id(self)] = None
        try:
            return method(self, *args, **kwargs)
        finally:
            del views[id(self)]

    return run


def _fast_classes() -> list[type]:
    classes = []
    for module_name, name in _CLASSES:
        try:
            found = getattr(importlib.import_module(module_name), name, None)
        except ImportError:
            continue
        if isinstance(found, type) and found not in classes:
            classes.append(found)
    if not classes:
        raise ImportError("transformers has no fast tokenizer class that vellumkit knows")
    return classes


def patch_transformers() -> None:
    """Makes transformers' fast tokenizers, those made before and after, encode through vellumkit
    wherever it gives their results (the same ids, masks, overflowing pieces and padding; offsets
    and the rest of an encoding are the tokenizer's own). Calling it again changes nothing."""
    with _lock:
        for cls in _fast_classes():
            if cls in _patched:
                continue
            originals: dict[str, object] = {}
            for name in _WRAPPED:
                if name in cls.__dict__:
                    originals[name] = cls.__dict__[name]
                    setattr(cls, name, _through_vellumkit(cls.__dict__[name]))
            originals["_tokenizer"] = cls.__dict__.get("_tokenizer", _MISSING)
            setattr(cls, "_tokenizer", _BackendSlot(originals["_tokenizer"]))
            _patched[cls] = originals


def unpatch_transformers() -> None:
    """Gives transformers' fast tokenizers, those already made included, their own encoding back."""
    with _lock:
        for cls, originals in _patched.items():
            for name, original in originals.items():
                if original is _MISSING:
                    delattr(cls, name)
                else:
                    setattr(cls, name, original)
        _patched.clear()
