"""Pruning a vocabulary: every text still encodes and decodes to itself, a text that used only
kept tokens keeps its ids through the id map, the map agrees with the tokens' bytes, and what
is kept follows the arguments (a corpus's most used tokens, a size, ids, special tokens).

Checked on tokenizers of our own under each merge rule and, where ../shared holds them, on a
production vocabulary of ranks and on the shared corpora."""

import dataclasses
import random

import numpy as np
import pytest

from identity_checks import CORPORA, CORPUS_FILES, production_tokenizer
from vellumkit import Tokenizer

EOT = "<|endoftext|>"
WORDS = ["the", " cat", " sat", " on", " mat", ",", ".", "\n", " 日本語", " é", "  ", "'s", " 42", "🙂", " catalogue",
         " mathematics", " 東京", " ñandú", "ing", " running"]


SYLLABLES = ["ka", "to", "ri", "mon", "sel", "qu", "ä", "ñe", "東", "語", "th", "ing"]


def random_texts(seed, count):
    rng = random.Random(seed)
    words = WORDS + [" " + "".join(rng.choices(SYLLABLES, k=rng.randint(1, 4))) for _ in range(300)]
    return ["".join(rng.choice(words) for _ in range(rng.randint(0, 60))) for _ in range(count)]


TRAINING = random_texts(1, 600)
USED = random_texts(2, 40)  # the corpus that prunes
OTHER = random_texts(3, 40) + ["", " ", "x\x00y", "ᚠᛇᚻ unseen ∮ characters", EOT]


def trained(unit, merge_rule="merges"):
    tokenizer = Tokenizer.train(TRAINING, 720, unit=unit, special_tokens=[EOT, "<pad>"], progress=False)
    return Tokenizer(dataclasses.replace(tokenizer.contents, merge_rule=merge_rule))


TOKENIZERS = {
    "byte, merges": lambda: trained("byte"),
    "byte, whole tokens": lambda: trained("byte", "whole_tokens"),
    "characters, merges": lambda: trained("unicode"),
    "o200k_base, ranks": lambda: production_tokenizer("o200k_base"),
}


@pytest.fixture(scope="module", params=list(TOKENIZERS))
def tokenizer(request):
    return TOKENIZERS[request.param]()


def assert_pruned_well(old, new, id_map, used, other):
    """Round trips, ids kept through the map for `used` (texts the pruning kept every token of),
    and the map against the tokens' bytes."""
    kept = np.flatnonzero(id_map >= 0)
    assert len(new.contents.vocab) == len(kept)
    assert [new.id_to_token(int(id_map[token_id])) for token_id in kept] == [old.id_to_token(int(i)) for i in kept]
    dropped = [token_id for token_id in old.contents.vocab if id_map[token_id] < 0]
    assert all(new.token_to_id(old.id_to_token(token_id)) is None for token_id in dropped)
    for text in used + other:
        ids = new.encode_ordinary(text)
        assert new.decode(ids) == text
        before = np.array(old.encode_ordinary(text), dtype=np.int64)
        if text in used or (id_map[before] >= 0).all():
            assert ids == id_map[before].tolist(), text


@pytest.mark.parametrize("how", ["used", "used, size", "size", "keep"])
def test_a_pruned_vocabulary_encodes_every_text_and_keeps_the_ids_of_texts_it_kept(tokenizer, how):
    size = (tokenizer.vocab_size + 260) // 2 if tokenizer.vocab_size < 5000 else 40_000
    if how == "used":
        new, id_map = tokenizer.prune(corpus=USED)
        used = USED
    elif how == "used, size":
        new, id_map = tokenizer.prune(corpus=USED, size=size)
        used = [text for text in USED if (id_map[tokenizer.encode_ordinary(text)] >= 0).all()]
    elif how == "size":
        new, id_map = tokenizer.prune(size=size)
        used = []
    else:
        longest = max(tokenizer.contents.vocab, key=lambda token_id: len(tokenizer.contents.vocab[token_id]))
        new, id_map = tokenizer.prune(keep=[longest])
        assert id_map[longest] >= 0
        used = [tokenizer.decode([longest])] if tokenizer.unit == "byte" else []
    if "size" in how:
        assert new.vocab_size == size
    assert new.vocab_size < tokenizer.vocab_size
    assert_pruned_well(tokenizer, new, id_map, used, OTHER)
    assert new.special_tokens.keys() == tokenizer.special_tokens.keys()
    assert new.encode(EOT, allowed_special="all") == [id_map[tokenizer.special_tokens[EOT]]]


def test_a_size_keeps_the_most_used_tokens():
    tokenizer = trained("byte")
    counts = np.bincount(np.concatenate([tokenizer.encode_ordinary(text) for text in USED]).astype(np.int64),
                         minlength=tokenizer.vocab_size)
    _, all_used = tokenizer.prune(corpus=USED)
    needed = int((all_used >= 0).sum())
    _, id_map = tokenizer.prune(corpus=USED, size=needed - 20)
    lost = counts[(all_used >= 0) & (id_map < 0)]
    kept = counts[(id_map >= 0) & (counts > 0)]
    assert lost.size and lost.max() <= np.sort(kept)[len(kept) // 2]  # what went is among the least used


def test_renumbering_can_be_left_out_and_special_tokens_dropped():
    tokenizer = trained("byte")
    new, id_map = tokenizer.prune(corpus=USED, renumber=False, drop_special_tokens=["<pad>"])
    kept = np.flatnonzero(id_map >= 0)
    assert (id_map[kept] == kept).all()
    assert [new.id_to_token(int(token_id)) for token_id in kept] == [tokenizer.id_to_token(int(i)) for i in kept]
    assert list(new.special_tokens) == [EOT] and id_map[tokenizer.special_tokens["<pad>"]] == -1
    assert_pruned_well(tokenizer, new, id_map, USED, OTHER)


def test_a_kept_token_keeps_what_it_is_built_from():
    tokenizer = trained("byte")
    longest = max(tokenizer.contents.vocab, key=lambda token_id: len(tokenizer.contents.vocab[token_id]))
    new, _ = tokenizer.prune(keep=[longest])
    tokens = set(new.contents.vocab.values())
    for merge in new.contents.merges:
        assert {merge.left, merge.right, merge.left + merge.right} <= tokens
    assert tokenizer.contents.vocab[longest] in tokens and len(new.contents.merges) >= 2


def test_a_pruned_vocabulary_saves_and_loads_with_the_same_ids(tmp_path):
    tokenizers = pytest.importorskip("tokenizers")
    new, _ = trained("byte").prune(corpus=USED, size=500)
    new.save_hf(tmp_path / "tokenizer.json")
    hf = tokenizers.Tokenizer.from_file(str(tmp_path / "tokenizer.json"))
    texts = USED + OTHER[:-1]
    assert [hf.encode(text, add_special_tokens=False).ids for text in texts] == [new.encode_ordinary(t) for t in texts]
    reread = Tokenizer.from_hf(tmp_path / "tokenizer.json")
    assert reread.get_vocab() == new.get_vocab() and reread.encode_batch(texts) == new.encode_batch(texts)


@pytest.mark.parametrize("kwargs, error, message", [
    ({}, ValueError, "prune needs keep, corpus or size"),
    ({"size": 0}, ValueError, "size must be at least 1"),
    ({"size": 100}, ValueError, "size 100 is below the 258 tokens that must be kept"),
    ({"keep": [10**6]}, ValueError, "token id 1000000 is not in the vocabulary"),
    ({"size": 600, "drop_special_tokens": ["<none>"]}, ValueError, "'<none>' is not a special token"),
    ({"size": 600, "drop_special_tokens": "<pad>"}, TypeError, "not one string"),
    ({"corpus": [b"bytes"]}, TypeError, "yields texts"),
])
def test_bad_arguments_are_refused(kwargs, error, message):
    with pytest.raises(error, match=message):
        trained("byte").prune(**kwargs)


@pytest.mark.skipif(not CORPUS_FILES, reason="no corpus files")
def test_a_production_vocabulary_pruned_to_a_corpus_file_keeps_its_ids(tmp_path):
    tokenizer = production_tokenizer("o200k_base")
    sample = tmp_path / "sample.txt"
    english = (CORPORA / ("en_novels_1.txt" if "en_novels_1.txt" in CORPUS_FILES else CORPUS_FILES[0]))
    sample.write_text(english.read_text(encoding="utf-8")[:200_000], encoding="utf-8")
    new, id_map = tokenizer.prune(corpus=sample)
    text = sample.read_text(encoding="utf-8")
    assert new.encode_file(sample).tolist() == id_map[tokenizer.encode_file(sample)].tolist()
    others = [(CORPORA / name).read_text(encoding="utf-8")[:20_000] for name in CORPUS_FILES]
    assert_pruned_well(tokenizer, new, id_map, [text[:50_000]], others)
