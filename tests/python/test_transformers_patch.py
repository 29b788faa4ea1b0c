"""transformers' fast tokenizers after `patch_transformers()` against the same tokenizers
unpatched: every call on the same folder and inputs gives the same results, whether vellumkit
encodes it or the tokenizer's own backend does (a tokenizer.json or option that vellumkit does not
reproduce), and `unpatch_transformers()` gives every tokenizer its own encoding back. Offsets and
sequence ids are checked where vellumkit computes them: the backend is then never asked to
encode a call again."""

import inspect
import json

import numpy as np
import pytest

from identity_checks import CORPUS_FILES, SHARED, corpus_documents, package_file
from test_hf_pipelines import AWKWARD as SENTENCEPIECE_AWKWARD
from test_hf_pipelines import FORMS, sentencepiece_json
from vellumkit import Tokenizer

transformers = pytest.importorskip("transformers")
tokenizers = pytest.importorskip("tokenizers")
patching = pytest.importorskip("vellumkit.transformers")
processors = tokenizers.processors

EOT, BOS = "<|endoftext|>", "<|bos|>"
TRAINING = ["hello world, hello tokenizer", "the quick brown fox jumps over the lazy dog", "naïve café 👍🏽 東京 しない",
            "    indented code = 1234567;\n\n", "e\u0301\u0301 Ünïcödé\tTAB"] * 8
AWKWARD = ["", " ", "  lead and trail  ", f"in{EOT}side {BOS}x", f"{EOT}{EOT}", "e\u0301\u0301 combining",
           "👍🏽👨‍👩‍👧 emoji", "\n\n\t tabs\r\n", "東京 しない", "hello world " * 120]
# Truncation, padding and what the call returns, in the combinations that change the results.
OPTIONS = [
    {},
    {"return_special_tokens_mask": True, "return_length": True, "return_token_type_ids": True},
    {"padding": True},
    {"padding": True, "padding_side": "left", "pad_to_multiple_of": 8, "return_offsets_mapping": True},
    {"padding": "max_length", "max_length": 24, "truncation": True},
    {"truncation": True, "max_length": 9, "stride": 3, "return_overflowing_tokens": True, "padding": True,
     "return_offsets_mapping": True},
    {"truncation": "longest_first", "max_length": 11, "stride": 1, "return_overflowing_tokens": True,
     "return_offsets_mapping": True},
    {"truncation": "only_first", "max_length": 12, "return_overflowing_tokens": True, "return_special_tokens_mask": True},
    {"truncation": "only_second", "max_length": 12, "stride": 2, "return_overflowing_tokens": True, "padding": True,
     "return_offsets_mapping": True},
    {"truncation": True, "max_length": 5, "stride": 4, "return_overflowing_tokens": True},  # the backend refuses it
    {"padding": True, "return_tensors": "np", "truncation": True, "max_length": 16},
    {"return_offsets_mapping": True, "padding": True},
]


def unpatched(work):
    patching.unpatch_transformers()
    try:
        return work()
    finally:
        patching.patch_transformers()


def outcome(work):
    """What a call gives: its result, or that it raised. Which error a batch raises when several
    of its inputs fail is not fixed (the backend encodes them in parallel), so only that it failed
    is compared."""
    try:
        return work()
    except BaseException as error:  # the backend raises a PanicException (a BaseException) for some settings
        if isinstance(error, (KeyboardInterrupt, SystemExit)):
            raise
        return "raised"


def plain(value):
    if isinstance(value, transformers.BatchEncoding):
        value = dict(value)
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, np.ndarray):
        return (value.dtype.str, value.tolist())
    return value


def assert_same(work):
    theirs = plain(unpatched(lambda: outcome(work)))
    ours = plain(outcome(work))
    assert ours == theirs


def encodes_here(tok, text="hello"):
    """Whether vellumkit made the encoding (not the backend)."""
    return not isinstance(tok(text).encodings[0], tokenizers.Encoding)


@pytest.fixture
def never_encoded_again(monkeypatch):
    """Makes the backend's second encoding of a call (what an encoding made by vellumkit asks
    for what it does not compute) fail, so a result equal to the backend's was computed here."""
    def refuse(call):
        raise AssertionError("the backend was asked to encode the call again")

    monkeypatch.setattr(patching._backend._Call, "reference", refuse)


def positions(tok, *args, **options):
    """What a call says of where its tokens are: offsets, sequences, and the look-ups from tokens
    to characters and back, for every encoding (overflowing pieces included)."""
    out = tok(*args, return_offsets_mapping=True, **options)
    text_length = max(len(text) for given in args for text in (given if isinstance(given, list) else [given]))
    found = [out["offset_mapping"]]
    for index, encoding in enumerate(out.encodings):
        found.append((encoding.n_sequences, out.sequence_ids(index),
                      [out.token_to_chars(index, token) for token in range(len(encoding.ids))],
                      [out.char_to_token(index, char, sequence) for char in range(0, text_length + 2, 3)
                       for sequence in (0, 1)]))
    return found


@pytest.fixture(scope="module", autouse=True)
def patched():
    patching.patch_transformers()
    patching.patch_transformers()  # twice changes nothing
    yield
    patching.unpatch_transformers()


@pytest.fixture(scope="module")
def trained_json(tmp_path_factory):
    folder = tmp_path_factory.mktemp("trained")
    Tokenizer.train(TRAINING, 360, special_tokens=[EOT, BOS], progress=False).save_hf(folder / "tokenizer.json")
    return folder / "tokenizer.json"


def fast_tokenizer(path, **options):
    return transformers.PreTrainedTokenizerFast(tokenizer_file=str(path), **options)


@pytest.fixture(scope="module")
def llama3_json(tmp_path_factory):
    """Llama-3's vocabulary as transformers' converter writes it (ignore_merges, 256 added tokens)."""
    vocab = SHARED / "vocab"
    if not (vocab / "llama3.tiktoken").is_file():
        pytest.skip(f"the production vocabularies are not in {vocab}")
    converter = pytest.importorskip("transformers.convert_slow_tokenizer").TikTokenConverter
    described = json.loads((vocab / "llama3.json").read_text(encoding="utf-8"))
    specials = sorted(described["special_tokens"], key=described["special_tokens"].__getitem__)
    keyword = ("extra_special_tokens" if "extra_special_tokens" in inspect.signature(converter).parameters
               else "additional_special_tokens")
    path = tmp_path_factory.mktemp("llama3") / "tokenizer.json"
    converter(vocab_file=str(vocab / "llama3.tiktoken"), pattern=described["pattern"],
              **{keyword: specials}).converted().save(str(path))
    return path


# Tokenizers that vellumkit encodes: templates with special tokens at both ends and between a
# pair, none at all, and a real vocabulary with its begin-of-text token.
@pytest.fixture(scope="module", params=["bos_eos", "no_template", "llama3"])
def tok(request, trained_json):
    if request.param == "llama3":
        return fast_tokenizer(request.getfixturevalue("llama3_json"), bos_token="<|begin_of_text|>",
                              eos_token="<|end_of_text|>", pad_token="<|end_of_text|>", add_bos_token=True)
    if request.param == "bos_eos":
        return fast_tokenizer(trained_json, bos_token=BOS, eos_token=EOT, pad_token=EOT, add_bos_token=True,
                              add_eos_token=True)
    return fast_tokenizer(trained_json, pad_token=EOT)


@pytest.mark.parametrize("options", OPTIONS, ids=lambda options: ",".join(options) or "plain")
def test_calls_on_texts_pairs_and_batches_give_the_backends_results(tok, options, never_encoded_again):
    assert encodes_here(tok)
    assert_same(lambda: tok(AWKWARD, **options))
    assert_same(lambda: tok(AWKWARD, AWKWARD[::-1], **options))
    assert_same(lambda: tok(AWKWARD[3], AWKWARD[9], **options))
    assert_same(lambda: tok(AWKWARD[9], **options))


def test_what_encodings_are_asked_beyond_ids_is_the_backends(tok):
    def asked():
        out = tok(AWKWARD, AWKWARD[::-1], truncation=True, max_length=10, return_overflowing_tokens=True,
                  padding=True)
        return [(out.tokens(i), out.word_ids(i), out.sequence_ids(i), out.token_to_chars(i, 2),
                 out.char_to_token(i, 1), out.encodings[i].n_sequences) for i in range(len(out["input_ids"]))]

    assert_same(asked)
    assert_same(lambda: tok.tokenize(AWKWARD[3] + AWKWARD[6]))


# Post-processors that trim offsets (GPT-2's file: ByteLevel with add_prefix_space, which its
# pre-tokenizer does not have), that only add tokens (Llama-3's), both, or none at all.
def template(first=BOS, last=EOT, ids=(1, 0)):
    return processors.TemplateProcessing(single=f"{first} $A {last}", pair=f"{first} $A {last} $B:1 {last}:1",
                                         special_tokens=[(first, ids[0]), (last, ids[1])])


POST_PROCESSORS = {
    "trim_keep_first_space": lambda: processors.ByteLevel(trim_offsets=True, add_prefix_space=True),
    "trim": lambda: processors.ByteLevel(trim_offsets=True, add_prefix_space=False),
    "no_trim_then_template": lambda: processors.Sequence([processors.ByteLevel(trim_offsets=False), template()]),
    "trim_then_template": lambda: processors.Sequence([processors.ByteLevel(trim_offsets=True, add_prefix_space=True),
                                                       template()]),
    "none": lambda: None,
}
SPACED = [" hello world", "  two  spaces  ", "hello world ", f" {EOT} x {BOS}  y", "tab\t and\n  lines ", "x",
          " 東京 しない 👍🏽", "   "]


@pytest.fixture(scope="module", params=POST_PROCESSORS)
def processed(request, trained_json):
    tok = fast_tokenizer(trained_json, pad_token=EOT)
    tok.backend_tokenizer.post_processor = POST_PROCESSORS[request.param]()
    return tok


@pytest.mark.parametrize("options", [
    {},
    {"padding": True, "padding_side": "left"},
    {"truncation": True, "max_length": 7, "stride": 2, "return_overflowing_tokens": True, "padding": True},
    {"truncation": "only_second", "max_length": 9, "stride": 1, "return_overflowing_tokens": True},
], ids=lambda options: ",".join(options) or "plain")
@pytest.mark.parametrize("side", ["right", "left"])
def test_offsets_and_sequences_are_computed_through_each_post_processor(processed, options, side, never_encoded_again):
    processed.truncation_side = side
    assert encodes_here(processed)
    pairs = (SPACED, SPACED[::-1]) if "only_second" in options.values() else (SPACED,)
    assert_same(lambda: positions(processed, *pairs, **options))
    assert_same(lambda: positions(processed, SPACED[0], SPACED[3], **options))
    if "only_second" not in options.values():
        assert_same(lambda: positions(processed, SPACED[1], **options))


def test_offsets_in_normalized_text_are_computed(trained_json, tmp_path, never_encoded_again):
    data = json.loads(trained_json.read_text(encoding="utf-8"))
    data["normalizer"] = {"type": "NFC"}
    (tmp_path / "tokenizer.json").write_text(json.dumps(data), encoding="utf-8")
    tok = fast_tokenizer(tmp_path / "tokenizer.json", pad_token=EOT)
    tok.backend_tokenizer.post_processor = processors.ByteLevel(trim_offsets=True, add_prefix_space=True)
    assert encodes_here(tok)
    texts = ["e\u0301\u0301 e\u0301 combining", " A\u030a\u0323 \u1e0b\u0323 x", "Ünïcödé e\u0301", *SPACED]
    assert_same(lambda: positions(tok, texts, texts[::-1], padding=True))
    assert_same(lambda: positions(tok, texts, truncation=True, max_length=4, stride=1, return_overflowing_tokens=True))


@pytest.fixture(scope="module", params=["tokenizer.model.v1", "mistral_instruct_tokenizer_241114.model.v7"])
def sentencepiece_folder(request, tmp_path_factory):
    pytest.importorskip("sentencepiece")
    pytest.importorskip("google.protobuf")
    path = package_file("mistral_common", "data", request.param)
    folder = tmp_path_factory.mktemp("forms")
    for form in FORMS:
        (folder / f"{form}.json").write_text(sentencepiece_json(path, form), encoding="utf-8")
    return folder


@pytest.mark.parametrize("form", FORMS)
def test_sentencepiece_style_offsets_are_computed(sentencepiece_folder, form, never_encoded_again):
    tok = fast_tokenizer(sentencepiece_folder / f"{form}.json", pad_token="</s>")
    tok.backend_tokenizer.post_processor = template("<s>", "</s>", (1, 2))
    assert encodes_here(tok)
    texts = SENTENCEPIECE_AWKWARD + ["Ünïcödé e\u0301 naïve café", "  lead  and  trail  "]
    assert_same(lambda: positions(tok, texts, texts[::-1], padding=True))
    assert_same(lambda: positions(tok, texts, truncation=True, max_length=6, stride=2, return_overflowing_tokens=True))


@pytest.mark.parametrize("split_special_tokens", [False, True])
def test_encode_decode_and_special_tokens_as_text(tok, split_special_tokens, never_encoded_again):
    text = f"{EOT}<|end_of_text|> {BOS}" + AWKWARD[5]
    assert_same(lambda: tok.encode(text, split_special_tokens=split_special_tokens))
    assert_same(lambda: positions(tok, AWKWARD, split_special_tokens=split_special_tokens, add_special_tokens=False))
    ids = tok.encode(text + AWKWARD[6])
    assert_same(lambda: (tok.decode(ids), tok.decode(ids, skip_special_tokens=True),
                         tok.batch_decode([ids, ids[1:4]]), tok.convert_ids_to_tokens(ids)))


def test_tokens_added_after_loading_are_encoded(trained_json):
    tok = fast_tokenizer(trained_json, bos_token=BOS, eos_token=EOT, add_bos_token=True)
    text = "hello <new> worldwide <sp> x<sp>y"
    assert_same(lambda: tok(text)["input_ids"])
    tok.add_tokens(["<new>", "worldwide"])
    tok.add_special_tokens({"additional_special_tokens": ["<sp>"]})
    assert encodes_here(tok, text)
    assert_same(lambda: tok(text)["input_ids"])
    assert_same(lambda: tok(text, split_special_tokens=True)["input_ids"])


# Changes made on the backend itself between calls, as code outside transformers makes them.
BACKEND_CHANGES = {
    "tokens_added": lambda backend: backend.add_tokens(["<new>", "worldwide"]),
    "special_tokens_added": lambda backend: backend.add_special_tokens(["<sp>"]),
    "normalizer_set": lambda backend: setattr(backend, "normalizer", tokenizers.normalizers.Lowercase()),
    "pre_tokenizer_set": lambda backend: setattr(backend, "pre_tokenizer",
                                                 tokenizers.pre_tokenizers.ByteLevel(add_prefix_space=True)),
}


@pytest.mark.parametrize("change", BACKEND_CHANGES.values(), ids=BACKEND_CHANGES)
def test_changes_made_on_the_backend_itself_are_followed(trained_json, change):
    tok = fast_tokenizer(trained_json, pad_token=EOT)
    texts = ["Hello <new> worldwide <sp> x<sp>y", "hello world"]
    assert_same(lambda: tok(texts)["input_ids"])
    change(tok.backend_tokenizer)
    assert_same(lambda: tok(texts)["input_ids"])


def test_chat_templates_give_the_backends_ids(trained_json):
    tok = fast_tokenizer(trained_json, bos_token=BOS, eos_token=EOT)
    tok.chat_template = ("{% for m in messages %}{{ bos_token }}{{ m['role'] }}: {{ m['content'] }}{{ eos_token }}"
                         "{% endfor %}")
    chat = [{"role": "user", "content": f"hi {EOT} there"}, {"role": "assistant", "content": "👍🏽 hello"}]
    assert_same(lambda: tok.apply_chat_template(chat, tokenize=True))
    assert_same(lambda: plain(tok.apply_chat_template(chat, tokenize=True, return_dict=True, padding="max_length",
                                                      max_length=64)))


@pytest.mark.skipif(not CORPUS_FILES, reason="the shared corpora are absent")
def test_corpus_documents_give_the_backends_ids(llama3_json):
    tok = fast_tokenizer(llama3_json, bos_token="<|begin_of_text|>", eos_token="<|end_of_text|>",
                         add_bos_token=True)
    # The first 20 documents of each corpus, cut to 3000 characters: the backend takes about a
    # second over them.
    documents = [document[:3000] for corpus in CORPUS_FILES for document in corpus_documents(corpus)[:20]]
    assert_same(lambda: tok(documents)["input_ids"])
    assert_same(lambda: tok(documents, truncation=True, max_length=64, stride=8,
                            return_overflowing_tokens=True)["input_ids"])


# Tokenizers and options that vellumkit leaves to the backend, which still answers as unpatched.
def lowercased(data):
    data["normalizer"] = {"type": "Lowercase"}


def roberta(data):
    data["post_processor"] = {"type": "RobertaProcessing", "sep": [EOT, 0], "cls": [BOS, 1], "trim_offsets": True,
                              "add_prefix_space": False}


def byte_level_after_template(data):
    data["post_processor"] = json.loads(processors.Sequence([template(), processors.ByteLevel(trim_offsets=True)])
                                        .__getstate__())


@pytest.mark.parametrize("change", [lowercased, roberta, byte_level_after_template])
def test_what_vellumkit_does_not_reproduce_is_left_to_the_backend(trained_json, tmp_path, change):
    data = json.loads(trained_json.read_text(encoding="utf-8"))
    change(data)
    path = tmp_path / "tokenizer.json"
    path.write_text(json.dumps(data), encoding="utf-8")
    tok = fast_tokenizer(path, pad_token=EOT)
    assert not encodes_here(tok)
    assert_same(lambda: tok(AWKWARD, AWKWARD[::-1], padding=True, truncation=True, max_length=12,
                            return_overflowing_tokens=True))


def test_pre_split_words_are_left_to_the_backend(tok):
    words = [text.split() for text in AWKWARD]
    assert_same(lambda: tok(words, is_split_into_words=True, padding=True))


def test_unpatching_gives_every_tokenizer_its_own_encoding_back(trained_json):
    tok = fast_tokenizer(trained_json, bos_token=BOS, add_bos_token=True)
    assert encodes_here(tok)
    backend = tok.backend_tokenizer
    assert isinstance(backend, tokenizers.Tokenizer)  # outside an encoding call the real backend is seen
    patching.unpatch_transformers()
    try:
        assert not encodes_here(tok)
        assert tok.backend_tokenizer is backend
        assert not encodes_here(fast_tokenizer(trained_json))
    finally:
        patching.patch_transformers()
    assert encodes_here(tok)
