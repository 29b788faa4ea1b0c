"""A vocabulary cut down to the tokens that are kept, with the map of old ids to new.

A kept token keeps every token it is built from, so that encoding never needs a token that is
gone: with the merges rules, both sides of each merge that makes a kept token; with the ranks
rule, where any two tokens that join into a kept token may be joined while a text is encoded,
both sides of every such split. The tokens of one unit (every byte, and in a character model
every single character) and the special tokens are always kept, so every text still encodes,
and a text whose ids were all kept encodes to the same tokens: no merge that it used is gone,
and a merge that is gone was never the best one open to it.
"""

from collections.abc import Collection, Iterable, Mapping
from dataclasses import replace

import numpy as np
import numpy.typing as npt

from vellumkit._contents import ModelContents

IdMap = npt.NDArray[np.int64]


def _builders(contents: ModelContents) -> dict[int, list[tuple[int, int]]]:
    """The pairs of ids that join into each token made by joining."""
    ids = {token: token_id for token_id, token in contents.vocab.items()}
    found: dict[int, list[tuple[int, int]]] = {}
    if contents.merge_rule == "ranks":
        for token_id, token in contents.vocab.items():
            for cut in range(1, len(token)):
                left, right = ids.get(token[:cut]), ids.get(token[cut:])
                if left is not None and right is not None:
                    found.setdefault(token_id, []).append((left, right))
        return found
    for merge in contents.merges:
        made = ids.get(merge.left + merge.right)
        if made is not None:
            found.setdefault(made, []).append((ids[merge.left], ids[merge.right]))
    return found


def _is_unit(token: bytes, unit: str) -> bool:
    if len(token) == 1:
        return True
    if unit != "unicode":
        return False
    try:
        return len(token.decode("utf-8")) == 1
    except UnicodeDecodeError:
        return False


def _closure(token_ids: Iterable[int], kept: set[int], builders: Mapping[int, list[tuple[int, int]]]) -> set[int]:
    """The tokens of `token_ids`, and those they are built from, that `kept` lacks."""
    added: set[int] = set()
    waiting = [token_id for token_id in token_ids if token_id not in kept]
    while waiting:
        token_id = waiting.pop()
        if token_id in added or token_id in kept:
            continue
        added.add(token_id)
        for left, right in builders.get(token_id, ()):
            waiting += (left, right)
    return added


def pruned(contents: ModelContents, special_ids: Mapping[str, int], *, keep: Collection[int] | None,
           preference: Iterable[int] | None, size: int | None, drop_special_tokens: Collection[str],
           renumber: bool) -> tuple[ModelContents, IdMap]:
    """The contents holding the kept tokens, and the map of each old id to its new one (-1: not
    kept). Kept: the tokens of one unit, the special tokens but `drop_special_tokens`, the
    tokens of `keep`, and then, while fewer than `size`, the tokens of `preference` in turn
    (each with what it is built from, where that fits); always with what they are built from.
    New ids follow the old ones' order (the ranks rule reads them as ranks)."""
    unknown_special = sorted(set(drop_special_tokens) - set(special_ids))
    if unknown_special:
        raise ValueError(f"{unknown_special[0]!r} is not a special token of this tokenizer")
    if keep is not None:
        missing = sorted(token_id for token_id in keep if token_id not in contents.vocab)
        if missing:
            raise ValueError(f"token id {missing[0]} is not in the vocabulary")
    builders = _builders(contents)
    specials = {token_id for name, token_id in special_ids.items() if name not in drop_special_tokens}
    dropped_specials = {special_ids[name] for name in drop_special_tokens}
    units = {token_id for token_id, token in contents.vocab.items() if _is_unit(token, contents.unit)}
    kept = _closure([*specials, *(units - dropped_specials), *(keep or ())], set(), builders)
    if size is not None and len(kept) > size:
        raise ValueError(f"size {size} is below the {len(kept)} tokens that must be kept (every byte or character, "
                         "the special tokens and those asked for, with the tokens they are built from)")
    for token_id in preference or ():
        if size is not None and len(kept) >= size:
            break
        if token_id in kept or token_id in dropped_specials or token_id not in contents.vocab:
            continue
        added = _closure((token_id,), kept, builders)
        if size is None or len(kept) + len(added) <= size:
            kept |= added
    order = sorted(kept)
    id_map = np.full(max(contents.vocab, default=-1) + 1, -1, dtype=np.int64)
    id_map[order] = np.arange(len(order)) if renumber else order
    vocab = {int(id_map[token_id]): contents.vocab[token_id] for token_id in order}
    kept_tokens = set(vocab.values())
    merges = tuple(merge for merge in contents.merges if merge.left + merge.right in kept_tokens)
    names = [name for name in contents.special_tokens if name not in drop_special_tokens]

    def still(tokens: tuple[str, ...]) -> tuple[str, ...]:
        return tuple(token for token in tokens if token in names)

    return replace(contents, vocab=vocab, merges=merges, special_tokens=tuple(names),
                   lstrip_tokens=still(contents.lstrip_tokens), rstrip_tokens=still(contents.rstrip_tokens),
                   single_word_tokens=still(contents.single_word_tokens)), id_map
