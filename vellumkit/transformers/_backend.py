"""A transformers fast tokenizer's backend as the tokenizer sees it while it encodes (`_Backend`):
its `encode` and `encode_batch` give encodings computed by vellumkit (`_Encoding`) whenever
vellumkit gives the backend's results, and the backend's own otherwise. What is read from a
backend's tokenizer.json is kept per tokenizer and read again only when what its ids depend on
changes.
"""

import copy
import hashlib
import json
import operator
import threading
import weakref
from collections.abc import Callable
from typing import Any, NamedTuple

from vellumkit._formats import hf
from vellumkit.tokenizer import Tokenizer
from vellumkit.transformers._encodings import (Span, _assemble, _Assembled, _found, _Made, _Marks, _marks_of,
                                               _pieces_of, _processor, _Processor, _sequences, _Unsupported)

# Tokenizers read from tokenizer.json files, by the digest of what encoding depends on; a few are
# kept, as a process rarely holds more tokenizers than that.
_KEPT_TOKENIZERS = 8
# Parts of tokenizer.json that the ids of a text do not depend on.
_NOT_ENCODING = ("truncation", "padding", "post_processor", "decoder")
# The settings of a BPE model that change ids and can be set on a backend's model in place.
_model_settings = operator.attrgetter("dropout", "unk_token", "continuing_subword_prefix", "end_of_word_suffix",
                                      "fuse_unk", "byte_fallback", "ignore_merges")

_lock = threading.RLock()


# What the backend is asked

class _Call:
    """One encode or encode_batch call, with the backend's settings at the time: the backend
    encodes it again, with those settings, when an encoding is asked what is not computed here.
    `made` holds what vellumkit encoded it with (the tokenizer, the processor, the inputs and the
    ids of their texts), kept to assemble it again with its overflowing pieces, or with markers
    for its offsets, when they are asked."""

    def __init__(self, backend: Any, inputs: list[Any], add_special_tokens: bool, batch: bool) -> None:
        self.backend, self.inputs, self.add_special_tokens, self.batch = backend, inputs, add_special_tokens, batch
        self.truncation, self.padding = backend.truncation, backend.padding
        self.encode_special_tokens = backend.encode_special_tokens
        self.post_processor = backend.post_processor
        self.made: _Made | None = None
        self._encodings: list[Any] | None = None
        self._marks: _Marks | None = None
        self._pieces: list[_Assembled] | None = None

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

    def pieces(self, path: tuple[int, ...]) -> _Assembled:
        """The encoding at `path` as assembled with its overflowing pieces."""
        with _lock:
            if self._pieces is None:
                self._pieces = _pieces_of(self)
            return _found(self._pieces, path)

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
    overflowing pieces, offsets and sequences from here (the last three computed when first
    asked), tokens and words from the backend's encoding of the same call."""

    __slots__ = ("_parts", "_call", "_path", "_found")

    def __init__(self, parts: _Assembled, call: _Call, path: tuple[int, ...]) -> None:
        self._parts, self._call, self._path = parts, call, path
        self._found: tuple[list[Span], list[int | None]] | None = None

    @property
    def ids(self) -> list[int]:
        return self._parts.ids

    @property
    def type_ids(self) -> list[int]:
        return self._parts.type_ids

    @property
    def attention_mask(self) -> list[int]:
        return self._parts.attention

    @property
    def special_tokens_mask(self) -> list[int]:
        return self._parts.special

    @property
    def n_sequences(self) -> int:
        return max(len(self._parts.ranged), 1)

    @property
    def overflowing(self) -> list["_Encoding"]:
        if self._call.truncation is None:
            return []
        pieces = self._call.pieces(self._path).overflowing
        return [_Encoding(parts, self._call, (*self._path, index)) for index, parts in enumerate(pieces)]

    def __len__(self) -> int:
        return len(self._parts)

    def __repr__(self) -> str:
        return f"Encoding(num_tokens={len(self)}, overflowing={len(self.overflowing)})"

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
        if token_index > len(self):
            return None
        if not self._parts.ranged:
            return 0
        labels = self._marked()[1]
        return labels[token_index] if token_index < len(labels) else None

    def token_to_chars(self, token_index: int) -> Span | None:
        if token_index < 0:  # the backend's own error
            return self._reference().token_to_chars(token_index)  # type: ignore[no-any-return]
        if token_index >= len(self) or self.token_to_sequence(token_index) is None:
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
        parts = _assemble(call, processor, _sequences(inputs, ids))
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
