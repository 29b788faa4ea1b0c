"""Which special tokens a call encodes as special, and which it refuses to meet in the text.

The rules are tiktoken's: `allowed_special` tokens become their ids; `disallowed_special` tokens
make the call fail when they occur in the text ("all" means every special token not allowed);
a special token in neither set is encoded as ordinary text. The native engine applies them.
"""

from collections.abc import Collection
from typing import Literal

Allowed = Literal["all"] | Collection[str]


def _token_set(value: Allowed, argument: str, special_tokens: tuple[str, ...]) -> frozenset[str] | None:
    if value == "all":
        return None
    if isinstance(value, str):
        raise TypeError(f"{argument} must be 'all' or a collection of special tokens, not the string {value!r}")
    tokens = frozenset(value)
    unknown = sorted(tokens.difference(special_tokens))
    if unknown:
        raise ValueError(f"{argument} names {unknown[0]!r}, which is not a special token of this tokenizer")
    return tokens


def special_sets(special_tokens: tuple[str, ...], allowed_special: Allowed,
                 disallowed_special: Allowed) -> tuple[frozenset[str], frozenset[str]]:
    """(the tokens to encode as their ids, the tokens that make a call fail)."""
    allowed = _token_set(allowed_special, "allowed_special", special_tokens)
    disallowed = _token_set(disallowed_special, "disallowed_special", special_tokens)
    allowed_set = frozenset(special_tokens) if allowed is None else allowed
    disallowed_set = frozenset(special_tokens) - allowed_set if disallowed is None else disallowed - allowed_set
    return allowed_set, disallowed_set
