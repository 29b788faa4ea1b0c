"""tokenizer.json files of SentencePiece-style models (spaces as "\u2581", a marker before the
text, byte fallback) in each form HF writes them, byte-level files with a prefix space, and added
tokens that take in the white space beside them or stand only as single words, against HF
tokenizers reading the same file. The SentencePiece-style files are made from
Mistral's real models; that HF's ids equal sentencepiece's for the form that means the same is
checked first, so the files are faithful.
"""

import json

import pytest

from dataset_files import read_shards
from identity_checks import CORPUS_FILES, SCRIPTS, assert_same_ids, assert_same_offsets_and_streams, corpus_documents, \
    document_label, hf_ids, package_file, trained_byte_level
from vellumkit import Tokenizer

tokenizers = pytest.importorskip("tokenizers")

MARKER = "\u2581"
REPLACE_SPACES = {"type": "Replace", "pattern": {"String": " "}, "content": MARKER}
# Markers back to spaces, bytes to characters, then the marker put before the text taken off.
DECODE = [{"type": "Replace", "pattern": {"String": MARKER}, "content": " "}, {"type": "ByteFallback"}, {"type": "Fuse"}]
STRIP_PREFIX = {"type": "Strip", "content": " ", "start": 1, "stop": 0}


def metaspace(scheme, split):
    return {"type": "Metaspace", "replacement": MARKER, "prepend_scheme": scheme, "split": split}


# The forms of the same model: the normalizers of older Llama files (a marker before every stretch
# between added tokens), Metaspace putting one before the first stretch or every one (unless it
# starts with a space), with or without splitting at spaces, and spaces as markers only.
FORMS = {
    "prepend_replace": ({"type": "Sequence", "normalizers": [{"type": "Prepend", "prepend": MARKER}, REPLACE_SPACES]},
                        None),
    "metaspace_first": (None, metaspace("first", False)),
    "metaspace_always_split": (None, metaspace("always", True)),
    "replace_only": (REPLACE_SPACES, None),
}
AWKWARD = ["", " ", "  lead", "x\u2581\u2581y \u2581", "\t\ttab\n", "\U0001F9EC\u0378 \x07", "a  b   c",
           "e\u0301\u0301", "12345 678", "<s>[INST] hi [/INST]</s>", "hi<s> x</s>", " <s> ", "</s>", "\u2581start"]


def sentencepiece_json(path, form):
    """The tokenizer.json of a SentencePiece BPE model in `form`: every piece at its id, the merges
    our reader derives by score, control and user-defined pieces as added tokens."""
    from sentencepiece import sentencepiece_model_pb2

    proto = sentencepiece_model_pb2.ModelProto()
    proto.ParseFromString(path.read_bytes())
    ours = Tokenizer.from_sentencepiece(path)
    piece_text = lambda token: token.decode("utf-8").replace(" ", MARKER)  # noqa: E731
    added = [{"id": index, "content": piece.piece, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for index, piece in enumerate(proto.pieces) if piece.type in (2, 3, 4)]
    normalizer, pre_tokenizer = FORMS[form]
    return json.dumps({
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added, "normalizer": normalizer,
        "pre_tokenizer": pre_tokenizer, "post_processor": None,
        "decoder": {"type": "Sequence", "decoders": DECODE + ([] if form == "replace_only" else [STRIP_PREFIX])},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
                  "vocab": {piece.piece: index for index, piece in enumerate(proto.pieces)},
                  "merges": [[piece_text(merge.left), piece_text(merge.right)] for merge in ours.merges]}})


@pytest.fixture(scope="module", params=["tokenizer.model.v1", "mistral_instruct_tokenizer_241114.model.v7"])
def sentencepiece_files(request, tmp_path_factory):
    pytest.importorskip("sentencepiece")
    pytest.importorskip("google.protobuf")
    path = package_file("mistral_common", "data", request.param)
    folder = tmp_path_factory.mktemp("forms")
    made = {}
    for form in FORMS:
        (folder / f"{form}.json").write_text(sentencepiece_json(path, form), encoding="utf-8")
        made[form] = (Tokenizer.from_hf(folder / f"{form}.json"), tokenizers.Tokenizer.from_file(str(folder / f"{form}.json")))
    return path, made


def test_the_prepend_replace_form_is_sentencepiece_itself(sentencepiece_files):
    import sentencepiece as spm

    path, made = sentencepiece_files
    reference = spm.SentencePieceProcessor(model_file=str(path))
    ours, hf = made["prepend_replace"]
    # SentencePiece reads added tokens in a text as text.
    docs = [text for text in AWKWARD if "<s>" not in text and "</s>" not in text] + list(SCRIPTS.values())
    docs += [doc for corpus in CORPUS_FILES for doc in corpus_documents(corpus)[:20]]
    assert_same_ids(hf_ids(hf, docs), [reference.encode(doc) for doc in docs], "sentencepiece",
                    lambda index: repr(docs[index][:40]), ours)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("corpus", CORPUS_FILES)
def test_sentencepiece_style_documents_encode_as_tokenizers(sentencepiece_files, form, corpus):
    ours, hf = sentencepiece_files[1][form]
    docs = corpus_documents(corpus)
    assert_same_ids(ours.encode_ordinary_batch(docs), hf_ids(hf, docs), "tokenizers", document_label, ours)


@pytest.mark.parametrize("form", FORMS)
def test_sentencepiece_style_awkward_texts_special_tokens_and_files(sentencepiece_files, form, tmp_path):
    ours, hf = sentencepiece_files[1][form]
    texts = AWKWARD + list(SCRIPTS.values())
    assert_same_ids([ours.encode(text, allowed_special="all") for text in texts], hf_ids(hf, texts), "tokenizers",
                    lambda index: repr(texts[index][:40]), ours)
    ids = hf_ids(hf, texts)
    assert [ours.decode(each) for each in ids] == [hf.decode(each, skip_special_tokens=False) for each in ids]
    sample = "\n\n".join(texts) * 20
    (tmp_path / "sample.txt").write_text(sample, encoding="utf-8", newline="")
    assert ours.encode_file(tmp_path / "sample.txt", num_chunks=5).tolist() == hf_ids(hf, [sample])[0]
    # A dataset's shards hold each document's ids (special tokens read as text), then the
    # end-of-sequence id.
    documents = [text for text in texts if text and "<s>" not in text and "</s>" not in text]
    (tmp_path / "documents.jsonl").write_text("".join(json.dumps({"text": text}) + "\n" for text in documents),
                                              encoding="utf-8")
    ours.encode_dataset(tmp_path / "documents.jsonl", tmp_path / "shards", eot="</s>", shard_tokens=500)
    eos = ours.special_tokens["</s>"]
    assert read_shards(tmp_path / "shards")[1] == [[*ids, eos] for ids in hf_ids(hf, documents)]
    ours.save(tmp_path / "folder")
    assert Tokenizer.load(tmp_path / "folder") == ours
    # Written back as tokenizer.json, HF reads the same ids from it, and so do we.
    ours.save_hf(tmp_path / "saved.json")
    assert hf_ids(tokenizers.Tokenizer.from_file(str(tmp_path / "saved.json")), texts) == hf_ids(hf, texts)
    again = Tokenizer.from_hf(tmp_path / "saved.json")
    assert [again.encode(text, allowed_special="all") for text in texts] == hf_ids(hf, texts)


@pytest.mark.parametrize("form", FORMS)
def test_sentencepiece_style_offsets_and_streams_are_tokenizers(sentencepiece_files, form):
    ours, hf = sentencepiece_files[1][form]
    texts = [*AWKWARD, *SCRIPTS.values(), *(doc[:2000] for corpus in CORPUS_FILES for doc in corpus_documents(corpus)[:3])]
    assert_same_offsets_and_streams(ours, hf, texts)


def test_byte_level_prefix_space_encodes_as_tokenizers(tmp_path):
    text = "".join(f"The {n}th fox's tail,  {n * 7} metres long.\n" for n in range(400))
    theirs = trained_byte_level(tmp_path, text, 400, prefix_space=True, special_tokens=["<|endoftext|>"])
    theirs.save(str(tmp_path / "tokenizer.json"))
    ours = Tokenizer.from_hf(tmp_path / "tokenizer.json")
    texts = [*AWKWARD, "fox<|endoftext|>fox", "<|endoftext|> tail", " tail<|endoftext|>", text]
    assert_same_ids([ours.encode(text, allowed_special="all") for text in texts], hf_ids(theirs, texts), "tokenizers",
                    lambda index: repr(texts[index][:40]), ours)
    ours.save_hf(tmp_path / "saved.json")
    assert hf_ids(tokenizers.Tokenizer.from_file(str(tmp_path / "saved.json")), texts) == hf_ids(theirs, texts)


EDGE_TEXTS = ["x  <mask>  y", "<mask>", "  <mask>", "\t\n<mask>", "a<mask>b", "fox <mask>\u3000\u00a0 <mask>",
              "<|im_start|>user\n hi<|im_end|>\n\n tail", "<|im_end|>\t <|im_end|>  ", " <|im_start|> <mask> ",
              "[SEP] ab [SEP]ab [SEP] [SEP]x", "x[SEP] _[SEP] \u00e9[SEP] [SEP]\u0301 1[SEP] \u2160[SEP] ([SEP])",
              "abab ab, cab ab\u200d ab", "  ab  ", "<mask><mask> <|im_end|><mask>"]


@pytest.fixture(scope="module", params=[False, True], ids=["plain", "prefix_space"])
def edge_tokenizers(request, tmp_path_factory):
    """A byte-level file whose added tokens take in the white space beside them (<mask> before,
    <|im_end|> after, <|im_start|> both) or count only as single words ([SEP], and "ab", which
    also takes in what precedes it), with HF reading the same file."""
    folder = tmp_path_factory.mktemp("edges")
    text = "".join(f"The {n}th fox's tail,  {n * 7} metres long; ab cab.\n" for n in range(300))
    theirs = trained_byte_level(folder, text, 400, prefix_space=request.param, special_tokens=["<|endoftext|>"])
    theirs.add_special_tokens([
        tokenizers.AddedToken("<mask>", lstrip=True, normalized=False),
        tokenizers.AddedToken("<|im_end|>", rstrip=True, normalized=False),
        tokenizers.AddedToken("<|im_start|>", lstrip=True, rstrip=True, normalized=False),
        tokenizers.AddedToken("[SEP]", single_word=True, normalized=False),
        tokenizers.AddedToken("ab", single_word=True, lstrip=True, normalized=False)])
    theirs.save(str(folder / "tokenizer.json"))
    return Tokenizer.from_hf(folder / "tokenizer.json"), theirs


def test_added_tokens_take_in_white_space_and_stand_alone_as_tokenizers(edge_tokenizers, tmp_path):
    ours, theirs = edge_tokenizers
    texts = EDGE_TEXTS + list(SCRIPTS.values())
    expected = hf_ids(theirs, texts)
    label = lambda index: repr(texts[index][:40])  # noqa: E731
    assert_same_ids([ours.encode(text, allowed_special="all") for text in texts], expected, "tokenizers", label, ours)
    assert_same_ids(ours.encode_batch(texts, allowed_special="all"), expected, "tokenizers", label, ours)
    sample = " ".join(texts) * 30
    (tmp_path / "sample.txt").write_text(sample, encoding="utf-8", newline="")
    assert ours.encode_file(tmp_path / "sample.txt", num_chunks=4).tolist() == hf_ids(theirs, [sample])[0]
    # A single-word token inside a word is ordinary text, so it is not refused there.
    assert ours.encode("cab") == ours.encode_ordinary("cab")
    with pytest.raises(ValueError, match="'ab'"):
        ours.encode("x ab")
    # The flags are written back, and read again from our own folder.
    ours.save_hf(tmp_path / "saved.json")
    assert hf_ids(tokenizers.Tokenizer.from_file(str(tmp_path / "saved.json")), texts) == expected
    ours.save(tmp_path / "folder")
    again = Tokenizer.load(tmp_path / "folder")
    assert again == ours and [again.encode(text, allowed_special="all") for text in texts] == expected


def test_added_tokens_span_the_white_space_they_take_in_as_tokenizers(edge_tokenizers):
    ours, theirs = edge_tokenizers
    texts = [*EDGE_TEXTS, *SCRIPTS.values(), " hello  world ", "  x", "x  ", " ", "\n x", " \u00a0x"]
    assert_same_offsets_and_streams(ours, theirs, texts)
    # A byte-level post-processor leaves the spaces at either end of a token out of its span.
    trimming = tokenizers.Tokenizer.from_str(theirs.to_str())
    trimming.post_processor = tokenizers.processors.ByteLevel(trim_offsets=True,
                                                              add_prefix_space=ours.contents.text_prefix == " ")
    assert_same_offsets_and_streams(ours, trimming, texts, trim_offsets=True)


@pytest.mark.parametrize("change, message", [
    (lambda data: data["model"]["vocab"].pop("<0xE9>"), "<0xE9>"),
    (lambda data: data.update(normalizer={"type": "Replace", "pattern": {"String": "a"}, "content": "b"}), "Replace"),
    (lambda data: data.update(normalizer={"type": "Sequence", "normalizers": [{"type": "NFC"}, REPLACE_SPACES]}),
     "normal form together"),
    (lambda data: data.update(pre_tokenizer={"type": "Sequence", "pretokenizers": [
        metaspace("first", False), {"type": "Digits", "individual_digits": True}]}), "Metaspace together"),
    (lambda data: data.update(normalizer=None, pre_tokenizer=metaspace("sometimes", False)), "prepend_scheme"),
    (lambda data: data["added_tokens"][1].update(normalized=True), "matched in normalized text"),
])
def test_sentencepiece_style_files_that_encode_otherwise_are_refused(sentencepiece_files, tmp_path, change, message):
    data = json.loads(sentencepiece_json(sentencepiece_files[0], "prepend_replace"))
    change(data)
    (tmp_path / "tokenizer.json").write_text(json.dumps(data), encoding="utf-8")
    with pytest.raises(ValueError, match=message):
        Tokenizer.from_hf(tmp_path / "tokenizer.json")
