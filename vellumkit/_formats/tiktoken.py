"""tiktoken's `.tiktoken` ranks files: one "base64(token) rank" line per token, no merges.

Read, the ranks become ids and the tokenizer encodes by tiktoken's rule (merge_rule "ranks").
A model with merges is written with its ids as ranks: tiktoken's rule then encodes alike when
the ids of merged tokens follow the merge order, as they do in every trained model.
"""

import os
from collections.abc import Mapping

from vellumkit import _engine
from vellumkit._contents import ModelContents

_Path = str | os.PathLike[str]


def write_ranks(contents: ModelContents, path: _Path) -> None:
    if contents.unit != "byte":
        raise ValueError("a .tiktoken file ranks byte sequences; a 'unicode' model cannot be written as one")
    if contents.unicode_bigrams is not None:
        raise ValueError("tiktoken cannot cut words at Unicode bigrams; this model's unicode_bigrams cannot be written")
    if contents.isolating_patterns or contents.keep_unmatched or contents.normalization or contents.space_marker \
            or contents.text_prefix:
        raise ValueError("tiktoken splits text as given with one word pattern and drops what it leaves unmatched; "
                         "this model's isolating_patterns, keep_unmatched, normalization, space_marker or text_prefix "
                         "cannot be written")
    if contents.lstrip_tokens or contents.rstrip_tokens or contents.single_word_tokens:
        raise ValueError("tiktoken's special tokens neither take in white space nor test their neighbours; this "
                         "model's lstrip_tokens, rstrip_tokens or single_word_tokens cannot be written")
    if contents.merge_rule != "ranks":
        _check_ranks_join_as_merges(contents)
    specials = {token.encode("utf-8") for token in contents.special_tokens}
    ranked = [(token_id, token) for token_id, token in contents.vocab.items() if token not in specials]
    _engine.write_ranks(path, [token for _, token in ranked], [token_id for token_id, _ in ranked])


def _check_ranks_join_as_merges(contents: ModelContents) -> None:
    """ValueError unless tiktoken's ranks, which join any two adjacent tokens that make a token
    (the one of lowest rank first), join as the model's merges do: the ids of merged tokens
    follow the merge order, and in a model that takes a piece that is a token whole (production
    vocabularies read from tokenizer.json, and those extended here), every split of a merged
    token into two tokens is one of its merges. A trained model's merges, one split per token,
    are checked for their order only."""
    ids = {token: token_id for token_id, token in contents.vocab.items()}
    previous = -1
    splits: dict[bytes, set[bytes]] = {}
    for merge in contents.merges:
        joined = merge.left + merge.right
        target = ids[joined]
        if target < previous:
            raise ValueError("the ids of merged tokens do not follow the merge order, which tiktoken's ranks "
                             "cannot express")
        previous = target
        splits.setdefault(joined, set()).add(merge.left)
    if contents.merge_rule != "whole_tokens":
        return
    for joined, lefts in splits.items():
        target = ids[joined]
        for cut in range(1, len(joined)):
            left, right = joined[:cut], joined[cut:]
            if left not in lefts and left in ids and right in ids:
                raise ValueError(f"token {joined!r} (id {target}) also splits into tokens {left!r} and {right!r}, "
                                 "which tiktoken's ranks would join into it and this model's merges never do")


# Unused ids that special tokens may leave after the ranks (production vocabularies leave a few
# reserved ids); beyond that, an id is taken for a mistake (the ids of another vocabulary).
MAX_UNUSED_IDS = 1024


def read_ranks(path: _Path, pat_str: str, special_tokens: Mapping[str, int]) -> ModelContents:
    tokens, ranks = _engine.read_ranks(path)
    vocab = dict(zip(ranks, tokens))
    following = (ranks[-1] + 1 if ranks else 0) + len(special_tokens)
    by_id: dict[int, str] = {}
    for token, token_id in special_tokens.items():
        if (other := by_id.setdefault(token_id, token)) != token:
            raise ValueError(f"special tokens {other!r} and {token!r} share id {token_id}; a tokenizer gives each id "
                             "one token")
        if token_id in vocab:
            raise ValueError(f"special token {token!r} has id {token_id}, which a ranked token already has")
        if token_id >= following + MAX_UNUSED_IDS:
            raise ValueError(f"special token {token!r} has id {token_id}, far past the ranks of {os.fspath(path)}, "
                             f"which end at {following - len(special_tokens) - 1}: its tokenizer would have "
                             f"{token_id - following + 1} ids that decode to nothing; give the special tokens the ids "
                             "that follow the ranks")
        vocab[token_id] = token.encode("utf-8")
    # Ranks come in order; special tokens usually follow them, so sorting is seldom needed.
    if any(token_id < ranks[-1] for token_id in special_tokens.values()) if ranks else special_tokens:
        vocab = dict(sorted(vocab.items()))
    return ModelContents(unit="byte", vocab=vocab, merges=(),
                         special_tokens=tuple(sorted(special_tokens, key=special_tokens.__getitem__)), pat_str=pat_str,
                         merge_rule="ranks")
