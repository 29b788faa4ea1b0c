"""Training continued from what a tokenizer already knows: the words of a corpus, each encoded
by the tokenizer, are merged further by the rule of training (the pair counted most, ties to the
pair of smaller ids; a pair's count adds up every place it stands, overlapping ones too, and a
merge joins its pair left to right without overlap), each new token taking the next id.

A new token must leave every text's ids as they were once it is taken apart. The new merges
come after all others, so they join only what the old ones left; and a pair whose join is a
token already is never merged, since the new tokenizer would then give that token's old id
where the old one gave the pair. A new token then also stands for the text it spans when that
text is a whole piece of its own (where a piece that is a token is taken whole): its two sides
come from a word where no join crossed its edges, and joins by rank inside edges that none
crosses are the joins of that text alone.
"""

import heapq
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, replace

from vellumkit._contents import Merge, ModelContents


@dataclass(frozen=True)
class NewToken:
    """A token made by continued training: the two tokens it joins and the count of that pair."""

    token_id: int
    left: int
    right: int
    frequency: int


class _Words:
    """The words as id lists with their counts, the count of every adjacent pair, the words a pair
    may stand in, and a heap of (-count, left, right), stale entries included: a pair's current
    count always has an entry of at least that count."""

    def __init__(self, words: Sequence[Sequence[int]], counts: Sequence[int]) -> None:
        self.words = [list(word) for word in words]
        self.counts = list(counts)
        self.pairs: dict[tuple[int, int], int] = {}
        self.where: dict[tuple[int, int], set[int]] = {}
        for index, (word, count) in enumerate(zip(self.words, self.counts)):
            for pair in zip(word, word[1:]):
                self.pairs[pair] = self.pairs.get(pair, 0) + count
                self.where.setdefault(pair, set()).add(index)
        self.heap = [(-count, left, right) for (left, right), count in self.pairs.items()]
        heapq.heapify(self.heap)

    def best(self, refused: set[tuple[int, int]]) -> tuple[tuple[int, int], int] | None:
        """The pair counted most (ties: smaller ids) that is not refused, and its count."""
        heap, pairs = self.heap, self.pairs
        while heap:
            stored, left, right = heap[0]
            pair = (left, right)
            current = pairs.get(pair, 0)
            if current == -stored and pair not in refused:
                return pair, current
            heapq.heappop(heap)
            if 0 < current < -stored and pair not in refused:
                heapq.heappush(heap, (-current, left, right))
        return None

    def merge(self, pair: tuple[int, int], new_id: int) -> None:
        """Joins `pair` into `new_id` in every word, left to right without overlap. Only the pairs
        beside a join change: those of the old word that touch a joined symbol go, those of the
        new word that touch a new token come."""
        left, right = pair
        touched: set[tuple[int, int]] = set()
        pairs, where = self.pairs, self.where
        for index in where.pop(pair, ()):
            word, count = self.words[index], self.counts[index]
            starts = _starts(word, left, right)
            if not starts:
                continue  # the pair was here before an earlier merge took it
            joined: list[int] = []
            previous = 0
            for start in starts:
                joined += word[previous:start]
                joined.append(new_id)
                previous = start + 2
            joined += word[previous:]
            last = len(word) - 2
            for k in sorted({k for start in starts for k in (start - 1, start, start + 1) if 0 <= k <= last}):
                pairs[word[k], word[k + 1]] -= count
            last = len(joined) - 2
            for k in sorted({k for made, start in enumerate(starts) for k in (start - made - 1, start - made)
                             if 0 <= k <= last}):
                item = (joined[k], joined[k + 1])
                pairs[item] = pairs.get(item, 0) + count
                where.setdefault(item, set()).add(index)
                touched.add(item)
            self.words[index] = joined
        pairs.pop(pair, None)
        for item in touched:
            count = pairs.get(item, 0)
            if count > 0:
                heapq.heappush(self.heap, (-count, *item))


def _starts(word: list[int], left: int, right: int) -> list[int]:
    """Where `left, right` stands in `word`, taken left to right without overlap."""
    starts: list[int] = []
    position, end = 0, len(word) - 1
    while True:
        try:
            position = word.index(left, position, end)
        except ValueError:
            return starts
        if word[position + 1] == right:
            starts.append(position)
            position += 2
        else:
            position += 1


def continued(words: Sequence[Sequence[int]], counts: Sequence[int], token_bytes: Mapping[int, bytes], next_id: int,
              how_many: int, min_frequency: int, refused: Callable[[bytes], bool]) -> tuple[list[NewToken], bool]:
    """Up to `how_many` new tokens, ids from `next_id` on, merged from the words (id lists, each
    counted `counts` times) while a pair is counted at least `min_frequency` (and once) times,
    and whether the words ran out of pairs before. A pair is passed over when `refused(joined)`
    is true for the bytes it joins into (`token_bytes`: the bytes of the ids the words start
    from)."""
    state = _Words(words, counts)
    made: list[NewToken] = []
    known = dict(token_bytes)
    passed: set[tuple[int, int]] = set()
    while len(made) < how_many:
        found = state.best(passed)
        if found is None:
            return made, True
        if found[1] < max(min_frequency, 1):
            break
        (left, right), frequency = found
        joined = known[left] + known[right]
        if refused(joined):
            passed.add((left, right))
            continue
        token_id = next_id + len(made)
        state.merge((left, right), token_id)
        known[token_id] = joined
        made.append(NewToken(token_id, left, right, frequency))
    return made, False


def unsupported(contents: ModelContents) -> str | None:
    """What keeps a corpus from being split as the tokenizer splits it by its word pattern alone
    (None: nothing)."""
    for name, present in (("isolating_patterns", contents.isolating_patterns),
                          ("keep_unmatched", contents.keep_unmatched), ("normalization", contents.normalization),
                          ("space_marker", contents.space_marker), ("text_prefix", contents.text_prefix)):
        if present:
            return name
    return None


def extended_contents(contents: ModelContents, base_merges: tuple[Merge, ...], made: Sequence[NewToken],
                      special_tokens: Sequence[str]) -> ModelContents:
    """The contents with the new tokens after the old ones, their merges after the base merges, and
    the new special tokens after both. A model of ranks becomes one of merges that takes a piece
    that is a token whole: its merges (every split of a token, by the token's rank) join as its
    ranks do, and new merges can then only join the pairs they were made from."""
    vocab = dict(contents.vocab)
    merges = list(base_merges)
    for token in made:
        left, right = vocab[token.left], vocab[token.right]
        vocab[token.token_id] = left + right
        merges.append(Merge(left, right, token.frequency))
    next_id = max(vocab, default=-1) + 1
    taken = {token: token_id for token_id, token in vocab.items()}
    for offset, special in enumerate(special_tokens):
        encoded = special.encode("utf-8")
        if special in contents.special_tokens:
            raise ValueError(f"{special!r} is a special token of this tokenizer already")
        if encoded in taken:
            raise ValueError(f"special token {special!r} is the text of token {taken[encoded]}")
        vocab[next_id + offset] = encoded
        taken[encoded] = next_id + offset
    merge_rule = "whole_tokens" if contents.merge_rule == "ranks" else contents.merge_rule
    return replace(contents, vocab=vocab, merges=tuple(merges), merge_rule=merge_rule,
                   special_tokens=(*contents.special_tokens, *special_tokens))
