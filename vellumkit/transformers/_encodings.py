"""Encodings as a transformers fast tokenizer's backend builds them after its model, from the ids
of each input's texts: truncation (each strategy, stride, direction, the overflowing pieces and
how a pair's pieces combine), a post-processor that adds tokens by a template and may trim
offsets first, and padding. A call's encodings are assembled without their overflowing pieces,
and their lists are made when read; the pieces are assembled when first asked for. The same
assembly run on markers in place of ids tells where each token of an encoding came from: its
offsets and the sequence whose range holds it.

A call that is not reproduced here raises `_Unsupported`, and the backend makes it instead.
"""

import bisect
import json
from collections.abc import Sequence
from typing import Any, NamedTuple, Protocol

from vellumkit import _offsets
from vellumkit.tokenizer import Tokenizer

_NO_RANGES: frozenset[int] = frozenset()

Span = tuple[int, int]


class _Unsupported(Exception):
    """A call that vellumkit does not reproduce: the backend makes it."""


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

    def __len__(self) -> int:
        return len(self.ids)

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


def _kept_lengths(n1: int, n2: int | None, max_length: int, stride: int, strategy: str) -> tuple[int, int | None]:
    """How many ids of a sequence (`n1` ids) or a pair (and `n2`) truncation to `max_length` ids
    in all keeps of each, by the backend's strategies; _Unsupported where the backend refuses."""
    if max_length == 0:
        return 0, None if n2 is None else 0
    total = n1 + (0 if n2 is None else n2)
    if total <= max_length:
        return n1, n2
    k1, k2 = n1, n2
    if strategy == "longest_first":
        if n2 is None:
            k1 = max_length
        else:
            short, long = min(n1, n2), max(n1, n2)
            long = short if short > max_length else max(short, max_length - short)
            if short + long > max_length:
                short = max_length // 2
                long = short + max_length % 2
            k1, k2 = (long, short) if n1 > n2 else (short, long)
    elif strategy == "only_first":
        if n1 <= total - max_length:
            raise _Unsupported("the backend refuses this truncation")
        k1 = n1 - (total - max_length)
    else:
        if n2 is None or n2 <= total - max_length:
            raise _Unsupported("the backend refuses this truncation")
        k2 = n2 - (total - max_length)
    for n, k in ((n1, k1), (n2, k2)):
        if n is not None and k is not None and 0 < k < n and stride >= k:
            raise _Unsupported("the backend refuses a stride that is not below the length kept")
    return min(k1, n1), None if n2 is None or k2 is None else min(k2, n2)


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

    def build(self, first: list[int], second: list[int] | None, add_special_tokens: bool, marking: bool = False) -> "_Built":
        """`process` of the ids of a sequence or a pair that are not cut into pieces, with its
        lists made when read."""
        fixed, placed = self.layouts[second is not None][add_special_tokens]
        ranged = self.ranges[second is not None]
        if marking:
            fixed = [([-1] * len(ids), type_ids, special) for ids, type_ids, special in fixed]
            first = _in_range(list(first), 0 in ranged)
            second = None if second is None else _in_range(list(second), 1 in ranged)
        segments: list[_Segment] = []
        for index, chunk in enumerate(fixed):
            if chunk[0]:
                segments.append(chunk)
            if index < len(placed):
                sequence_index, type_id = placed[index]
                sequence = first if sequence_index == 0 else second
                assert sequence is not None
                segments.append((sequence, type_id, None))
        return _Built(segments, ranged)


# A piece of an encoding that is not cut: the template's tokens as (ids, type ids, special-token
# mask), or a sequence as (ids, its type id, None).
_Segment = tuple[list[int], list[int] | int, list[int] | None]


class _Built:
    """An encoding whose sequences are not cut into pieces: the template's tokens and the
    sequences' ids in turn, maybe padded. Its lists are made when read, anew each time as the
    backend's are, so that a call makes only the lists transformers asks for."""

    __slots__ = ("_segments", "ranged", "_length", "_padding")

    def __init__(self, segments: list[_Segment], ranged: frozenset[int]) -> None:
        self._segments, self.ranged = segments, ranged
        self._length = sum(len(segment[0]) for segment in segments)
        self._padding: tuple[int, int, int, bool] | None = None  # (how many, id, type id, on the left)

    def __len__(self) -> int:
        return self._length + (0 if self._padding is None else self._padding[0])

    @property
    def overflowing(self) -> list["_Parts"]:
        return []

    def pad(self, length: int, pad_id: int, pad_type_id: int, left: bool) -> None:
        if length > self._length:
            self._padding = (length - self._length, pad_id, pad_type_id, left)

    def _joined(self, chunks: list[list[int]], padding_value: int) -> list[int]:
        """A new list of the chunks (left unchanged) in turn, with the padding."""
        if self._padding is not None:
            missing, left = self._padding[0], self._padding[3]
            chunks.insert(0 if left else len(chunks), [padding_value] * missing)
        joined = chunks[0][:] if chunks else []
        for chunk in chunks[1:]:
            joined += chunk
        return joined

    @property
    def ids(self) -> list[int]:
        return self._joined([ids for ids, _, _ in self._segments], 0 if self._padding is None else self._padding[1])

    @property
    def type_ids(self) -> list[int]:
        return self._joined([[types] * len(ids) if isinstance(types, int) else types for ids, types, _ in self._segments],
                            0 if self._padding is None else self._padding[2])

    @property
    def special(self) -> list[int]:
        return self._joined([[0] * len(ids) if special is None else special for ids, _, special in self._segments], 1)

    @property
    def attention(self) -> list[int]:
        return self._joined([[1] * self._length], 0)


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


# What vellumkit encoded a call with: the tokenizer, the processor, the inputs and the ids of
# their texts, kept to assemble the call again with markers when offsets are asked.
_Made = tuple[Tokenizer, _Processor, list[tuple[str, str | None]], list[list[int]]]


class _Asked(Protocol):
    """A call as assembling reads it: how it was asked (the backend's settings at the time) and,
    once vellumkit encoded it, what it was encoded with (see _Made)."""

    add_special_tokens: bool
    batch: bool
    truncation: dict[str, Any] | None
    padding: dict[str, Any] | None
    made: _Made | None


# An encoding as assembled: its lists made at once (cut into pieces), or when read.
_Assembled = _Parts | _Built


def _assemble(call: _Asked, processor: _Processor, sequences: Sequence[tuple[list[int], list[int] | None]],
              starts: list[int] | None = None, pieces: bool = False) -> list[_Assembled]:
    """Truncation, post-processing and padding of each input's ids (a sequence, or a pair), as
    the backend does them; the overflowing pieces of truncation only with `pieces` (else the
    encodings have none). With `starts`, the ids are markers (see _Marks) and the pieces are
    made: the first marker of each truncated piece is flagged (and its token added to `starts`)
    when the post-processor trims offsets with add_prefix_space, and added and padding tokens
    get -1."""
    truncation = call.truncation
    marking = starts is not None
    pieces = pieces or marking
    made: list[_Assembled] = []
    for first_ids, second_ids in sequences:
        if truncation is None:  # (a sequence's first token is its first: nothing to flag)
            made.append(processor.build(first_ids, second_ids, call.add_special_tokens, marking))
            continue
        max_length = int(truncation["max_length"])
        added = processor.added(second_ids is not None) if call.add_special_tokens else 0
        if added > max_length:
            raise _Unsupported("fewer ids allowed than the post-processor adds")
        stride, left = int(truncation["stride"]), truncation["direction"] == "left"
        kept = _kept_lengths(len(first_ids), None if second_ids is None else len(second_ids), max_length - added,
                             stride, truncation["strategy"])
        if not pieces:
            made.append(processor.build(_window(first_ids, kept[0], left),
                                        None if second_ids is None else _window(second_ids, kept[1] or 0, left),
                                        call.add_special_tokens))
            continue
        first = _Parts.of(first_ids[:], 0)
        first.truncate(kept[0], stride, left)
        second = None
        if second_ids is not None:
            second = _Parts.of(second_ids[:], 1)
            second.truncate(kept[1] or 0, stride, left)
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
            length = max(len(item) for item in made) if call.batch else len(made[0])
        multiple = padding["pad_to_multiple_of"]
        if multiple and length % multiple:
            length += multiple - length % multiple
        pad_id = -1 if marking else int(padding["pad_id"])
        for item in made:
            item.pad(length, pad_id, int(padding["pad_type_id"]), padding["direction"] == "left")
    return made


def _window(ids: list[int], kept: int, left: bool) -> list[int]:
    """The ids that truncation keeps in the first piece."""
    return ids[len(ids) - kept:] if left else ids[:kept]


def _sequences(inputs: Sequence[tuple[str, str | None]], ids: Sequence[list[int]]) -> list[tuple[list[int], list[int] | None]]:
    """The ids of each input's sequence or pair, from the ids of a call's texts in turn."""
    if len(inputs) == len(ids):
        return [(item, None) for item in ids]
    return [(ids[position], None if second is None else ids[position + 1])
            for (_, second), position in zip(inputs, _positions(inputs))]


def _pieces_of(call: _Asked) -> list[_Assembled]:
    """The encodings of a call that vellumkit encoded, with their overflowing pieces."""
    assert call.made is not None
    _, processor, inputs, ids = call.made
    return _assemble(call, processor, _sequences(inputs, ids), pieces=True)


def _found(parts: list[_Assembled], path: tuple[int, ...]) -> _Assembled:
    """The encoding at `path`: an input's, then an overflowing piece's, and so on."""
    found = parts[path[0]]
    for index in path[1:]:
        found = found.overflowing[index]
    return found


# Where each token of an encoding came from

# A marker is token k of a call's texts (all of them in order, a pair's two in turn) as
# k << _MARKER_SHIFT, with flags; -1 is a token that no text holds (the template's, padding).
_MARKER_SHIFT = 2
_OPENS_PIECE = 1  # the token opens a truncated piece, where trimming keeps a first space
_IN_RANGE = 2  # the token lies in its sequence's range


class _Marks:
    """A call assembled again with markers in place of ids (`parts`, by input, as the encodings'
    parts), with the offsets and sequence of each token of its texts."""

    def __init__(self, parts: list[_Assembled], spans: list[Span], first_spans: dict[int, Span],
                 sequence_of: list[int]) -> None:
        self.parts, self.spans, self.first_spans, self.sequence_of = parts, spans, first_spans, sequence_of

    def find(self, path: tuple[int, ...]) -> _Assembled:
        return _found(self.parts, path)

    def offsets(self, markers: list[int]) -> list[Span]:
        spans, first_spans = self.spans, self.first_spans
        return [(0, 0) if marker < 0 else first_spans[marker >> _MARKER_SHIFT] if marker & _OPENS_PIECE
                else spans[marker >> _MARKER_SHIFT] for marker in markers]

    def labels(self, markers: list[int]) -> list[int | None]:
        """The sequence whose range holds each token (None: none)."""
        sequence_of = self.sequence_of
        return [sequence_of[marker >> _MARKER_SHIFT] if marker >= 0 and marker & _IN_RANGE else None
                for marker in markers]


def _marks_of(call: _Asked) -> _Marks:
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

