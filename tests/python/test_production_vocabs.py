"""Identity with real production vocabularies (cl100k_base, o200k_base, llama3) on real text.

tiktoken, built from the same ranks file, pattern and special tokens, is the reference for the
tokenizer read from the `.tiktoken` file; `tokenizers` is the reference for the tokenizer read
from the `tokenizer.json` that transformers' tiktoken converter writes. Checked: every document
of the shared corpora, whole corpus files with their end-of-text lines, the text of every token
of each vocabulary, a table of fixed cases, a sample of every script, random texts, and saved
files read back here and by the peers.

The vocabularies and corpora sit beside the repository (../shared/vocab, ../shared/corpora);
VELLUM_VOCAB and VELLUM_CORPORA point elsewhere. Whatever is absent is skipped.
"""

import inspect
import json
import os
import pathlib
import pickle

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from identity_checks import (CORPORA, CORPUS_FILES, SCRIPTS, SHARED, assert_same_ids, assert_same_offsets_and_streams,
                             corpus_documents, document_label, hf_ids)
from vellumkit import Tokenizer

tiktoken = pytest.importorskip("tiktoken")
tiktoken_load = pytest.importorskip("tiktoken.load")
tokenizers = pytest.importorskip("tokenizers")

VOCAB = pathlib.Path(os.environ.get("VELLUM_VOCAB", SHARED / "vocab"))
VOCABS = ["cl100k_base", "o200k_base", "llama3"]
# Whole files with their end-of-text lines: code (long whitespace and punctuation runs) and
# social-media Thai (emoji, URLs, Latin words); any two files when other corpora are used.
WHOLE_FILES = [name for name in ("code_mixed.txt", "th_wisesight.txt") if name in CORPUS_FILES] or CORPUS_FILES[:2]


def built_once(build):
    """A property whose value, or the exception that building it raised, is kept: a vocabulary
    that fails to load fails each of its tests at once with the same error."""
    key = build.__name__

    def get(self):
        if key not in self._built:
            try:
                self._built[key] = (build(self), None, None)
            except (Exception, pytest.skip.Exception) as error:
                self._built[key] = (None, error, error.__traceback__)
        value, error, traceback = self._built[key]
        if error is not None:
            raise error.with_traceback(traceback)  # the traceback of the build, not one grown by every raise
        return value

    return property(get)


class Vocabulary:
    """One production vocabulary and the tokenizers made from it, each built on first use and
    kept for the module."""

    def __init__(self, name, work):
        self.name = name
        self.ranks_file = VOCAB / f"{name}.tiktoken"
        descriptor = json.loads((VOCAB / f"{name}.json").read_text(encoding="utf-8"))
        self.pattern = descriptor["pattern"]
        self.special_tokens = descriptor["special_tokens"]
        self.n_vocab = descriptor["n_vocab"]
        self._work = work
        self._built = {}

    @built_once
    def ranks(self):
        return tiktoken_load.load_tiktoken_bpe(str(self.ranks_file))

    @built_once
    def reference(self):
        return tiktoken.Encoding(self.name, pat_str=self.pattern, mergeable_ranks=self.ranks,
                                 special_tokens=self.special_tokens)

    @built_once
    def ours(self):
        return Tokenizer.from_tiktoken(self.ranks_file, self.pattern, self.special_tokens)

    @built_once
    def hf_json(self):
        """The converter's tokenizer.json. HF's regex engine reads cl100k's possessive `{1,3}+` as
        "one or more times", so it is written without the `+`, which matches the same text: the
        repeat ends its alternative, so nothing after it could make it give characters back."""
        converter_module = pytest.importorskip("transformers.convert_slow_tokenizer")
        converter = converter_module.TikTokenConverter
        specials = sorted(self.special_tokens, key=self.special_tokens.__getitem__)
        keyword = ("extra_special_tokens" if "extra_special_tokens" in inspect.signature(converter).parameters
                   else "additional_special_tokens")
        pattern = self.pattern.replace(r"\p{N}{1,3}+", r"\p{N}{1,3}")
        path = self._work / f"{self.name}.json"
        converter(vocab_file=str(self.ranks_file), pattern=pattern, **{keyword: specials}).converted().save(str(path))
        return path

    @built_once
    def hf(self):
        return tokenizers.Tokenizer.from_file(str(self.hf_json))

    @built_once
    def ours_hf(self):
        return Tokenizer.from_hf(self.hf_json)


@pytest.fixture(scope="module")
def vocabularies(tmp_path_factory):
    work = tmp_path_factory.mktemp("production-vocabs")
    return {name: Vocabulary(name, work) for name in VOCABS
            if (VOCAB / f"{name}.tiktoken").is_file() and (VOCAB / f"{name}.json").is_file()}


@pytest.fixture
def vocab(vocabularies, name):
    if name not in vocabularies:
        pytest.skip(f"the production vocabularies are not in {VOCAB} (set VELLUM_VOCAB to their folder)")
    return vocabularies[name]


@pytest.fixture(scope="module")
def documents():
    """The documents of a corpus file, without the end-of-text lines between them (each file read
    once per module)."""
    return corpus_documents


@pytest.fixture(scope="module")
def sample(documents):
    """The start of the first two documents of every corpus file and a sample of every script."""
    texts = [document[:20_000] for corpus in CORPUS_FILES for document in documents(corpus)[:2]]
    return texts + list(SCRIPTS.values())




@pytest.mark.parametrize("name", VOCABS)
def test_loads_every_rank_as_its_id(vocab):
    ours = vocab.ours
    expected = dict(vocab.ranks)
    expected.update((token.encode(), token_id) for token, token_id in vocab.special_tokens.items())
    assert ours.get_vocab() == expected
    assert ours.special_tokens == vocab.special_tokens
    assert ours.vocab_size == vocab.n_vocab


@pytest.mark.parametrize("corpus", CORPUS_FILES)
@pytest.mark.parametrize("name", VOCABS)
def test_corpus_documents_encode_as_tiktoken(vocab, corpus, documents):
    docs = documents(corpus)
    ours = vocab.ours
    expected = vocab.reference.encode_ordinary_batch(docs)
    assert_same_ids(ours.encode_ordinary_batch(docs), expected, "tiktoken", document_label, ours)
    decoded = [ours.decode(ids) for ids in expected]
    first = next((index for index, (a, b) in enumerate(zip(decoded, docs)) if a != b), None)
    assert first is None, f"decoding document {first} does not give it back"


@pytest.mark.parametrize("corpus", WHOLE_FILES)
@pytest.mark.parametrize("name", VOCABS)
def test_corpus_file_with_end_of_text_lines_encodes_as_tiktoken(vocab, corpus):
    text = (CORPORA / corpus).read_text(encoding="utf-8")
    ours = vocab.ours
    assert_same_ids([ours.encode(text, allowed_special="all")], [vocab.reference.encode(text, allowed_special="all")],
                    "tiktoken", lambda _: f"the whole of {corpus}", ours)


@pytest.mark.parametrize("corpus", CORPUS_FILES)
@pytest.mark.parametrize("name", VOCABS)
def test_corpus_file_without_markers_encodes_as_tiktoken_in_any_number_of_parts(vocab, corpus, documents, tmp_path):
    # Cut between lines, not at markers: blank lines and punctuation at line ends are common.
    text = "\n\n".join(documents(corpus))[:2_000_000]
    path = tmp_path / "corpus.txt"
    path.write_text(text, encoding="utf-8", newline="")
    expected = vocab.reference.encode_ordinary(text)
    ours = vocab.ours
    for num_chunks in (2, 13):
        assert_same_ids([ours.encode_file(path, num_chunks=num_chunks).tolist()], [expected], "tiktoken",
                        lambda _: f"{corpus} in {num_chunks} parts", ours)


@pytest.mark.parametrize("corpus", CORPUS_FILES)
@pytest.mark.parametrize("name", VOCABS)
def test_converter_tokenizer_json_encodes_documents_as_tokenizers(vocab, corpus, documents):
    docs = documents(corpus)
    ours = vocab.ours_hf
    assert_same_ids(ours.encode_ordinary_batch(docs), hf_ids(vocab.hf, docs), "tokenizers", document_label, ours)


@pytest.mark.parametrize("name", VOCABS)
def test_offsets_counts_and_streams_are_the_peers(vocab, sample):
    texts = sample + ["<|endoftext|> x<|endoftext|>", "\U0001d518\U0001d52b \U0001F600\U0001F600 ok", ""]
    assert_same_offsets_and_streams(vocab.ours_hf, vocab.hf, texts)
    ours = vocab.ours
    for text in texts:
        ids, offsets = ours.encode_with_offsets(text, allowed_special="all")
        assert vocab.reference.decode_with_offsets(ids) == (text, [start for start, _ in offsets])
    assert ours.count_batch(texts, allowed_special="all") == [len(ours.encode(text, allowed_special="all"))
                                                               for text in texts]


@pytest.mark.parametrize("name", ["llama3"])
def test_converter_writes_llama3_to_ignore_merges(vocab):
    """Without it `tokenizers` never emits the tokens that no merge makes, and the llama3 cases
    here would not check them."""
    assert json.loads(vocab.hf_json.read_text(encoding="utf-8"))["model"]["ignore_merges"] is True


@pytest.mark.parametrize("name", VOCABS)
def test_every_token_text_encodes_as_the_peers(vocab):
    """The text of each token alone: a whole word piece becomes its token even where no merge
    reaches it (678 llama3 tokens), another text is merged from its bytes."""
    texts = []
    for token in vocab.ranks:
        try:
            texts.append(token.decode("utf-8"))
        except UnicodeDecodeError:
            pass
    label = lambda index: repr(texts[index])  # noqa: E731
    expected = [vocab.reference.encode_ordinary(text) for text in texts]
    assert_same_ids(vocab.ours.encode_ordinary_batch(texts), expected, "tiktoken", label, vocab.ours)
    assert_same_ids(vocab.ours_hf.encode_ordinary_batch(texts), hf_ids(vocab.hf, texts), "tokenizers", label,
                    vocab.ours_hf)


# Ids as tiktoken gives them. In llama3 ".:.:", "토토", " değiş", " değişiklik", "데이트", "ーカー",
# " Việt", ":.:.:.:.:" and "しない" are tokens that no merge of two lower-ranked tokens makes: they come out
# only as a whole word piece, never inside a longer one.
FIXED_CASES = [
    pytest.param("llama3", "토토", [119927], id="llama3-whole piece beyond merges (Hangul)"),
    pytest.param("llama3", "토토토", [100757, 58260, 228, 58260, 228, 254], id="llama3-Hangul piece around it"),
    pytest.param("llama3", "x" * 40 + "토토", [45202] * 5 + [100757, 58260, 228, 254], id="llama3-long piece ending in it"),
    pytest.param("llama3", ".:.:", [100421], id="llama3-whole piece beyond merges (punctuation)"),
    pytest.param("llama3", "a.:.:", [64, 100421], id="llama3-letter then the whole piece"),
    pytest.param("llama3", ".:.:\n", [105051, 512], id="llama3-punctuation piece with its newline"),
    pytest.param("llama3", ".:.:.", [120116], id="llama3-longer punctuation token that merges reach"),
    pytest.param("llama3", ":.:.:.:.:", [118496], id="llama3-long punctuation beyond merges"),
    pytest.param("llama3", "Bir değiş oldu", [105812, 103425, 58100], id="llama3-beyond merges inside a sentence"),
    pytest.param("llama3", " değişiklik", [115976], id="llama3-longer word, itself beyond merges"),
    pytest.param("llama3", "데이트", [116494], id="llama3-whole Hangul word beyond merges"),
    pytest.param("llama3", "데이트를", [167, 47318, 29726, 18918], id="llama3-Hangul word with a particle"),
    pytest.param("llama3", "ーカー", [114533], id="llama3-whole katakana piece beyond merges"),
    pytest.param("llama3", "スーパーカー", [22398, 113390, 38248, 104, 11972], id="llama3-katakana word ending in it"),
    pytest.param("llama3", "問題を明確に説明しない", [109606, 30512, 31958, 105184, 20230, 122984, 21105, 103, 16995],
                 id="llama3-Japanese phrase ending in it"),
    pytest.param("llama3", " Việt Nam", [101798, 31074], id="llama3-Vietnamese"),
    pytest.param("cl100k_base", "토토", [169, 228, 58260, 228, 254], id="cl100k_base-Hangul"),
    pytest.param("cl100k_base", " değişiklik", [409, 44907, 7370, 1609, 7792], id="cl100k_base-Turkish"),
    pytest.param("cl100k_base", "2024-01-01T12:00", [2366, 19, 12, 1721, 12, 1721, 51, 717, 25, 410], id="cl100k_base-digits"),
    pytest.param("cl100k_base", "    x\n\n\nI'm", [262, 865, 1432, 40, 2846], id="cl100k_base-whitespace and contraction"),
    pytest.param("o200k_base", "토토", [24707, 24707], id="o200k_base-Hangul"),
    pytest.param("o200k_base", "hello world 12345", [24912, 2375, 220, 7633, 2548], id="o200k_base-digits"),
    pytest.param("o200k_base", "I'm", [15390], id="o200k_base-contraction"),
    *(pytest.param(name, "", [], id=f"{name}-empty") for name in VOCABS),
]


@pytest.mark.parametrize("name, text, ids", FIXED_CASES)
def test_fixed_texts(vocab, text, ids):
    assert vocab.reference.encode_ordinary(text) == ids
    assert hf_ids(vocab.hf, [text]) == [ids]
    for ours in (vocab.ours, vocab.ours_hf):
        assert ours.encode(text) == ids
        assert ours.encode_ordinary_batch([text, text]) == [ids, ids]


CHAT = "<|begin_of_text|><|start_header_id|>user<|end_header_id|>\n\nHi<|eot_id|>"
SPECIAL_CASES = [
    pytest.param("cl100k_base", "<|endoftext|>hi<|endoftext|>", "all", "all", [100257, 6151, 100257], id="cl100k_base-all allowed"),
    pytest.param("cl100k_base", "a<|fim_prefix|>b", {"<|fim_prefix|>"}, "all", [64, 100258, 65], id="cl100k_base-one allowed"),
    pytest.param("cl100k_base", "a<|fim_prefix|>b<|endoftext|>", {"<|fim_prefix|>"}, "all", ValueError,
                 id="cl100k_base-another disallowed"),
    pytest.param("cl100k_base", "a<|fim_prefix|>b<|endoftext|>", {"<|fim_prefix|>"}, (),
                 [64, 100258, 65, 27, 91, 8862, 728, 428, 91, 29], id="cl100k_base-another as text"),
    pytest.param("cl100k_base", "x<|endofprompt|>", frozenset(), "all", ValueError, id="cl100k_base-none allowed"),
    pytest.param("o200k_base", "<|endoftext|>hi<|endoftext|>", "all", "all", [199999, 3686, 199999], id="o200k_base-all allowed"),
    pytest.param("o200k_base", "<|endofprompt|>", "all", "all", [200018], id="o200k_base-id after a gap"),
    pytest.param("o200k_base", "<|endofprompt|>", {"<|endoftext|>"}, "all", ValueError, id="o200k_base-another disallowed"),
    pytest.param("llama3", CHAT, "all", "all", [128000, 128006, 882, 128007, 271, 13347, 128009], id="llama3-chat"),
    pytest.param("llama3", CHAT, frozenset(), "all", ValueError, id="llama3-chat, none allowed"),
    pytest.param("llama3", "<|begin_of_text|>Hi <|eot_id|>", {"<|eot_id|>"}, (),
                 [27, 91, 7413, 3659, 4424, 91, 29, 13347, 220, 128009], id="llama3-another as text"),
    pytest.param("llama3", "<|begin_of_text|>Hi <|eot_id|>", {"<|eot_id|>"}, "all", ValueError,
                 id="llama3-another disallowed"),
    pytest.param("llama3", "<|reserved_special_token_250|>", "all", "all", [128255], id="llama3-last id"),
    # Not a special token of llama3: ordinary text under every policy.
    pytest.param("llama3", "<|endoftext|>", "all", "all", [27, 91, 8862, 728, 428, 91, 29], id="llama3-foreign, all allowed"),
    pytest.param("llama3", "<|endoftext|>", frozenset(), "all", [27, 91, 8862, 728, 428, 91, 29],
                 id="llama3-foreign, all disallowed"),
]


@pytest.mark.parametrize("name, text, allowed, disallowed, expected", SPECIAL_CASES)
def test_special_tokens_follow_the_allowed_and_disallowed_sets(vocab, text, allowed, disallowed, expected):
    policy = {"allowed_special": allowed, "disallowed_special": disallowed}
    reference, ours = vocab.reference, vocab.ours  # outside pytest.raises: a failed load is no pass
    encoders = [lambda: reference.encode(text, **policy), lambda: ours.encode(text, **policy),
                lambda: ours.encode_batch([text, text], **policy)[1]]
    for encode in encoders:
        if expected is ValueError:
            with pytest.raises(ValueError):
                encode()
        else:
            assert encode() == expected




@pytest.mark.parametrize("name", VOCABS)
def test_every_script_encodes_as_the_peers(vocab):
    texts = [*SCRIPTS.values(), "".join(SCRIPTS.values()), " ".join(SCRIPTS.values())]
    label = lambda index: list(SCRIPTS)[index] if index < len(SCRIPTS) else "all scripts joined"  # noqa: E731
    assert_same_ids(vocab.ours.encode_ordinary_batch(texts), vocab.reference.encode_ordinary_batch(texts), "tiktoken",
                    label, vocab.ours)
    assert_same_ids(vocab.ours_hf.encode_ordinary_batch(texts), hf_ids(vocab.hf, texts), "tokenizers", label,
                    vocab.ours_hf)


# Llama-3's tokens beyond merges ("토토", "데이트", "しない", "ーカー", ".:.:", "değiş") among letters and
# punctuation that glue them into longer pieces, where they must not come out; runs of such parts
# make pieces of tens of bytes, the length where encoders switch to their long-piece method.
WORD_PARTS = ["토토", "데이트", "안녕하세요", "你好世界", "東京", "しない", "説明", "ーカー", "スーパー", "değiş", "Việt",
              "Hello", "xxxxxxxxxx", "a", "É", "ß"]
PUNCTUATION_PARTS = [".:.:", ":.:", ".", ":", "!!", "...", "-", "=", "»", "。"]
PIECES = [
    *WORD_PARTS, " değiş", " Việt", " world", "สวัสดีครับ", "เพราะ", "مرحبا", "नमस्ते", "e\u0301",
    "0", "7", "12", "123", "1234567", "٣٤٥", "１２",
    " ", "  ", "   ", "\t", "\n", "\n\n", "\r\n", " \n ", "\u00a0", "\u3000", "\u2028",
    "'s", "'S", "'t", "'re", "'ve", "'m", "'ll", "'LL", "'d", "n't", "'",
    "👍", "👍🏽", "👨\u200d👩\u200d👧", "🇯🇵", "❤️", "\u200d",
    "<|endoftext|>", "<|eot_id|>", "<|fim_prefix|>", "<|begin_of_text|>", "<|endofprompt|>", "<|", "|>", "<", "|",
    *PUNCTUATION_PARTS, "?\n", "://", "/*", "*/", "{", "}", "_",
]
ANY_CHARACTER = st.characters(codec="utf-8")
ANY_TEXT = st.text(ANY_CHARACTER, max_size=60)
LONG_PIECE = st.lists(st.sampled_from(WORD_PARTS), min_size=2, max_size=12) | st.lists(
    st.sampled_from(PUNCTUATION_PARTS), min_size=2, max_size=16)
PIECED_TEXT = st.lists(st.sampled_from(PIECES) | LONG_PIECE.map("".join) | st.text(ANY_CHARACTER, max_size=3),
                       max_size=30).map("".join)


@pytest.mark.parametrize("strategy", [ANY_TEXT, PIECED_TEXT], ids=["any text", "pieced text"])
@pytest.mark.parametrize("name", VOCABS)
def test_random_texts_encode_as_tiktoken(vocab, strategy):
    reference, ours = vocab.reference, vocab.ours

    @settings(max_examples=200, deadline=None)
    @given(strategy)
    def check(text):
        assert ours.encode_ordinary(text) == reference.encode_ordinary(text)
        assert ours.encode(text, allowed_special="all") == reference.encode(text, allowed_special="all")

    check()


def reload_hf(tokenizer, path):
    tokenizer.save_hf(path / "tokenizer.json")
    return Tokenizer.from_hf(path / "tokenizer.json")


def reload_tiktoken(tokenizer, path):
    tokenizer.save_tiktoken(path / "ranks.tiktoken")
    return Tokenizer.from_tiktoken(path / "ranks.tiktoken", tokenizer.tiktoken_pattern, tokenizer.special_tokens)


def reload_pickle(tokenizer, path):
    return pickle.loads(pickle.dumps(tokenizer))


@pytest.mark.parametrize("reload", [reload_hf, reload_tiktoken, reload_pickle], ids=["tokenizer.json", "tiktoken", "pickle"])
@pytest.mark.parametrize("name", VOCABS)
def test_round_trips_keep_the_ids(vocab, reload, sample, tmp_path):
    ours = vocab.ours
    loaded = reload(ours, tmp_path)
    assert loaded.special_tokens == ours.special_tokens
    assert_same_ids(loaded.encode_ordinary_batch(sample), ours.encode_ordinary_batch(sample), "the original",
                    document_label, ours)
    with_specials = "".join(f"{text}{special}" for text, special in zip(sample, ours.special_tokens))
    assert loaded.encode(with_specials, allowed_special="all") == ours.encode(with_specials, allowed_special="all")


def peer_tokenizers(tokenizer, path):
    tokenizer.save_hf(path / "tokenizer.json")
    hf = tokenizers.Tokenizer.from_file(str(path / "tokenizer.json"))
    return lambda texts: hf_ids(hf, texts)


def peer_tiktoken(tokenizer, path):
    tokenizer.save_tiktoken(path / "ranks.tiktoken")
    encoding = tiktoken.Encoding("saved", pat_str=tokenizer.tiktoken_pattern,
                                 mergeable_ranks=tiktoken_load.load_tiktoken_bpe(str(path / "ranks.tiktoken")),
                                 special_tokens=tokenizer.special_tokens)
    return lambda texts: [encoding.encode(text, allowed_special="all") for text in texts]


@pytest.mark.parametrize("peer", [peer_tokenizers, peer_tiktoken], ids=["tokenizers", "tiktoken"])
@pytest.mark.parametrize("name", VOCABS)
def test_saved_files_encode_alike_in_the_peers(vocab, peer, sample, tmp_path):
    """Special tokens included: every peer splits them out of the text."""
    ours = vocab.ours
    encode = peer(ours, tmp_path)
    texts = [*sample, "".join(f"{text[:200]}{special}" for text, special in zip(sample, ours.special_tokens))]
    assert_same_ids(ours.encode_batch(texts, allowed_special="all"), encode(texts), peer.__name__.removeprefix("peer_"),
                    document_label, ours)
