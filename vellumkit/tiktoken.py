"""tiktoken's API over vellumkit's engine: code written for tiktoken runs unchanged after
`import vellumkit.tiktoken as tiktoken`.

`Encoding` takes tiktoken's constructor arguments and answers every public method of
`tiktoken.Encoding` with the same results and exceptions (docs/dropin.md lists what differs).
A `Tokenizer` built from the ranks (merge rule "ranks") encodes and decodes; this module adds what
tiktoken decides above its core: which texts a call refuses, with tiktoken's message; how text
holding lone surrogates is made encodable; the errors of ids that do not decode; the completions
of `encode_with_unstable`. `get_encoding` reads tiktoken's named encodings from local ranks files
only (found as `Tokenizer.from_encoding` finds them), never by a download.
"""

import bisect
import functools
import importlib
import operator
import os
import re
import threading
from collections.abc import Callable, Collection, Iterable, Iterator, Mapping, Sequence
from collections.abc import Set as AbstractSet
from typing import Any, Literal, NamedTuple, TypeVar

import numpy as np
import numpy.typing as npt

from vellumkit import _engine
from vellumkit._contents import ModelContents
from vellumkit._errors import FileError, file_errors
from vellumkit._formats import encodings
from vellumkit.tokenizer import Tokenizer

__all__ = ["Encoding", "encoding_for_model", "encoding_name_for_model", "get_encoding", "list_encoding_names"]

_T = TypeVar("_T")
_MAX_ID = 2**32 - 1
# The words of tiktoken's failures that callers may match.
_OUT_OF_RANGE = "out of range integral type conversion attempted"
_THREADS = "max_workers must be greater than 0"
# Bytes that continue a UTF-8 character, and the characters Unicode calls White_Space.
_CONTINUATION_BYTES = bytes(range(0x80, 0xC0))
_WHITE_SPACE = frozenset("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
                         "\u200a\u2028\u2029\u202f\u205f\u3000")
# Settings of allowed_special and disallowed_special an encoding keeps worked out.
_KEPT_SETTINGS = 64

#: Model names to encodings, as tiktoken 0.14 maps them.
MODEL_TO_ENCODING: dict[str, str] = {
    **dict.fromkeys(["o1", "o3", "o4-mini", "gpt-5", "gpt-4.1", "gpt-4o"], "o200k_base"),
    **dict.fromkeys(["gpt-4", "gpt-3.5-turbo", "gpt-3.5", "gpt-35-turbo", "davinci-002", "babbage-002",
                     "text-embedding-ada-002", "text-embedding-3-small", "text-embedding-3-large"], "cl100k_base"),
    **dict.fromkeys(["text-davinci-003", "text-davinci-002", "code-davinci-002", "code-davinci-001",
                     "code-cushman-002", "code-cushman-001", "davinci-codex", "cushman-codex"], "p50k_base"),
    **dict.fromkeys(["text-davinci-edit-001", "code-davinci-edit-001"], "p50k_edit"),
    **dict.fromkeys(["text-davinci-001", "text-curie-001", "text-babbage-001", "text-ada-001", "davinci", "curie",
                     "babbage", "ada", "text-similarity-davinci-001", "text-similarity-curie-001",
                     "text-similarity-babbage-001", "text-similarity-ada-001", "text-search-davinci-doc-001",
                     "text-search-curie-doc-001", "text-search-babbage-doc-001", "text-search-ada-doc-001",
                     "code-search-babbage-code-001", "code-search-ada-code-001"], "r50k_base"),
    "gpt2": "gpt2",
    "gpt-2": "gpt2",
}
#: Model name prefixes to encodings, tried in this order after the names, as tiktoken 0.14 tries them.
MODEL_PREFIX_TO_ENCODING: dict[str, str] = {
    **dict.fromkeys(["o1-", "o3-", "o4-mini-", "gpt-5", "gpt-4.5-", "gpt-4.1-", "chatgpt-4o-", "gpt-4o-"],
                    "o200k_base"),
    **dict.fromkeys(["gpt-4-", "gpt-3.5-turbo-", "gpt-35-turbo-"], "cl100k_base"),
    "gpt-oss-": "o200k_harmony",
    "ft:gpt-4o": "o200k_base",
    **dict.fromkeys(["ft:gpt-4", "ft:gpt-3.5-turbo", "ft:davinci-002", "ft:babbage-002"], "cl100k_base"),
}


class _Specials(NamedTuple):
    """What one setting of allowed_special and disallowed_special asks of a call."""

    allowed: frozenset[str]  # the special tokens encoded as their ids
    refused: frozenset[str]  # the special tokens the engine refuses to meet in the text
    disallowed: frozenset[str]  # every text the call refuses to meet, as tiktoken reads the setting
    check_first: bool  # disallowed holds what the engine does not refuse: it is searched for here
    aliased: bool  # an allowed token shares its id with another: its engine id is mapped back


_ORDINARY = _Specials(frozenset(), frozenset(), frozenset(), False, False)


class Encoding:
    """A BPE encoding with tiktoken's constructor, methods and results: `mergeable_ranks` maps
    each token's bytes to its rank (its id), `special_tokens` each special token to its id,
    `pat_str` is the word pattern. `explicit_n_vocab`, when given, must be the number of tokens
    and one more than the largest id, as tiktoken asserts."""

    def __init__(self, name: str, *, pat_str: str, mergeable_ranks: dict[bytes, int], special_tokens: dict[str, int],
                 explicit_n_vocab: int | None = None) -> None:
        self._build(name, pat_str, mergeable_ranks, special_tokens, explicit_n_vocab)

    def _build(self, name: str, pat_str: str, mergeable_ranks: dict[bytes, int], special_tokens: dict[str, int],
               explicit_n_vocab: int | None) -> None:
        self.name = name
        self._pat_str = pat_str
        self._mergeable_ranks = mergeable_ranks
        self._special_tokens = special_tokens
        self.max_token_value = max(max(mergeable_ranks.values()), max(special_tokens.values(), default=0))
        if explicit_n_vocab and (len(mergeable_ranks) + len(special_tokens) != explicit_n_vocab
                                 or self.max_token_value != explicit_n_vocab - 1):
            raise AssertionError  # tiktoken asserts this: callers that check it expect the bare error
        self._special_token_values = set(special_tokens.values())
        contents, self._aliases, self._alias_names = _model_contents(pat_str, mergeable_ranks, special_tokens)
        self._tokenizer = Tokenizer(contents)
        self._vocab = contents.vocab
        self._settings: dict[tuple[object, object], _Specials] = {}
        self._sorted_tokens: list[bytes] | None = None
        self._word_pattern: Any = None

    def __repr__(self) -> str:
        return f"<Encoding {self.name!r}>"

    # Pickling carries the constructor's values, so that an encoding loads where its files are not.
    def __getstate__(self) -> dict[str, object]:
        return {"name": self.name, "pat_str": self._pat_str, "mergeable_ranks": self._mergeable_ranks,
                "special_tokens": self._special_tokens}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self._build(state["name"], state["pat_str"], state["mergeable_ranks"], state["special_tokens"], None)

    # Encoding

    def encode_ordinary(self, text: str) -> list[int]:
        """The ids of `text`, special tokens encoded as ordinary text."""
        return self._encoded(self._ids, text, _ORDINARY, repair=True)

    def encode(self, text: str, *, allowed_special: Literal["all"] | AbstractSet[str] = frozenset(),
               disallowed_special: Literal["all"] | Collection[str] = "all") -> list[int]:
        """The ids of `text`. Special tokens in `allowed_special` ("all": every one) become their
        ids; a text holding one of `disallowed_special` ("all": every special token not allowed;
        any string counts) raises ValueError; other special tokens are ordinary text. Lone
        surrogates are replaced by U+FFFD (a valid pair by its character) before encoding."""
        specials = self._specials(allowed_special, disallowed_special)
        ids = self._encoded(self._ids, text, specials, repair=True)
        return self._public_ids(ids) if specials.aliased else ids

    def encode_to_numpy(self, text: str, *, allowed_special: Literal["all"] | AbstractSet[str] = frozenset(),
                        disallowed_special: Literal["all"] | Collection[str] = "all") -> npt.NDArray[np.uint32]:
        """`encode` as a NumPy uint32 array; a text holding lone surrogates raises
        UnicodeEncodeError, as in tiktoken."""
        specials = self._specials(allowed_special, disallowed_special)
        ids = self._encoded(self._numpy_ids, text, specials, repair=False)
        for engine_id, token_id in self._aliases.items() if specials.aliased else ():
            ids[ids == engine_id] = token_id
        return ids

    def encode_ordinary_batch(self, text: list[str], *, num_threads: int = 8) -> list[list[int]]:
        """`encode_ordinary` of each text, on `num_threads` threads."""
        return self._encoded_batch(text, num_threads, _ORDINARY)

    def encode_batch(self, text: list[str], *, num_threads: int = 8,
                     allowed_special: Literal["all"] | AbstractSet[str] = frozenset(),
                     disallowed_special: Literal["all"] | Collection[str] = "all") -> list[list[int]]:
        """`encode` of each text, on `num_threads` threads; the first text refused (in order)
        raises."""
        return self._encoded_batch(text, num_threads, self._specials(allowed_special, disallowed_special))

    def encode_with_unstable(self, text: str, *, allowed_special: Literal["all"] | AbstractSet[str] = frozenset(),
                             disallowed_special: Literal["all"] | Collection[str] = "all"
                             ) -> tuple[list[int], list[list[int]]]:
        """The ids of the start of `text` that more text cannot change, and every id sequence that
        may encode the rest once more text follows, as tiktoken computes them: the rest is the
        last word (with the all-space tokens before it); a completion is a token it starts, or
        the rest re-encoded with a token that overlaps its end. The completions come sorted
        (tiktoken gives them in no set order)."""
        specials = self._specials(allowed_special, disallowed_special)
        ids = self._encoded(self._ids, text, specials, repair=False)
        ids = self._public_ids(ids) if specials.aliased else ids
        unstable = self._last_word_tokens(text, specials.allowed, ids)
        if unstable == 0:
            return ids, []
        unstable = self._with_space_tokens_before(ids, unstable)
        tail = self.decode_bytes(ids[len(ids) - unstable:])
        return ids[: len(ids) - unstable], [list(seq) for seq in sorted(self._completions(tail))]

    def encode_single_token(self, text_or_bytes: str | bytes) -> int:
        """The id of the token whose text or bytes these are, special tokens included; KeyError
        (of the bytes) when there is none."""
        token = text_or_bytes.encode("utf-8") if isinstance(text_or_bytes, str) else text_or_bytes
        if not isinstance(token, bytes):
            raise TypeError(f"{type(token).__name__!r} object is not an instance of 'bytes'")
        rank = self._mergeable_ranks.get(token)
        if rank is not None:
            return rank
        try:
            return self._special_tokens[token.decode("utf-8")]
        except (UnicodeDecodeError, KeyError):
            raise KeyError(token) from None

    # Decoding

    def decode_bytes(self, tokens: Sequence[int]) -> bytes:
        """The bytes of the tokens, joined. KeyError for an id without a token, OverflowError for
        one outside 0..2**32-1, TypeError for one that is no integer."""
        return self._decoded(self._tokenizer.decode_bytes, tokens)

    def decode(self, tokens: Sequence[int], errors: str = "replace") -> str:
        """The text of the tokens, their bytes read as UTF-8 with the `errors` handler of
        `bytes.decode` ("replace": each invalid sequence becomes U+FFFD)."""
        if errors == "replace":  # the engine replaces as Python's handler does, without the bytes in between
            return self._decoded(self._tokenizer.decode, tokens)
        return self.decode_bytes(tokens).decode("utf-8", errors=errors)

    def decode_single_token_bytes(self, token: int) -> bytes:
        """The bytes of one token, special tokens included; KeyError when no token has the id."""
        token_id = operator.index(token)
        if not 0 <= token_id <= _MAX_ID:
            raise OverflowError(_OUT_OF_RANGE)
        token_bytes = self._vocab.get(token_id) if token_id <= self.max_token_value else None
        if token_bytes is None:
            raise KeyError(str(token_id))
        return token_bytes

    def decode_tokens_bytes(self, tokens: Sequence[int]) -> list[bytes]:
        """The bytes of each token."""
        return [self.decode_single_token_bytes(token) for token in tokens]

    def decode_with_offsets(self, tokens: Sequence[int]) -> tuple[str, list[int]]:
        """The text of the tokens and, for each token, the index in the text of the first
        character holding its bytes (a token that starts inside a character points at that
        character). UnicodeDecodeError when the bytes are not valid UTF-8."""
        pieces = self.decode_tokens_bytes(tokens)
        offsets = []
        characters = 0
        for piece in pieces:
            offsets.append(max(0, characters - (0x80 <= piece[0] < 0xC0)))
            characters += len(piece.translate(None, _CONTINUATION_BYTES))
        return b"".join(pieces).decode("utf-8", errors="strict"), offsets

    def decode_batch(self, batch: Sequence[Sequence[int]], *, errors: str = "replace",
                     num_threads: int = 8) -> list[str]:
        """`decode` of each id list, one after another in this thread: reading the ids holds the
        interpreter lock, so a pool of threads would only add its own cost (20,000 short lists
        took ten times as long with tiktoken's pool of 8). `num_threads` is checked as tiktoken
        checks it."""
        _check_threads(num_threads)
        return [self.decode(tokens, errors=errors) for tokens in batch]

    def decode_bytes_batch(self, batch: Sequence[Sequence[int]], *, num_threads: int = 8) -> list[bytes]:
        """`decode_bytes` of each id list (in this thread, as `decode_batch`)."""
        _check_threads(num_threads)
        return [self.decode_bytes(tokens) for tokens in batch]

    # What the encoding holds

    def token_byte_values(self) -> list[bytes]:
        """The bytes of every ranked token, sorted."""
        return list(self._sorted_token_bytes())

    @property
    def eot_token(self) -> int:
        """The id of "<|endoftext|>" (KeyError when the encoding has none)."""
        return self._special_tokens["<|endoftext|>"]

    @functools.cached_property
    def special_tokens_set(self) -> set[str]:
        """The special tokens."""
        return set(self._special_tokens)

    def is_special_token(self, token: int) -> bool:
        """Whether the id is a special token's (AssertionError for a non-int, as in tiktoken)."""
        if not isinstance(token, int):
            raise AssertionError
        return token in self._special_token_values

    @property
    def n_vocab(self) -> int:
        """One more than the largest id."""
        return self.max_token_value + 1

    # Internals

    def _specials(self, allowed_special: Literal["all"] | AbstractSet[str],
                  disallowed_special: Literal["all"] | Collection[str]) -> _Specials:
        """What the setting asks, worked out once per setting that can be a dict key."""
        key = (allowed_special, disallowed_special)
        try:
            return self._settings[key]
        except (KeyError, TypeError):
            pass
        specials = self._work_out(allowed_special, disallowed_special)
        try:
            if len(self._settings) >= _KEPT_SETTINGS:
                self._settings.clear()
            self._settings[key] = specials
        except TypeError:
            pass  # a set is worked out at each call
        return specials

    def _work_out(self, allowed_special: Literal["all"] | AbstractSet[str],
                  disallowed_special: Literal["all"] | Collection[str]) -> _Specials:
        """The setting read as tiktoken reads it: "all" allows every special token; "all"
        disallows every special token not allowed; any other collection of strings is refused as
        given, special tokens or not. The engine refuses a set of special tokens none of which is
        allowed; anything else is searched for here before encoding."""
        if allowed_special == "all":
            allowed_special = self.special_tokens_set
        if not isinstance(allowed_special, (set, frozenset)):
            raise TypeError(f"{type(allowed_special).__name__!r} object is not an instance of 'set'")
        if disallowed_special == "all":
            disallowed_special = self.special_tokens_set - allowed_special
        allowed = frozenset(allowed_special) & self.special_tokens_set
        disallowed = frozenset(disallowed_special) if disallowed_special else frozenset()
        by_engine = disallowed <= self.special_tokens_set and not disallowed & allowed
        return _Specials(allowed, disallowed if by_engine else frozenset(), disallowed,
                         check_first=bool(disallowed) and not by_engine, aliased=bool(allowed & self._alias_names))

    def _ids(self, text: str, allowed: frozenset[str], refused: frozenset[str]) -> list[int]:
        return self._tokenizer.encode(text, allowed_special=allowed, disallowed_special=refused)

    def _numpy_ids(self, text: str, allowed: frozenset[str], refused: frozenset[str]) -> npt.NDArray[np.uint32]:
        return self._tokenizer.encode_to_numpy(text, allowed_special=allowed, disallowed_special=refused)

    @staticmethod
    def _encoded(encode: Callable[[str, frozenset[str], frozenset[str]], _T], text: str, specials: _Specials, *,
                 repair: bool) -> _T:
        """`encode(text)` under `specials`, failing as tiktoken fails: a refused text with
        tiktoken's message, found as tiktoken finds it; text with lone surrogates, which the
        engine cannot take, is refused first if it holds a disallowed text, then, with `repair`,
        encoded with every surrogate pair read as its character and every lone one as U+FFFD
        (without a second search for disallowed texts, as in tiktoken)."""
        if specials.check_first:
            _refuse_disallowed(text, specials.disallowed)
        try:
            return encode(text, specials.allowed, specials.refused)
        except UnicodeEncodeError:
            _refuse_disallowed(text, specials.disallowed)
            if not repair:
                raise
            return encode(text.encode("utf-16", "surrogatepass").decode("utf-16", "replace"), specials.allowed,
                          frozenset())
        except ValueError:
            _refuse_disallowed(text, specials.disallowed)
            raise

    def _encoded_batch(self, texts: Iterable[str], num_threads: int, specials: _Specials) -> list[list[int]]:
        """The ids of every text, all encoded by the engine at once. A batch the engine refuses
        (a disallowed text, lone surrogates, a text that is no string) is encoded again text by
        text, so that it fails on the first failing text, or repairs surrogates, as tiktoken does."""
        _check_threads(num_threads)
        texts = texts if isinstance(texts, list) else list(texts)
        batch: list[list[int]] | None = None
        try:
            for text in texts if specials.check_first else ():
                _refuse_disallowed(text, specials.disallowed)
            batch = self._tokenizer.encode_batch(texts, num_threads=num_threads, allowed_special=specials.allowed,
                                                 disallowed_special=specials.refused)
        except (TypeError, ValueError):
            pass
        if batch is None:
            batch = [self._encoded(self._ids, text, specials, repair=True) for text in texts]
        return [self._public_ids(ids) for ids in batch] if specials.aliased else batch

    def _public_ids(self, ids: list[int]) -> list[int]:
        """The ids with the engine ids of special tokens that share an id mapped back to it."""
        if max(ids, default=0) <= self.max_token_value:
            return ids
        return [self._aliases.get(token_id, token_id) for token_id in ids]

    def _decoded(self, decode: Callable[[Sequence[int]], _T], tokens: Sequence[int]) -> _T:
        """`decode(tokens)`. Ids the engine does not take fail as in tiktoken; any other sequence
        of ids (bytes, a range) is decoded as a list. The engine ids of special tokens that share
        an id lie past max_token_value: they are no ids of the encoding."""
        try:
            if not self._aliases or max(tokens, default=0) <= self.max_token_value:
                return decode(tokens)
        except (TypeError, ValueError):
            pass
        return decode(self._checked_ids(tokens))

    def _checked_ids(self, tokens: Iterable[Any]) -> list[int]:
        """The ids as a list, failing as tiktoken fails: every id is converted first (TypeError,
        then OverflowError), then the first without a token raises KeyError."""
        ids = [operator.index(token) for token in tokens]
        if any(not 0 <= token_id <= _MAX_ID for token_id in ids):
            raise OverflowError(_OUT_OF_RANGE)
        for token_id in ids:
            if token_id > self.max_token_value or token_id not in self._vocab:
                raise KeyError(f"Invalid token for decoding: {token_id}")
        return ids

    # encode_with_unstable

    def _last_word_tokens(self, text: str, allowed: frozenset[str], ids: list[int]) -> int:
        """How many of the ids encode the last word of the text after its last allowed special
        token: 0 when that text has no word (the text ends with a special token, or is empty)."""
        start = 0
        for special in _special_pattern(allowed).finditer(text) if allowed else ():
            start = special.end()
        last = None
        for last in self._words().finditer(text[start:]):
            pass
        size = 0 if last is None else len(last.group().encode("utf-8"))
        count = covered = 0
        while covered < size and count < len(ids):
            count += 1
            covered += len(self._vocab[ids[-count]])
        return count

    def _words(self) -> Any:
        """The word pattern compiled by the `regex` package, which reads tiktoken's patterns (the
        engine encodes by words but does not hand them out)."""
        if self._word_pattern is None:
            try:
                regex = importlib.import_module("regex")
            except ImportError:
                raise ImportError("encode_with_unstable needs the `regex` package (a dependency of tiktoken) to find "
                                  "the last word of the text: pip install regex") from None
            self._word_pattern = regex.compile(self._pat_str)
        return self._word_pattern

    def _with_space_tokens_before(self, ids: list[int], unstable: int) -> int:
        """`unstable` grown over the all-space tokens before the last word when it starts with one:
        adding text can join such runs (tiktoken's rule for its own patterns' newline runs)."""
        if self._is_all_space(ids[-unstable]):
            while unstable < len(ids) and self._is_all_space(ids[-unstable - 1]):
                unstable += 1
        return unstable

    def _is_all_space(self, token_id: int) -> bool:
        return token_id not in self._special_token_values and not self._vocab[token_id].strip(b" \n\t")

    def _completions(self, tail: bytes) -> set[tuple[int, ...]]:
        """Every id sequence that may encode `tail` once more text follows: each token starting with
        it; for each token that starts with a proper end of it, the ids that cover `tail` in the
        encoding of its start joined with that token; and, when it ends with white space, its
        start and that character encoded apart (more text can split white space off)."""
        completions: set[tuple[int, ...]] = {
            (self._mergeable_ranks[token],) for token in self._tokens_starting_with(tail)}
        joined = [tail[:cut] + token for cut in range(1, len(tail)) for token in self._tokens_starting_with(tail[cut:])]
        for ids in self._encode_joined(joined):
            completions.add(self._covering(ids, len(tail)))
        last = _last_character(tail)
        if last is not None and last[0] in _WHITE_SPACE and len(tail) > len(last[1]):
            before = tail[: len(tail) - len(last[1])]
            completions.add((*_merge_by_rank(before, self._mergeable_ranks),
                             *_merge_by_rank(last[1], self._mergeable_ranks)))
        return completions

    def _encode_joined(self, joined: list[bytes]) -> Iterator[list[int]]:
        """Each byte string encoded as tiktoken encodes completions: valid UTF-8 as text (the
        engine, all at once); the rest, which ends inside a character and which the engine cannot
        take as text, by merging its bytes by rank without word splitting."""
        texts = []
        for candidate in joined:
            try:
                texts.append(candidate.decode("utf-8"))
            except UnicodeDecodeError:
                yield _merge_by_rank(candidate, self._mergeable_ranks)
        yield from self._tokenizer.encode_ordinary_batch(texts) if texts else ()

    def _covering(self, ids: list[int], size: int) -> tuple[int, ...]:
        """The first ids, as many as it takes to cover `size` bytes."""
        covered = 0
        for count, token_id in enumerate(ids, 1):
            covered += len(self._vocab[token_id])
            if covered >= size:
                return tuple(ids[:count])
        return tuple(ids)

    def _tokens_starting_with(self, prefix: bytes) -> Iterator[bytes]:
        ordered = self._sorted_token_bytes()
        index = bisect.bisect_left(ordered, prefix)
        while index < len(ordered) and ordered[index].startswith(prefix):
            yield ordered[index]
            index += 1

    def _sorted_token_bytes(self) -> list[bytes]:
        if self._sorted_tokens is None:
            self._sorted_tokens = sorted(self._mergeable_ranks)
        return self._sorted_tokens


def _model_contents(pat_str: str, mergeable_ranks: Mapping[bytes, int], special_tokens: Mapping[str, int]
                    ) -> tuple[ModelContents, dict[int, int], frozenset[str]]:
    """The tokenizer contents of tiktoken's arguments; the engine ids of the special tokens that
    share their id with an earlier one, each with that id; and those tokens. The engine gives each
    id one token, so such a token (o200k_harmony has one) takes a free id above every id of the
    encoding, which is mapped back wherever it comes out. Ids must fit 32 bits (OverflowError, as in
    tiktoken); two ranks of one id are refused with tiktoken's words; a special token whose id
    or text is a ranked token's is refused (tiktoken keeps both)."""
    for ids in (mergeable_ranks.values(), special_tokens.values()):
        if ids and (min(ids) < 0 or max(ids) > _MAX_ID):
            raise OverflowError(_OUT_OF_RANGE)
    vocab = {rank: token for token, rank in mergeable_ranks.items()}
    if len(vocab) != len(mergeable_ranks):
        raise ValueError(f"Encoder and decoder must be of equal length. Encoder length: {len(mergeable_ranks)}, "
                         f"decoder length: {len(vocab)}.\nMaybe you had duplicate token indices in your encoder?")
    free = max(max(vocab), max(special_tokens.values(), default=0)) + 1
    holders: dict[int, str] = {}
    aliases: dict[int, int] = {}
    for special, token_id in special_tokens.items():
        text = special.encode("utf-8")
        if text in mergeable_ranks:
            raise ValueError(f"special token {special!r} is also a ranked token (rank {mergeable_ranks[text]}); "
                             "vellumkit keeps one id per token")
        if token_id in holders:
            aliases[free] = token_id
            token_id, free = free, free + 1
        elif token_id in vocab:
            raise ValueError(f"special token {special!r} has id {token_id}, the rank of {vocab[token_id]!r}; vellumkit "
                             "keeps one token per id")
        holders[token_id] = special
        vocab[token_id] = text
    if list(vocab) != sorted(vocab):
        vocab = dict(sorted(vocab.items()))
    contents = ModelContents(unit="byte", vocab=vocab, merges=(),
                             special_tokens=tuple(holders[token_id] for token_id in sorted(holders)), pat_str=pat_str,
                             merge_rule="ranks")
    return contents, aliases, frozenset(holders[engine_id] for engine_id in aliases)


def _merge_by_rank(piece: bytes, ranks: Mapping[bytes, int]) -> list[int]:
    """The ids of `piece` by tiktoken's merge without word splitting or the shortcut for a piece
    that is a token: the adjacent pair that forms the lowest-ranked token joins, the leftmost of
    equals first, until no pair forms a token. Only `encode_with_unstable` needs it, for a few
    short byte strings the engine cannot take (they end inside a character)."""
    bounds = list(range(len(piece) + 1))
    while len(bounds) > 2:
        best: tuple[int, int] | None = None
        for index in range(len(bounds) - 2):
            rank = ranks.get(piece[bounds[index]:bounds[index + 2]])
            if rank is not None and (best is None or rank < best[0]):
                best = (rank, index)
        if best is None:
            break
        del bounds[best[1] + 1]
    return [ranks[piece[start:end]] for start, end in zip(bounds, bounds[1:])]


def _last_character(data: bytes) -> tuple[str, bytes] | None:
    """The character that ends `data` with its bytes; None when `data` ends inside one."""
    for size in range(1, min(4, len(data)) + 1):
        try:
            return data[-size:].decode("utf-8"), data[-size:]
        except UnicodeDecodeError:
            continue
    return None


def _longest_first(token: str) -> tuple[int, str]:
    return -len(token.encode("utf-8")), token


@functools.lru_cache(maxsize=128)
def _special_pattern(tokens: frozenset[str]) -> re.Pattern[str]:
    """Finds the special tokens as the engine splits them out: leftmost, the longest first."""
    return re.compile("|".join(map(re.escape, sorted(tokens, key=_longest_first))))


@functools.lru_cache(maxsize=128)
def _disallowed_pattern(tokens: frozenset[str]) -> re.Pattern[str]:
    """Finds the disallowed texts as tiktoken searches for them, in the set's order."""
    return re.compile("|".join(map(re.escape, tokens)))


def _refuse_disallowed(text: str, disallowed: frozenset[str]) -> None:
    """ValueError, in tiktoken's words, when `text` holds one of the `disallowed` texts."""
    found = _disallowed_pattern(disallowed).search(text) if disallowed else None
    if found is None:
        return
    token = found.group()
    raise ValueError(
        f"Encountered text corresponding to disallowed special token {token!r}.\n"
        f"If you want this text to be encoded as a special token, pass it to `allowed_special`, e.g. "
        f"`allowed_special={{{token!r}, ...}}`.\n"
        f"If you want this text to be encoded as normal text, disable the check for this token by passing "
        f"`disallowed_special=(enc.special_tokens_set - {{{token!r}}})`.\n"
        "To disable this check for all special tokens, pass `disallowed_special=()`.\n") from None


def _check_threads(num_threads: int | None) -> None:
    """ValueError for a thread count that tiktoken's thread pool refuses."""
    if num_threads is not None and num_threads <= 0:
        raise ValueError(_THREADS)


# Named encodings

_LOADING = threading.Lock()
# Each encoding is built once per name and per value of VELLUMKIT_ENCODINGS.
_LOADED: dict[tuple[str, str | None], Encoding] = {}


def get_encoding(encoding_name: str) -> Encoding:
    """The encoding called `encoding_name`: one of tiktoken's (list_encoding_names), or any
    NAME.tiktoken with a NAME.json descriptor, read from NAME.tiktoken in the folders of the
    environment variable VELLUMKIT_ENCODINGS (separated by os.pathsep), else from tiktoken's
    cache; nothing is downloaded. The same object comes back for the same name. ValueError for
    a name that is neither tiktoken's nor found; FileError, naming where it looked, for one of
    tiktoken's whose ranks file is not found."""
    if not isinstance(encoding_name, str):
        raise ValueError(f"Expected a string in get_encoding, got {type(encoding_name)}")
    key = (encoding_name, os.environ.get(encodings.ENCODINGS_VARIABLE))
    with _LOADING:
        if key not in _LOADED:
            _LOADED[key] = _load(encoding_name)
        return _LOADED[key]


@file_errors
def _load(name: str) -> Encoding:
    try:
        found = encodings.find_encoding(name)
    except FileError as missing:
        if name in encodings.tiktoken_names():
            raise
        raise ValueError(f"Unknown encoding {name}: it is none of tiktoken's ({', '.join(encodings.tiktoken_names())}) "
                         f"and {missing}") from None
    tokens, ranks = _engine.read_ranks(found.ranks)
    return Encoding(name, pat_str=found.pattern, mergeable_ranks=dict(zip(tokens, ranks)),
                    special_tokens=found.special_tokens)


def list_encoding_names() -> list[str]:
    """The names of tiktoken's encodings, in tiktoken's order."""
    return encodings.tiktoken_names()


def encoding_name_for_model(model_name: str) -> str:
    """The name of the encoding a model uses, as tiktoken maps it: the model's own name, else the
    first of its prefixes that matches. KeyError for a model it does not know."""
    if model_name in MODEL_TO_ENCODING:
        return MODEL_TO_ENCODING[model_name]
    for prefix, encoding_name in MODEL_PREFIX_TO_ENCODING.items():
        if model_name.startswith(prefix):
            return encoding_name
    raise KeyError(f"Could not automatically map {model_name} to a tokeniser. "
                   "Please use `tiktoken.get_encoding` to explicitly get the tokeniser you expect.")


def encoding_for_model(model_name: str) -> Encoding:
    """The encoding a model uses (get_encoding of encoding_name_for_model)."""
    return get_encoding(encoding_name_for_model(model_name))
