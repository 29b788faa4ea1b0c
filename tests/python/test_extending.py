"""Extending a vocabulary: old tokens keep their ids and bytes, new ones follow; taking each new
token apart gives the old tokenizer's ids of every text; the extension of a model of our own is
the model trained further on the same corpus; the result saves and loads with the same ids.

Checked on tokenizers of our own under each merge rule and, where ../shared holds them, on the
production vocabularies (ranks) extended on a language they cover poorly."""

import dataclasses
import random
import warnings

import pytest

from identity_checks import CORPORA, CORPUS_FILES, production_tokenizer
from vellumkit import FewerTokens, Merge, ModelContents, Tokenizer

EOT = "<|endoftext|>"
SYLLABLES = ["ka", "to", "ri", "mon", "sel", "qu", "ä", "ñe", "東", "語", "th", "ing", " ", " ", ".", "\n", "42"]


def random_texts(seed, count, syllables=SYLLABLES):
    rng = random.Random(seed)
    return ["".join(rng.choices(syllables, k=rng.randint(0, 80))) for _ in range(count)]


BASE_CORPUS = random_texts(1, 300, SYLLABLES[:8] + SYLLABLES[11:])
NEW_CORPUS = random_texts(2, 300)  # with characters the base corpus lacks
OTHER = random_texts(3, 60) + ["", " ", "ᚠᛇᚻ unseen", EOT, "東語東語東語 語東"]


def trained(unit, merge_rule="merges", size=400):
    tokenizer = Tokenizer.train(BASE_CORPUS, size, unit=unit, special_tokens=[EOT], progress=False)
    return Tokenizer(dataclasses.replace(tokenizer.contents, merge_rule=merge_rule))


def expansion(old, new):
    """A function taking ids of `new` to ids of `old` by taking each new token apart."""
    added = len(new.contents.merges) - len(old.merges)
    parts = {}
    for merge in new.contents.merges[len(new.contents.merges) - added:]:
        parts[new.token_to_id(merge.left + merge.right)] = (new.token_to_id(merge.left), new.token_to_id(merge.right))

    def expand(ids):
        out = []
        for token_id in ids:
            out += expand(parts[token_id]) if token_id in parts else [token_id]
        return out

    return expand


def texts_of_new_tokens(old, new):
    """The text of each new token that is UTF-8: where a piece of text that is a token is taken
    whole, these are the texts most likely to break the expansion."""
    texts = []
    for token_id in set(new.contents.vocab) - set(old.contents.vocab):
        try:
            texts.append(new.contents.vocab[token_id].decode("utf-8"))
        except UnicodeDecodeError:
            pass
    return texts


def assert_extended_well(old, new, texts):
    """Old ids and bytes kept, and on `texts` and the texts of the new tokens, the new ids taken
    apart are the old ids."""
    assert all(new.contents.vocab[token_id] == token for token_id, token in old.contents.vocab.items())
    assert {name: new.special_tokens[name] for name in old.special_tokens} == old.special_tokens
    expand = expansion(old, new)
    for text in texts + texts_of_new_tokens(old, new):
        ids = new.encode_ordinary(text)
        assert expand(ids) == old.encode_ordinary(text), text
        assert new.decode(ids) == text


TOKENIZERS = {
    "byte, merges": lambda: trained("byte"),
    "byte, whole tokens": lambda: trained("byte", "whole_tokens"),
    "characters, merges": lambda: trained("unicode"),
    "o200k_base, ranks": lambda: production_tokenizer("o200k_base"),
}


@pytest.mark.parametrize("name", TOKENIZERS)
def test_new_tokens_taken_apart_give_the_old_ids(name):
    old = TOKENIZERS[name]()
    new = old.extend(NEW_CORPUS, 150, progress=False)
    assert len(new.contents.vocab) == len(old.contents.vocab) + 150
    assert min(set(new.contents.vocab) - set(old.contents.vocab)) == max(old.contents.vocab) + 1
    assert_extended_well(old, new, NEW_CORPUS[:100] + OTHER)
    assert sum(map(len, new.encode_ordinary_batch(NEW_CORPUS))) < sum(map(len, old.encode_ordinary_batch(NEW_CORPUS)))


def test_extending_a_model_of_our_own_is_training_it_further():
    corpus = BASE_CORPUS + NEW_CORPUS
    small = Tokenizer.train(corpus, 400, special_tokens=[EOT], progress=False)
    large = Tokenizer.train(corpus, 520, special_tokens=[EOT], progress=False)
    extended = small.extend(corpus, 120, progress=False)
    assert extended.contents.vocab == large.contents.vocab
    assert [(m.left, m.right, m.frequency) for m in extended.merges] == [(m.left, m.right, m.frequency)
                                                                          for m in large.merges]


def test_a_pair_that_joins_into_a_token_already_there_is_never_joined():
    # "abc" is a token, but (a, b) joins first, so "abc" encodes as [ab, c] and never reaches it.
    vocab = {token_id: bytes([token_id]) for token_id in range(256)} | {256: b"ab", 257: b"bc", 258: b"abc"}
    merges = (Merge(b"a", b"b"), Merge(b"b", b"c"), Merge(b"a", b"bc"))
    old = Tokenizer(ModelContents("byte", vocab, merges, ()))
    assert old.encode_ordinary("abc") == [256, ord("c")]
    new = old.extend(["abc"] * 5 + ["xy"] * 3, 1, progress=False)  # (ab, c) counted most, but passed over
    assert {new.contents.vocab[token_id] for token_id in set(new.contents.vocab) - set(vocab)} == {b"xy"}
    assert_extended_well(old, new, ["abc abc xy", "abcabc"])


def test_new_special_tokens_follow_the_new_tokens_and_a_short_corpus_warns():
    old = trained("byte")
    with pytest.warns(FewerTokens, match="no more pairs to join"):
        new = old.extend(["tiny corpus"], 50, special_tokens=["<tool>", "<image>"], progress=False)
    first_special = max(new.contents.vocab) - 1
    assert new.special_tokens == {**old.special_tokens, "<tool>": first_special, "<image>": first_special + 1}
    assert new.encode("x<tool>", allowed_special="all")[-1] == first_special
    assert_extended_well(old, new, ["tiny corpus", "tiny"])


def test_min_frequency_stops_the_merges_without_a_warning():
    old = trained("byte")
    with warnings.catch_warnings():
        warnings.simplefilter("error", FewerTokens)  # pairs are left: only rarer than asked
        new = old.extend(NEW_CORPUS, 10_000, min_frequency=40, progress=False)
    added = new.contents.merges[len(old.merges):]
    assert added and min(merge.frequency for merge in added) >= 40
    assert len(old.extend(NEW_CORPUS, len(added) + 1, progress=False).merges) == len(new.merges) + 1


def test_an_extended_vocabulary_saves_and_loads_with_the_same_ids(tmp_path):
    tokenizers = pytest.importorskip("tokenizers")
    old = trained("byte", "whole_tokens")
    new = old.extend(NEW_CORPUS, 100, progress=False)
    new.save_hf(tmp_path / "tokenizer.json")
    hf = tokenizers.Tokenizer.from_file(str(tmp_path / "tokenizer.json"))
    texts = NEW_CORPUS[:50] + OTHER[:-2]
    assert [hf.encode(text, add_special_tokens=False).ids for text in texts] == new.encode_ordinary_batch(texts)
    assert Tokenizer.from_hf(tmp_path / "tokenizer.json").encode_ordinary_batch(texts) == new.encode_ordinary_batch(texts)


def ranked(*tokens):
    vocab = {token_id: bytes([token_id]) for token_id in range(256)}
    vocab.update({256 + index: token for index, token in enumerate(tokens)})
    return Tokenizer(ModelContents("byte", vocab, (), (), merge_rule="ranks"))


def test_a_ranks_file_is_written_only_where_tiktokens_ranks_give_the_same_ids(tmp_path):
    tiktoken = pytest.importorskip("tiktoken")
    # "abc" learned as (ab, c) also splits into (a, bc), which tiktoken's ranks would join too.
    refused = ranked(b"ab", b"bc").extend(["abc"] * 4, 1, progress=False)
    assert refused.token_to_id(b"abc") == 258
    with pytest.raises(ValueError, match=r"token b'abc' \(id 258\) also splits into tokens b'a' and b'bc'"):
        refused.save_tiktoken(tmp_path / "refused.tiktoken")
    written = ranked(b"ab").extend(["abab"] * 4 + ["xab"] * 3, 2, progress=False)
    written.save_tiktoken(tmp_path / "written.tiktoken")
    ranks = pytest.importorskip("tiktoken.load").load_tiktoken_bpe(str(tmp_path / "written.tiktoken"))
    encoding = tiktoken.Encoding("written", pat_str=written.tiktoken_pattern, mergeable_ranks=ranks, special_tokens={})
    texts = ["abab xab", "ababab", "xabab ab", "a b"]
    assert [encoding.encode_ordinary(text) for text in texts] == written.encode_ordinary_batch(texts)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"num_new_tokens": -1}, ValueError, "num_new_tokens must be at least 0"),
    ({"special_tokens": "<x>"}, TypeError, "not one string"),
    ({"special_tokens": [EOT]}, ValueError, "is a special token of this tokenizer already"),
    ({"special_tokens": ["ka"]}, ValueError, "special token 'ka' is the text of token"),
])
def test_bad_arguments_are_refused(kwargs, error, message):
    arguments = {"num_new_tokens": 5, **kwargs}
    with pytest.raises(error, match=message):
        trained("byte").extend(NEW_CORPUS, progress=False, **arguments)


def test_a_tokenizer_that_splits_text_otherwise_is_refused():
    normalized = Tokenizer(dataclasses.replace(trained("unicode").contents, normalization="NFC"))
    with pytest.raises(ValueError, match="this tokenizer's normalization would split it otherwise"):
        normalized.extend(NEW_CORPUS, 5, progress=False)


@pytest.mark.skipif(not CORPUS_FILES, reason="no corpus files")
@pytest.mark.parametrize("name", ["o200k_base", "llama3", "cl100k_base"])
def test_a_production_vocabulary_extended_on_thai_keeps_the_ids_of_every_corpus(name, tmp_path):
    old = production_tokenizer(name)
    language = next((file for file in ("th_wisesight.txt", "ko_kornlu.txt") if file in CORPUS_FILES), CORPUS_FILES[0])
    text = (CORPORA / language).read_text(encoding="utf-8")
    new = old.extend([text[:400_000]], 300, progress=False)
    samples = [(CORPORA / file).read_text(encoding="utf-8")[:30_000] for file in CORPUS_FILES]
    assert_extended_well(old, new, samples + [text[400_000:430_000]])
    assert len(new.encode_ordinary(text[400_000:430_000])) < len(old.encode_ordinary(text[400_000:430_000]))
    if name == "llama3":  # as a tokenizer.json, HF tokenizers gives the same ids
        tokenizers = pytest.importorskip("tokenizers")
        new.save_hf(tmp_path / "tokenizer.json")
        hf = tokenizers.Tokenizer.from_file(str(tmp_path / "tokenizer.json"))
        texts = [sample[:5000] for sample in samples] + [text[400_000:410_000]]
        assert [encoding.ids for encoding in hf.encode_batch(texts, add_special_tokens=False)] == \
            new.encode_ordinary_batch(texts)
