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
that only add tokens by a template (TemplateProcessing, ByteLevel, a Sequence of these, or none)
and padding. The ids, type ids, attention and special-token masks and overflowing pieces are
computed here; whatever else an encoding is asked (offsets, tokens, words, sequence ids) comes
from the backend encoding the same call again with the settings of that call, so it is the
backend's answer by construction. A tokenizer.json that `Tokenizer.from_hf` refuses, another
post-processor, pre-split words, and settings the backend refuses (a stride that does not fit)
go to the backend unchanged.
"""

import copy
import functools
import hashlib
import importlib
import json
import os
import tempfile
import threading
import weakref
from collections.abc import Callable, Sequence
from typing import Any, NamedTuple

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

_lock = threading.RLock()
_patched: dict[type, dict[str, object]] = {}
_active = threading.local()


class _Unsupported(Exception):
    """A call that vellumkit does not reproduce: the backend makes it."""


# Encodings as the backend builds them

class _Parts:
    """The fields of an encoding that are computed here, with its overflowing pieces, changed in
    place as the backend changes its encodings (truncate, merge_with, pad)."""

    __slots__ = ("ids", "type_ids", "special", "attention", "overflowing", "sequences")

    def __init__(self, ids: list[int], type_ids: list[int], special: list[int], attention: list[int],
                 overflowing: list["_Parts"]) -> None:
        self.ids, self.type_ids, self.special, self.attention, self.overflowing = (
            ids, type_ids, special, attention, overflowing)
        self.sequences = 1

    @classmethod
    def of(cls, ids: list[int], type_id: int, special: int = 0) -> "_Parts":
        n = len(ids)
        return cls(ids, [type_id] * n, [special] * n, [1] * n, [])

    def clone(self) -> "_Parts":
        return _Parts(self.ids[:], self.type_ids[:], self.special[:], self.attention[:],
                      [item.clone() for item in self.overflowing])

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
        """Appends `pair`; the overflowing pieces become every combination of the two sides'."""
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
        else:
            self.ids += [pad_id] * missing
            self.type_ids += [pad_type_id] * missing
            self.special += [1] * missing
            self.attention += [0] * missing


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


class _Processor(NamedTuple):
    """A post-processor that adds tokens by a template (None: it adds none)."""

    single: list[_Piece] | None
    pair: list[_Piece] | None

    def added(self, is_pair: bool) -> int:
        template = self.pair if is_pair else self.single
        return sum(len(piece.ids) for piece in template or () if isinstance(piece, _Special))

    def process(self, sequences: list[_Parts], add_special_tokens: bool) -> _Parts:
        template = self.pair if len(sequences) == 2 else self.single
        if template is None:
            pieces = sequences
        else:
            for index, sequence in enumerate(sequences):
                sequence.type_ids = [index] * len(sequence.ids)
            pieces = []
            for piece in template:
                if isinstance(piece, _Special):
                    if add_special_tokens:
                        pieces.append(_Parts.of(piece.ids, piece.type_id, special=1))
                else:
                    sequence = sequences[piece[0]]
                    sequence.type_ids = [piece[1]] * len(sequence.ids)
                    pieces.append(sequence.clone())
        merged = _Parts([], [], [], [], [])
        for made in pieces:
            merged.merge_with(made)
        # The backend counts the sequences that the template holds, or that were given.
        merged.sequences = len(sequences) if template is None else len({p[0] for p in template
                                                                         if not isinstance(p, _Special)})
        return merged


def _processor(state: bytes | None) -> _Processor:
    """The processor of a post-processor's JSON; _Unsupported for one that does more than add
    tokens by a template (ByteLevel changes offsets only, which the backend gives)."""
    if state is None:
        return _Processor(None, None)
    steps = [json.loads(state)]
    while any(step.get("type") == "Sequence" for step in steps):
        steps = [inner for step in steps for inner in (step.get("processors", []) if step.get("type") == "Sequence"
                                                       else [step])]
    templates = [step for step in steps if step.get("type") == "TemplateProcessing"]
    if len(templates) > 1 or any(step.get("type") not in ("ByteLevel", "TemplateProcessing") for step in steps):
        raise _Unsupported("a post-processor other than TemplateProcessing and ByteLevel")
    if not templates:
        return _Processor(None, None)
    template = templates[0]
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

    return _Processor(pieces(template["single"]), pieces(template["pair"]))


# What the backend is asked

class _Call:
    """One encode or encode_batch call, with the backend's settings at the time: the backend
    encodes it again, with those settings, when an encoding is asked what is not computed here."""

    def __init__(self, backend: Any, inputs: list[Any], add_special_tokens: bool, batch: bool) -> None:
        self.backend, self.inputs, self.add_special_tokens, self.batch = backend, inputs, add_special_tokens, batch
        self.truncation, self.padding = backend.truncation, backend.padding
        self.encode_special_tokens = backend.encode_special_tokens
        self.post_processor = backend.post_processor
        self._encodings: list[Any] | None = None

    def reference(self) -> list[Any]:
        """The backend's own encodings of the call."""
        if self._encodings is None:
            self._encodings = _with_settings(self.backend, self, lambda: self.encode(self.backend))
        return self._encodings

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
    """An encoding of a call, as `tokenizers.Encoding` answers: ids, type ids, masks and
    overflowing pieces from here, anything else from the backend's encoding of the same call."""

    __slots__ = ("ids", "type_ids", "attention_mask", "special_tokens_mask", "_overflowing", "_sequences", "_call", "_path")

    def __init__(self, parts: _Parts, call: _Call, path: tuple[int, ...]) -> None:
        self.ids, self.type_ids = parts.ids, parts.type_ids
        self.attention_mask, self.special_tokens_mask = parts.attention, parts.special
        self._overflowing, self._sequences = parts.overflowing, parts.sequences
        self._call, self._path = call, path

    @property
    def n_sequences(self) -> int:
        """The number of sequences encoded (known here for the encodings of the inputs, not for
        their overflowing pieces)."""
        if len(self._path) == 1:
            return self._sequences
        return int(self._reference().n_sequences)

    @property
    def overflowing(self) -> list["_Encoding"]:
        return [_Encoding(parts, self._call, (*self._path, index)) for index, parts in enumerate(self._overflowing)]

    def __len__(self) -> int:
        return len(self.ids)

    def __repr__(self) -> str:
        return f"Encoding(num_tokens={len(self.ids)}, overflowing={len(self._overflowing)})"

    def _reference(self) -> Any:
        encoding = self._call.reference()[self._path[0]]
        for index in self._path[1:]:
            encoding = encoding.overflowing[index]
        return encoding

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__"):
            raise AttributeError(name)
        return getattr(self._reference(), name)

    def __reduce__(self) -> Any:
        return self._reference().__reduce__()


# The tokenizer read from a backend

class _State:
    """What is known of one backend: the tokenizer read from it (None when it cannot be read) for
    the settings that change its ids, and the processors of the post-processors met."""

    def __init__(self) -> None:
        self.key: tuple[Any, ...] | None = None
        self.tokenizer: Tokenizer | None = None
        self.special_as_text = False  # special tokens encoded as text give the backend's ids
        self.non_special: frozenset[str] = frozenset()
        self.processors: dict[bytes | None, _Processor | None] = {}


_states: "weakref.WeakKeyDictionary[Any, _State]" = weakref.WeakKeyDictionary()
_tokenizers: dict[str, tuple[Tokenizer | None, bool, frozenset[str]]] = {}


def _state_of(backend: Any) -> _State:
    with _lock:
        state = _states.get(backend)
        if state is None:
            state = _states[backend] = _State()
        return state


def _key(backend: Any) -> tuple[Any, ...]:
    """What the ids of a text depend on, cheap to read on every call (a changed model, normalizer,
    pre-tokenizer or set of added tokens changes it; tokens added through transformers clear the
    state as well)."""
    model = backend.model
    normalizer, pre_tokenizer = backend.normalizer, backend.pre_tokenizer
    return (type(model).__name__, *(getattr(model, name, None) for name in (
        "dropout", "unk_token", "continuing_subword_prefix", "end_of_word_suffix", "fuse_unk", "byte_fallback",
        "ignore_merges")),
        None if normalizer is None else normalizer.__getstate__(),
        None if pre_tokenizer is None else pre_tokenizer.__getstate__(), backend.get_vocab_size(True))


def _tokenizer_of(backend: Any, state: _State) -> Tokenizer | None:
    key = _key(backend)
    if state.key != key:
        state.tokenizer, state.special_as_text, state.non_special = _read(backend)
        state.key = key
    return state.tokenizer


def _read(backend: Any) -> tuple[Tokenizer | None, bool, frozenset[str]]:
    """The tokenizer of a backend's tokenizer.json (None when it would give other ids), whether
    special tokens encoded as text give the backend's ids, and the added tokens that are not
    special (found in the text even when special ones are not)."""
    data = json.loads(backend.to_str())
    for name in _NOT_ENCODING:
        data[name] = None
    text = json.dumps(data, ensure_ascii=False)
    digest = hashlib.sha256(text.encode()).hexdigest()
    with _lock:
        known = _tokenizers.get(digest)
    if known is not None:
        return known
    added = data.get("added_tokens", [])
    tokenizer: Tokenizer | None = None
    # A normalizer changes the text that normalized added tokens are looked for in.
    if data.get("normalizer") is None or not any(item.get("normalized") for item in added):
        tokenizer = _from_json(text)
    vocab = data.get("model", {}).get("vocab", {})
    special_as_text = not any(item.get("special") and item["content"] in vocab for item in added)
    non_special = frozenset(str(item["content"]) for item in added if not item.get("special"))
    found = (tokenizer, special_as_text, non_special)
    with _lock:
        while len(_tokenizers) >= _KEPT_TOKENIZERS:
            del _tokenizers[next(iter(_tokenizers))]
        _tokenizers[digest] = found
    return found


def _from_json(text: str) -> Tokenizer | None:
    folder = tempfile.mkdtemp(prefix="vellumkit-")
    path = os.path.join(folder, "tokenizer.json")
    try:
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return Tokenizer.from_hf(path)
    except ValueError:
        return None
    finally:
        if os.path.exists(path):
            os.remove(path)
        os.rmdir(folder)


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

    __slots__ = ("_backend",)

    def __init__(self, backend: Any) -> None:
        object.__setattr__(self, "_backend", backend)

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
        _state_of(self._backend).key = None
        return self._backend.add_tokens(tokens)

    def add_special_tokens(self, tokens: Any) -> Any:
        _state_of(self._backend).key = None
        return self._backend.add_special_tokens(tokens)

    def encode(self, sequence: Any, pair: Any = None, is_pretokenized: bool = False,
               add_special_tokens: bool = True) -> Any:
        if not is_pretokenized and isinstance(sequence, str) and (pair is None or isinstance(pair, str)):
            call = _Call(self._backend, [sequence if pair is None else (sequence, pair)], add_special_tokens, False)
            encodings = _encode(call)
            if encodings is not None:
                return encodings[0]
        return self._backend.encode(sequence, pair, is_pretokenized=is_pretokenized,
                                    add_special_tokens=add_special_tokens)

    def encode_batch(self, input: Any, is_pretokenized: bool = False, add_special_tokens: bool = True) -> Any:
        if not is_pretokenized and isinstance(input, (list, tuple)):
            encodings = _encode(_Call(self._backend, list(input), add_special_tokens, True))
            if encodings is not None:
                return encodings
        return self._backend.encode_batch(input, is_pretokenized=is_pretokenized,
                                          add_special_tokens=add_special_tokens)


def _encode(call: _Call) -> list[_Encoding] | None:
    """The encodings of a call as the backend gives them, None when vellumkit does not reproduce
    them."""
    backend = call.backend
    state = _state_of(backend)
    try:
        tokenizer = _tokenizer_of(backend, state)
        if tokenizer is None or (call.encode_special_tokens and not state.special_as_text):
            return None
        processor_state = None if call.post_processor is None else call.post_processor.__getstate__()
        if processor_state not in state.processors:
            try:
                state.processors[processor_state] = _processor(processor_state)
            except _Unsupported:
                state.processors[processor_state] = None
        processor = state.processors[processor_state]
        if processor is None:
            return None
        inputs = [_split_input(item) for item in call.inputs]
        texts = [text for pair in inputs for text in pair if text is not None]
        if call.encode_special_tokens:
            rules: dict[str, Any] = {"allowed_special": state.non_special, "disallowed_special": ()}
        else:
            rules = {"allowed_special": "all"}
        ids = [tokenizer.encode(texts[0], **rules)] if len(texts) == 1 else tokenizer.encode_batch(texts, **rules)
        parts = _assemble(call, processor, inputs, ids)
    except _Unsupported:
        return None
    return [_Encoding(item, call, (index,)) for index, item in enumerate(parts)]


def _assemble(call: _Call, processor: _Processor, inputs: Sequence[tuple[str, str | None]],
              ids: list[list[int]]) -> list[_Parts]:
    """Truncation, post-processing and padding of each input's ids, as the backend does them."""
    truncation = call.truncation
    made: list[_Parts] = []
    position = 0
    for _, second_text in inputs:
        first = _Parts.of(ids[position], 0)
        second = None if second_text is None else _Parts.of(ids[position + 1], 1)
        position += 1 if second is None else 2
        if truncation is not None:
            max_length = int(truncation["max_length"])
            added = processor.added(second is not None) if call.add_special_tokens else 0
            if added > max_length:
                raise _Unsupported("fewer ids allowed than the post-processor adds")
            _truncate_pair(first, second, max_length - added, int(truncation["stride"]), truncation["strategy"],
                           truncation["direction"] == "left")
        made.append(processor.process([first] if second is None else [first, second], call.add_special_tokens))
    padding = call.padding
    if padding is not None and made:
        length = padding["length"]
        if length is None:
            length = max(len(item.ids) for item in made) if call.batch else len(made[0].ids)
        multiple = padding["pad_to_multiple_of"]
        if multiple and length % multiple:
            length += multiple - length % multiple
        for item in made:
            item.pad(length, int(padding["pad_id"]), int(padding["pad_type_id"]), padding["direction"] == "left")
    return made


# Patching the classes

def _is_active(instance: Any) -> bool:
    return id(instance) in getattr(_active, "ids", ())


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
        if backend is not None and _is_active(instance):
            return _Backend(backend)
        return backend

    def __set__(self, instance: Any, value: Any) -> None:
        instance.__dict__["_tokenizer"] = value._backend if isinstance(value, _Backend) else value


def _through_vellumkit(method: Callable[..., Any]) -> Callable[..., Any]:
    @functools.wraps(method)
    def run(self: Any, *args: Any, **kwargs: Any) -> Any:
        active: set[int] = _active.__dict__.setdefault("ids", set())
        if id(self) in active:
            return method(self, *args, **kwargs)
        active.add(id(self))
        try:
            return method(self, *args, **kwargs)
        finally:
            active.discard(id(self))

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
