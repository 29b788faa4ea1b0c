"""Where each token of an encoding stands in the text it came from.

The encoder's tokens hold the bytes it split: the text's own, with the tokenizer's prefix put
before stretches of text, its space marker read as a space, and (for a normalising tokenizer) the
text in its normal form. A special token that takes in the white space beside it holds none of
that space. So a token's place is found by walking the tokens along the text: a token's bytes
match the text where it stands, the prefix stands for the character it was put before, a space
of a token for the marker it was read from, and text that no token holds (white space a special
token took in, characters the word pattern dropped) is passed over. A token's span runs from the
first to the last byte it holds; in characters, from the character of its first byte to the end
of the character of its last, so every token of a character split into bytes covers the whole
character.
"""

import re
import unicodedata
from collections.abc import Mapping, Sequence
from typing import Literal

import numpy as np
import numpy.typing as npt

from vellumkit._contents import ModelContents
from vellumkit.types import Normalization

Span = tuple[int, int]
Spans = tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]  # starts and ends

# Unicode's White_Space characters: what a special token takes in beside it.
_WHITE_SPACE = frozenset("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
                         "\u200a\u2028\u2029\u202f\u205f\u3000")


def _char_length(data: bytes, at: int) -> int:
    """The bytes of the UTF-8 character that starts at `at`."""
    lead = data[at]
    return 1 if lead < 0xC0 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4


def _white_space_at(data: bytes, at: int) -> int:
    """The bytes of the white space character at `at`, 0 if there is none."""
    if at >= len(data):
        return 0
    length = _char_length(data, at)
    return length if data[at:at + length].decode("utf-8", "replace") in _WHITE_SPACE else 0


class _Walk:
    """The cursor of a walk of tokens along the bytes of one text."""

    def __init__(self, contents: ModelContents, data: bytes) -> None:
        self.data = data
        self.at = 0
        self.marker = contents.space_marker.encode("utf-8") if contents.space_marker else b""
        self.lstrip = frozenset(token.encode("utf-8") for token in contents.lstrip_tokens)
        self.rstrip = frozenset(token.encode("utf-8") for token in contents.rstrip_tokens)

    def next_char(self) -> Span:
        """The span of the character at the cursor (empty at the end)."""
        end = self.at + _char_length(self.data, self.at) if self.at < len(self.data) else self.at
        return self.at, end

    def ordinary(self, token: bytes, prefix: int) -> Span:
        """Moves over an ordinary token whose first `prefix` bytes are a prefix put before the
        text at the cursor; its span."""
        data, start = self.data, None
        if prefix:
            start, end = self.next_char()
            token = token[prefix:]
            if not token:
                return start, end
        if data.startswith(token, self.at):
            begin = self.at
            self.at += len(token)
            return (begin if start is None else start), self.at
        for byte in token:
            while self.at < len(data):
                if data[self.at] == byte:
                    step = 1
                elif byte == 0x20 and self.marker and data.startswith(self.marker, self.at):
                    step = len(self.marker)
                else:  # text the encoder dropped
                    self.at += _char_length(data, self.at)
                    continue
                start = self.at if start is None else start
                self.at += step
                break
        return (self.at if start is None else start), self.at

    def special(self, token: bytes) -> Span:
        """Moves over a special token and the white space it takes in; its span."""
        data = self.data
        found = data.find(token, self.at)
        if found < 0:  # not in the text as written (a marker inside it was read as a space)
            return self.at, self.at
        start = found
        if token in self.lstrip:
            while start > self.at:
                back = start - 1
                while back > self.at and data[back] & 0xC0 == 0x80:
                    back -= 1
                if not _white_space_at(data, back):
                    break
                start = back
        self.at = found + len(token)
        if token in self.rstrip:
            while step := _white_space_at(data, self.at):
                self.at += step
        return start, self.at


def _composed(starter: str, mark: str) -> str | None:
    """The character that `starter` and `mark` compose into in canonical composition, if any."""
    joined = unicodedata.normalize("NFC", starter + mark)
    return joined if len(joined) == 1 else None


def _aligned_normal_form(text: str, form: Normalization) -> list[tuple[str, int]]:
    """Each character of `text` in normal form `form` with the character of `text` it stands for,
    as HF tokenizers aligns them. Every character carries a change in length: a character
    decomposes into its first piece (no change) and inserted ones (+1 each); canonical ordering
    moves the pieces with their changes; a composition leaves one character whose change is the
    sum of the two less one. Then, in order, a character without an increase stands for the next
    character of `text` and passes over as many more as its change takes away; an inserted one
    stands for the character before."""
    decomposition: Literal["NFD", "NFKD"] = "NFD" if form == "NFC" else "NFKD"
    pieces: list[tuple[str, int]] = []
    for char in text:
        for index, piece in enumerate(unicodedata.normalize(decomposition, char)):
            pieces.append((piece, 1 if index else 0))
    start = 0
    while start < len(pieces):  # canonical ordering: each run of marks sorted by combining class
        end = start
        while end < len(pieces) and unicodedata.combining(pieces[end][0]):
            end += 1
        pieces[start:end] = sorted(pieces[start:end], key=lambda piece: unicodedata.combining(piece[0]))
        start = end + 1
    composed: list[tuple[str, int]] = []
    starter = -1  # the last starter in `composed`
    for char, change in pieces:
        klass = unicodedata.combining(char)
        if starter >= 0:
            between = [unicodedata.combining(other) for other, _ in composed[starter + 1:]]
            blocked = bool(between) and (klass == 0 or any(other == 0 or other >= klass for other in between))
            joined = None if blocked else _composed(composed[starter][0], char)
            if joined is not None:
                composed[starter] = (joined, composed[starter][1] + change - 1)
                continue
        composed.append((char, change))
        if klass == 0:
            starter = len(composed) - 1
    aligned = []
    at = 0
    for char, change in composed:
        if change > 0:
            aligned.append((char, max(at - 1, 0)))
        else:
            aligned.append((char, at))
            at += 1 - change
    return aligned


def _normal_form(text: str, form: Normalization) -> tuple[str, npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """`text` in normal form `form`, with the span in `text`'s UTF-8 of each of its bytes (see
    _aligned_normal_form). An ASCII character never joins the character before it, so the text
    is taken in stretches that end before one, and only those not in normal form are aligned."""
    pieces: list[str] = []
    lows: list[int] = []
    highs: list[int] = []
    at = 0
    for stretch in re.findall(r"[\x00-\x7f]?[^\x00-\x7f]*", text):
        size = len(stretch.encode("utf-8"))
        if unicodedata.is_normalized(form, stretch):
            pieces.append(stretch)
            lows.extend(range(at, at + size))
            highs.extend(range(at + 1, at + size + 1))
        else:
            starts = [at]
            for char in stretch:
                starts.append(starts[-1] + len(char.encode("utf-8")))
            for char, source in _aligned_normal_form(stretch, form):
                length = len(char.encode("utf-8"))
                pieces.append(char)
                lows.extend([starts[source]] * length)
                highs.extend([starts[source + 1]] * length)
        at += size
    return "".join(pieces), np.array(lows, dtype=np.int64), np.array(highs, dtype=np.int64)


def _prefixed(contents: ModelContents, data: bytes, at: int) -> bool:
    """Whether the tokenizer put its prefix before a run of ordinary tokens that starts at byte
    `at` of the text `data`."""
    prefix = contents.text_prefix.encode("utf-8")
    if not prefix or (contents.prefix_scope != "every_segment" and at > 0):
        return False
    if not contents.prefix_if_absent:
        return True
    marker = contents.space_marker.encode("utf-8") if contents.space_marker else b""
    return not (data.startswith(prefix, at) or (prefix == b" " and bool(marker) and data.startswith(marker, at)))


def byte_spans(contents: ModelContents, text: str, data: bytes, ids: Sequence[int], special: Mapping[int, bytes],
               lengths: npt.NDArray[np.int64]) -> Spans:
    """The starts and ends in `text`'s UTF-8 of the tokens of `ids`, the encoding of `text`;
    `special` holds the bytes of the special tokens split out of it, `lengths` the number of
    bytes of every token by id; `data` is `text` in UTF-8. Where the tokens' bytes are the text's
    own, one after another, the spans are their running sums; otherwise the tokens are walked
    along the text."""
    size = len(data)
    normalized: tuple[str, npt.NDArray[np.int64], npt.NDArray[np.int64]] | None = None
    if contents.normalization and not unicodedata.is_normalized(contents.normalization, text):
        normalized = _normal_form(text, contents.normalization)
        data = normalized[0].encode("utf-8")
    id_array = np.asarray(ids, dtype=np.int64)
    sizes = lengths[id_array]
    ends = np.cumsum(sizes)
    plain = not (contents.text_prefix or contents.space_marker or contents.lstrip_tokens or contents.rstrip_tokens)
    if plain and (ends[-1] if len(ends) else 0) == len(data):
        starts = ends - sizes
    else:
        vocab = contents.vocab
        prefix_length = len(contents.text_prefix.encode("utf-8"))
        walk = _Walk(contents, data)
        spans = []
        for index, token_id in enumerate(ids):
            if token_id in special:
                spans.append(walk.special(special[token_id]))
                continue
            prefixed = (index == 0 or ids[index - 1] in special) and _prefixed(contents, data, walk.at)
            spans.append(walk.ordinary(vocab[token_id], prefix_length * prefixed))
        starts, ends = np.array(spans, dtype=np.int64).reshape(-1, 2).T
    if normalized is None:
        return starts, ends
    # Back from the normal form: a span from the first original byte of its first byte to the last
    # of its last (an empty span at the place of its start).
    _, lows, highs = normalized
    lows, highs = np.append(lows, size), np.append(highs, size)
    first = lows[starts]
    return first, np.where(ends > starts, highs[np.maximum(ends - 1, 0)], first)


def char_spans(data: bytes, starts: npt.NDArray[np.int64], ends: npt.NDArray[np.int64]) -> Spans:
    """Byte spans of the UTF-8 text `data` as character spans: from the character of a span's
    first byte to the end of the character of its last."""
    units = np.frombuffer(data, dtype=np.uint8)
    starters = (units & 0xC0) != 0x80
    char_of = np.append(np.cumsum(starters, dtype=np.int64) - 1, np.count_nonzero(starters))
    first = char_of[starts]
    return first, np.where(ends > starts, char_of[np.maximum(ends - 1, 0)] + 1, first)


def _white_space_ends(taken: str, in_bytes: bool) -> tuple[int, int]:
    """The white space at the start and at the end of `taken`, in characters or UTF-8 bytes."""
    spaces = "".join(_WHITE_SPACE)
    leading = taken[:len(taken) - len(taken.lstrip(spaces))]
    trailing = taken[len(taken.rstrip(spaces)):]
    if in_bytes:
        return len(leading.encode("utf-8")), len(trailing.encode("utf-8"))
    return len(leading), len(trailing)


def trim_spaces(text: str, spans: Sequence[Span], tokens: Sequence[bytes], specials: Sequence[bool],
                keep_first_space: bool, in_bytes: bool) -> list[Span]:
    """Spans with the spaces at either end of each token left out, as a byte-level
    post-processor trims them: an ordinary token's space bytes, a special token's white space
    (what it took in); with `keep_first_space`, one leading space of the first token stays (the
    tokenizer put it there). `spans` are in characters of `text`, or in its UTF-8 bytes
    (`in_bytes`). A span never ends before it starts."""
    data = text.encode("utf-8") if in_bytes else b""
    trimmed = []
    for index, ((start, end), token, is_special) in enumerate(zip(spans, tokens, specials)):
        if is_special:
            taken = data[start:end].decode("utf-8") if in_bytes else text[start:end]
            leading, trailing = _white_space_ends(taken, in_bytes)
        else:
            leading = len(token) - len(token.lstrip(b" "))
            trailing = len(token) - len(token.rstrip(b" "))
        if leading and keep_first_space and leading == 1 and (index == 0 or start == 0):
            leading = 0
        if leading:
            start = min(start + leading, end)
        if trailing and end >= trailing:
            end = max(end - trailing, start)
        trimmed.append((start, end))
    return trimmed
